#include "MorvexCore/Library/ProcessGroup.h"

#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/System/ChildReaper.h"
#include "MorvexCore/System/SpawnSetting.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <system_error>

namespace morvex {

namespace fs = std::filesystem;

std::vector<std::string> environmentBlock(const std::map<std::string, std::string>& environment) {
    std::vector<std::string> block;
    block.reserve(environment.size());
    for (const auto& [key, value] : environment)
        block.push_back(key + "=" + value);
    return block;
}

std::int32_t ProcessGroup::spawn(const fs::path& executable,
                                 const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& environment,
                                 const fs::path& workingFolder) {
    // The child changes folder before it executes, so a relative path would
    // be looked up in the wrong place.
    fs::path program = executable.is_absolute() ? executable : fs::absolute(executable);

    SpawnAttributes attributes;
    // A new group led by the child. The launcher's blocked and ignored signals
    // (a blocked SIGTERM, an ignored SIGPIPE) are not the app's business.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    attributes.apply(
        ::posix_spawnattr_setflags,
        static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    attributes.apply(::posix_spawnattr_setpgroup, pid_t{0});
    attributes.apply(::posix_spawnattr_setsigmask, &none);
    attributes.apply(::posix_spawnattr_setsigdefault, &all);

    FileActions actions;
    actions.apply(::posix_spawn_file_actions_addopen, 0, "/dev/null", O_RDONLY, mode_t{0});
    // Output and error are the launcher's own, also when it holds them
    // close-on-exec: a dup2 onto itself clears the mark in the child only. One
    // the launcher has closed stays closed.
    for (int fd : {1, 2}) {
        if (::fcntl(fd, F_GETFD) >= 0)
            actions.apply(::posix_spawn_file_actions_adddup2, fd, fd);
    }
    actions.apply(::posix_spawn_file_actions_addclosefrom_np, 3);
    actions.apply(::posix_spawn_file_actions_addchdir_np, workingFolder.c_str());

    std::vector<std::string> argumentStrings{program.string()};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentStrings = environmentBlock(environment);
    std::vector<char*> argv = nullTerminated(argumentStrings);
    std::vector<char*> envp = nullTerminated(environmentStrings);

    pid_t child = 0;
    int error = attributes.error() != 0 ? attributes.error() : actions.error();
    if (error == 0)
        error = ::posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), argv.data(),
                              envp.data());
    if (error != 0)
        throw PackageError::io("cannot start " + program.filename().string() + ": " +
                               std::generic_category().message(error));
    reapWhenExited(child);
    return child;
}

} // namespace morvex
