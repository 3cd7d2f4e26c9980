#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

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

// A child process that nothing reaps before reap(): once it has ended its
// zombie keeps its process id taken, so whatever waits for that id to go
// (kill -0) goes on waiting until the test lets it. Killed and reaped when
// the value goes away.
class HeldChild {
public:
    // Starts the program (arguments[0]) with the environment ("NAME=value"
    // entries); its standard output and error are appended to `output` when
    // given. Not started (pid() 0) when the program cannot be run.
    HeldChild(const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment,
              const std::optional<std::filesystem::path>& output = std::nullopt);
    ~HeldChild();
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;

    pid_t pid() const noexcept { return pid_; }
    // It has ended (it is not reaped by asking).
    bool ended() const;
    // Reaps it once it has ended: its exit status, or -1 when it did not exit
    // normally or was not started.
    int reap();

private:
    pid_t pid_ = 0;
};

// The processes other than this one whose command line (arguments joined by
// spaces) holds the text.
std::vector<pid_t> processesMentioning(const std::string& text);

// Kills every process whose command line holds the text, with the process
// group each one leads, and waits until they are gone: for processes a test
// caused that are not its children (programs started by a detached script).
void killProcessesMentioning(const std::string& text);

} // namespace morvex::test
