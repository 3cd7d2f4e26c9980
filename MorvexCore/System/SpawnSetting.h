#pragma once

#include <spawn.h>
#include <string>
#include <vector>

namespace morvex {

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

// The argv or envp form of the strings; the pointers live as long as the strings.
inline std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace morvex
