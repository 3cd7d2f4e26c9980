#include "tests/support/ChildProcesses.h"

#include "MorvexCore/System/TextFile.h"
#include "tests/support/TemporaryFolder.h"

#include <fcntl.h>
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
    std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return std::nullopt;
    return text.substr(close + 2);
}

} // namespace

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
    if (pid == 0) {
        ::close(pipe[0]);
        auto peak = [] {
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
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
    return fields->front();
}

std::optional<pid_t> parentProcess(pid_t pid) {
    std::optional<std::string> fields = statFields(pid);
    if (!fields)
        return std::nullopt;
    std::istringstream in(*fields);
    char state;
    pid_t parent;
    if (!(in >> state >> parent))
        return std::nullopt;
    return parent;
}

std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return path;
}

} // namespace morvex::test
