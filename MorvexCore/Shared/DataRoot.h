#pragma once

#include "MorvexCore/System/Environment.h"

#include <filesystem>
#include <string>

namespace morvex {

// The folder below which the launcher keeps every file, and the fixed places
// in it. It only composes paths; it never touches the disk.
class DataRoot {
public:
    using Environment = morvex::Environment;

    // MORVEX_PREFIX when set and not empty, else the user's data folder plus "Morvex".
    explicit DataRoot(const Environment& environment);
    // A root for the given folder, in standardized form.
    explicit DataRoot(const std::filesystem::path& url);

    // The environment of this process, as DataRoot(Environment) takes it.
    static Environment processEnvironment() { return morvex::processEnvironment(); }

    const std::filesystem::path& url() const noexcept { return url_; }

    std::filesystem::path device() const;
    std::filesystem::path device(const std::string& name) const;
    std::filesystem::path apps() const;
    std::filesystem::path store() const;
    std::filesystem::path launcher() const;
    std::filesystem::path profiles() const;
    std::filesystem::path currentProfileFile() const;

    friend bool operator==(const DataRoot&, const DataRoot&) = default;

private:
    std::filesystem::path url_;
};

// Lexical standardization: absolute, no "." or ".." parts, no trailing
// separator. Symbolic links are left as they are.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

// The user's application-support folder: $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path applicationSupportFolder(const DataRoot::Environment& environment);
// The user's caches folder: $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path cachesFolder(const DataRoot::Environment& environment);
// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configurationFolder(const DataRoot::Environment& environment);

// Creates the folder and every missing parent; an existing folder is no error.
// Other failures are thrown as std::filesystem::filesystem_error.
void createDirectoryWithIntermediates(const std::filesystem::path& folder);

} // namespace morvex
