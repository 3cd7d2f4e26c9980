#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace morvex {

// The identity of this boot of the machine (/proc/sys/kernel/random/boot_id),
// or nothing when it cannot be read.
std::optional<std::string> bootID();

// When the process started, in clock ticks since the machine booted
// (/proc/<pid>/stat field 22). With bootID it names one process for good:
// unlike a time of day it does not move when the clock is set.
std::optional<std::uint64_t> processStartTicks(pid_t pid);

// When the process started, in microseconds since 1970-01-01 00:00 UTC, from
// /proc/<pid>/stat and the boot time in /proc/stat. Nothing when there is no
// such process (or /proc cannot be read). The value only serves to tell one
// process from a later one that got the same id.
std::optional<std::uint64_t> processStartTime(pid_t pid);

// Whether any process of the group still exists: signal 0 to the group, where
// a refusal for lack of permission also means that something is there.
bool processGroupExists(pid_t group);

} // namespace morvex
