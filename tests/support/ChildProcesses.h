#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace morvex::test {

// Polls the condition every few milliseconds until it holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...), or nothing once
// the process is gone (reaped).
std::optional<char> processState(pid_t pid);
// The parent's process id as /proc tells it, or nothing once the process is gone.
std::optional<pid_t> parentProcess(pid_t pid);

// Runs the work in a forked child and tells by how much it raised the child's
// peak resident memory, in bytes; nothing when the child did not end normally.
std::optional<std::uint64_t> peakMemoryGrowth(const std::function<void()>& work);

// Writes an executable /bin/sh script.
std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body);

} // namespace morvex::test
