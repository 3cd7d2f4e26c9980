#pragma once

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace morvex {

// When the process started, in microseconds since 1970-01-01 00:00 UTC, from
// /proc/<pid>/stat and the boot time in /proc/stat. Nothing when there is no
// such process (or /proc cannot be read). The value only serves to tell one
// process from a later one that got the same id.
std::optional<std::uint64_t> processStartTime(pid_t pid);

// Whether any process of the group still exists: signal 0 to the group, where
// a refusal for lack of permission also means that something is there.
bool processGroupExists(pid_t group);

} // namespace morvex
