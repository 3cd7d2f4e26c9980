/*
 * Points a child program's runtime, cache and configuration variables at subfolders of `folder`,
 * creating them; existing ones are reused.
 */
#include "tests/ui/support/ProgramFolders.h"

namespace morvex::test {

void useOwnFolders(QProcessEnvironment& environment, const std::filesystem::path& folder) {
    const struct {
        const char* variable;
        const char* name;
    } folders[] = {
        {"XDG_RUNTIME_DIR", "runtime"}, {"XDG_CACHE_HOME", "cache"}, {"XDG_CONFIG_HOME", "config"}};
    for (const auto& [variable, name] : folders) {
        std::filesystem::create_directories(folder / name);
        environment.insert(variable, QString::fromStdString((folder / name).string()));
    }
    // A runtime folder is the user's alone.
    std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
}

} // namespace morvex::test
