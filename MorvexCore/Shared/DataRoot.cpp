/*
 * Resolves where the launcher keeps its files. The environment decides the root: MORVEX_PREFIX,
 * else the XDG data folder. standardizedPath gives every folder one lexical form, so equal roots
 * compare equal. The DataRoot methods only join fixed names onto that root.
 */
#include "MorvexCore/Shared/DataRoot.h"

#include <pwd.h>
#include <unistd.h>

namespace morvex {

namespace fs = std::filesystem;

namespace {

std::string lookup(const DataRoot::Environment& environment, const std::string& key) {
    auto it = environment.find(key);
    // A key that is set but empty reads as unset for every caller.
    return it == environment.end() ? std::string() : it->second;
}

fs::path homeFolder(const DataRoot::Environment& environment) {
    std::string home = lookup(environment, "HOME");
    if (!home.empty())
        return home;
    // Without HOME, the password database is asked, and "/" is the last resort.
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/";
}

// An XDG base folder must be absolute; a relative value is ignored, as the
// base-directory rules say.
fs::path xdgFolder(const DataRoot::Environment& environment, const std::string& key,
                   const fs::path& fallbackBelowHome) {
    fs::path value = lookup(environment, key);
    if (!value.empty() && value.is_absolute())
        return standardizedPath(value);
    return standardizedPath(homeFolder(environment) / fallbackBelowHome);
}

} // namespace

fs::path standardizedPath(const fs::path& path) {
    fs::path absolute = path;
    if (!path.is_absolute()) {
        // Building a root never fails; without a working folder "/" stands in.
        std::error_code error;
        fs::path base = fs::current_path(error);
        // For example, "x" with working folder /home/u becomes /home/u/x.
        absolute = (error ? fs::path("/") : base) / path;
    }
    // lexically_normal turns "/r/a/../b/" into "/r/b/", and the step below drops the empty
    // filename to give /r/b. "/" has no relative path, so it stays as it is.
    fs::path normal = absolute.lexically_normal();
    // "/r/" and "/r" name one folder.
    if (normal.has_relative_path() && normal.filename().empty())
        normal = normal.parent_path();
    return normal;
}

fs::path applicationSupportFolder(const DataRoot::Environment& environment) {
    return xdgFolder(environment, "XDG_DATA_HOME", ".local/share");
}

fs::path cachesFolder(const DataRoot::Environment& environment) {
    return xdgFolder(environment, "XDG_CACHE_HOME", ".cache");
}

fs::path configurationFolder(const DataRoot::Environment& environment) {
    return xdgFolder(environment, "XDG_CONFIG_HOME", ".config");
}

DataRoot::DataRoot(const Environment& environment) {
    std::string prefix = lookup(environment, "MORVEX_PREFIX");
    // A relative MORVEX_PREFIX is resolved against the working folder by standardizedPath.
    url_ = prefix.empty() ? standardizedPath(applicationSupportFolder(environment) / "Morvex")
                          : standardizedPath(prefix);
}

DataRoot::DataRoot(const fs::path& url) : url_(standardizedPath(url)) {}

fs::path DataRoot::device() const {
    return url_ / "device";
}
fs::path DataRoot::device(const std::string& name) const {
    return device() / name;
}
fs::path DataRoot::apps() const {
    // apps and the other places below device() are only composed here, never created.
    return device() / "packages/apps";
}
fs::path DataRoot::store() const {
    return device() / "store";
}
fs::path DataRoot::launcher() const {
    return device() / "launcher";
}
fs::path DataRoot::profiles() const {
    return url_ / "profiles";
}
fs::path DataRoot::currentProfileFile() const {
    return device() / "current-profile";
}

void createDirectoryWithIntermediates(const fs::path& folder) {
    // create_directories returns false for an existing folder rather than failing, so its result
    // is ignored.
    fs::create_directories(folder);
}

} // namespace morvex
