/*
 * Helpers for tests that watch other processes. waitUntil polls a condition until a deadline, and
 * peakMemoryGrowth runs work in a forked child and sends back how far its peak resident size grew.
 * processState and parentProcess read /proc/<pid>/stat through statFields. HeldChild spawns a
 * program that it kills and reaps when destroyed, and killProcessesMentioning kills whatever
 * processesMentioning finds in /proc command lines, then waits until each one is a zombie or gone.
 */
#include "tests/support/ChildProcesses.h"

#include "MorvexCore/System/TextFile.h"
#include "tests/support/TemporaryFolder.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace morvex::test {

namespace {

// The fields after the command name: state, parent, group, ...
std::optional<std::string> statFields(pid_t pid) {
    // The process may vanish between opening and reading; either way it is gone.
    std::optional<std::string> read =
        readWholeFileIfPossible("/proc/" + std::to_string(pid) + "/stat", 1 << 16);
    if (!read)
        return std::nullopt;
    const std::string& text = *read;
    // The name in parentheses may itself hold ')' or spaces, so the last ')' ends it: "42 (my app)
    // S 1 42 ..." gives "S 1 42 ...". Text that ends at or just after that ')' yields nothing.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return std::nullopt;
    return text.substr(close + 2);
}

} // namespace

// Checks the condition before looking at the clock, so it runs at least once even with a zero
// limit. After that it checks every 5 ms until the condition holds or the deadline passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::optional<std::uint64_t> peakMemoryGrowth(const std::function<void()>& work) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return std::nullopt;
    pid_t pid = ::fork();
    // Only the child runs this branch, and it leaves through _exit after sending 8 bytes, so no
    // exit handlers run in it.
    if (pid == 0) {
        ::close(pipe[0]);
        auto peak = [] {
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            // ru_maxrss counts kilobytes on Linux, and times 1024 gives bytes. Growth is the rise
            // of the peak, so work that stays below an earlier peak reports 0.
            return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
        };
        std::uint64_t before = peak();
        work();
        std::uint64_t growth = peak() - before;
        bool sent = ::write(pipe[1], &growth, sizeof growth) == sizeof growth;
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    std::uint64_t growth = 0;
    // A failed fork, a short read, or a child that did not exit with 0 (for example one killed
    // during work) all give nullopt.
    bool received = pid > 0 && ::read(pipe[0], &growth, sizeof growth) == sizeof growth;
    ::close(pipe[0]);
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return growth;
}

std::optional<char> processState(pid_t pid) {
    std::optional<std::string> fields = statFields(pid);
    if (!fields)
        return std::nullopt;
    // The state letter, such as 'R', 'S' or 'Z'.
    return fields->front();
}

std::optional<pid_t> parentProcess(pid_t pid) {
    std::optional<std::string> fields = statFields(pid);
    if (!fields)
        return std::nullopt;
    std::istringstream in(*fields);
    char state;
    pid_t parent;
    // The parent is the second field, right after the state.
    if (!(in >> state >> parent))
        return std::nullopt;
    return parent;
}

std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body);
    // Mode 0750: the owner may read, write and run it, the group may read and run it, and others
    // get nothing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return path;
}

namespace {

// The pointers point into `texts`, which must outlive them, and the list ends with the null that
// argv and envp need.
std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

HeldChild::HeldChild(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment,
                     const std::optional<std::filesystem::path>& output) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // Standard output is opened on the file for appending, then standard error is made a copy of
    // it, so both streams land in the same file.
    if (output) {
        ::posix_spawn_file_actions_addopen(&actions, 1, output->c_str(),
                                           O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    std::vector<char*> argv = pointersTo(arguments);
    std::vector<char*> envp = pointersTo(environment);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first argument must be the program's path; the
    // child gets exactly `environment`. If the spawn fails, pid_ is not assigned.
    if (::posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), envp.data()) == 0)
        pid_ = pid;
    ::posix_spawn_file_actions_destroy(&actions);
}

// A child still held is killed and its status collected.
HeldChild::~HeldChild() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    reap();
}

bool HeldChild::ended() const {
    if (pid_ <= 0)
        return true;
    siginfo_t info{};
    // WNOWAIT leaves an ended child waitable, so reap() still gets its status. A child still
    // running leaves si_pid at 0.
    return ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

int HeldChild::reap() {
    if (pid_ <= 0)
        return -1;
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, 0);
    // Cleared so the destructor and later calls do nothing. A child ended by a signal answers -1.
    pid_ = 0;
    return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<pid_t> processesMentioning(const std::string& text) {
    std::vector<pid_t> found;
    std::error_code error;
    // A failure while reading /proc ends the scan with what was found so far.
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Only all-digit names are processes, and this process itself is skipped.
        const pid_t pid = std::stoi(name);
        if (pid == ::getpid())
            continue;
        // Gone while it is read: nothing to kill.
        std::optional<std::string> arguments =
            readWholeFileIfPossible(it->path() / "cmdline", 1 << 20);
        if (!arguments)
            continue;
        // The arguments are separated by NULs; turned into spaces, `text` can span arguments, such
        // as "sh -c sleep".
        std::replace(arguments->begin(), arguments->end(), '\0', ' ');
        if (arguments->find(text) != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

void killProcessesMentioning(const std::string& text) {
    const std::vector<pid_t> found = processesMentioning(text);
    for (pid_t pid : found) {
        // A process that leads its own group takes the whole group down with it.
        if (::getpgid(pid) == pid)
            ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    // A killed process is gone once only its zombie (or nothing) is left.
    for (pid_t pid : found)
        waitUntil(
            [pid] {
                const std::optional<char> state = processState(pid);
                return !state || *state == 'Z';
            },
            std::chrono::seconds(30));
}

} // namespace morvex::test
