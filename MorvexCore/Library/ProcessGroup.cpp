#include "MorvexCore/Library/ProcessGroup.h"

#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/System/ChildReaper.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <system_error>

namespace morvex {

namespace fs = std::filesystem;

namespace {

// posix_spawn's attribute and file-action objects: set up step by step, the
// first failing step's error kept, destroyed on every way out.
template <class Object, int (*initialise)(Object*), int (*destroy)(Object*)> class SpawnSetting {
public:
    SpawnSetting() : error_(initialise(&object_)), initialised_(error_ == 0) {}
    ~SpawnSetting() {
        if (initialised_)
            destroy(&object_);
    }
    SpawnSetting(const SpawnSetting&) = delete;
    SpawnSetting& operator=(const SpawnSetting&) = delete;

    template <class Step, class... Values> void apply(Step step, Values... values) {
        if (error_ == 0)
            error_ = step(&object_, values...);
    }
    int error() const { return error_; }
    const Object* get() const { return &object_; }

private:
    Object object_;
    int error_;
    bool initialised_;
};

using SpawnAttributes =
    SpawnSetting<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;
using FileActions = SpawnSetting<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                 ::posix_spawn_file_actions_destroy>;

std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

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
