#include "MorvexCore/System/ChildReaper.h"
#include "tests/support/ChildProcesses.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace morvex {
namespace {

using namespace std::chrono_literals;
using test::processState;
using test::waitUntil;

std::chrono::microseconds cpuTimeOfThisProcess() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// A forked child that ends when its pipe is closed.
pid_t childEndingOnClose(int& trigger) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        char byte;
        ::close(pipe[1]);
        while (::read(pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(pipe[0]);
    trigger = pipe[1];
    return pid;
}

// A debugger or tracer that holds an ended child keeps it from being collected
// for as long as it likes. Meanwhile the reaper must not spin, and once the
// tracer lets go the child must still be reaped.
TEST(ChildReaper, AChildHeldByATracerIsWaitedForWithoutSpinning) {
    int endChild = -1;
    pid_t child = childEndingOnClose(endChild);
    ASSERT_GT(child, 0);
    reapWhenExited(child);

    int ready[2], release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    pid_t tracer = ::fork();
    if (tracer == 0) {
        // Else the child, or the tracer itself, never sees its pipe end.
        ::close(endChild);
        ::close(release[1]);
        ::close(ready[0]);
        char byte = ::ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        // Holds the ended child until told to go; it never collects it.
        while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ASSERT_GT(tracer, 0);
    ::close(ready[1]);
    ::close(release[0]);
    char seized = 0;
    ASSERT_EQ(::read(ready[0], &seized, 1), 1);
    ::close(ready[0]);
    if (seized != 'y') {
        ::close(endChild);
        ::close(release[1]);
        ::waitpid(tracer, nullptr, 0);
        GTEST_SKIP() << "this process may not trace its children here";
    }

    ::close(endChild);
    EXPECT_TRUE(waitUntil([&] { return processState(child) == 'Z'; }, 10s));
    // A spinning reaper burns the whole wait; an idle one next to nothing.
    auto before = cpuTimeOfThisProcess();
    std::this_thread::sleep_for(500ms);
    auto used = cpuTimeOfThisProcess() - before;
    EXPECT_LT(used, 200ms) << used.count() << " µs of CPU while waiting";

    ::close(release[1]);
    ASSERT_EQ(::waitpid(tracer, nullptr, 0), tracer);
    EXPECT_TRUE(waitUntil([&] { return !processState(child).has_value(); }, 10s));
}

} // namespace
} // namespace morvex
