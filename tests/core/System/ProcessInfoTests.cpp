#include "MorvexCore/Library/ProcessGroup.h"
#include "MorvexCore/System/ProcessInfo.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/TemporaryFolder.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::int64_t nowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(ProcessInfoTest, StartTimeAgreesWithPs) {
    std::optional<std::uint64_t> started = processStartTime(::getpid());
    ASSERT_TRUE(started);
    // ps tells the whole seconds elapsed at some moment while it runs, which
    // on a loaded machine may be long after it was started; bracket that moment.
    std::int64_t beforePs = nowMicroseconds();
    std::string elapsed = test::runChecked("ps -o etimes= -p " + std::to_string(::getpid()));
    std::int64_t afterPs = nowMicroseconds();
    std::int64_t elapsedMicroseconds = std::stoll(elapsed) * 1'000'000;
    // The true start lies in [beforePs - elapsed - 1 s, afterPs - elapsed]; the
    // boot time in /proc/stat is cut to whole seconds, so ours may be up to
    // 1 s early. Half a second more for clock granularity.
    auto value = static_cast<std::int64_t>(*started);
    EXPECT_GE(value, beforePs - elapsedMicroseconds - 2'500'000);
    EXPECT_LE(value, afterPs - elapsedMicroseconds + 500'000);
    EXPECT_LE(value, nowMicroseconds());
    EXPECT_EQ(processStartTime(::getpid()), started) << "the same process reads the same";
}

TEST(ProcessInfoTest, CommandNamesWithParenthesesAndSpacesAreSkipped) {
    test::TemporaryFolder folder;
    fs::copy_file("/bin/sleep", folder / "a) b (c");
    fs::permissions(folder / "a) b (c", fs::perms::owner_all);
    std::uint64_t before = *processStartTime(::getpid());
    pid_t child = ProcessGroup::spawn(folder / "a) b (c", {"30"}, {}, folder.path());
    std::optional<std::uint64_t> started = processStartTime(child);
    ASSERT_TRUE(started);
    EXPECT_GE(*started, before);
    EXPECT_LE(static_cast<std::int64_t>(*started), nowMicroseconds() + 1'000'000);
    ::kill(child, SIGKILL);
    EXPECT_TRUE(test::waitUntil([&] { return !processStartTime(child); }, 10s));
}

TEST(ProcessInfoTest, GroupsAndMissingProcesses) {
    EXPECT_TRUE(processGroupExists(::getpgrp()));
    EXPECT_FALSE(processGroupExists(1)) << "-1 would be every process, not a group";
    EXPECT_FALSE(processGroupExists(0));
    EXPECT_FALSE(processGroupExists(-5));
    EXPECT_FALSE(processStartTime(0));
    EXPECT_FALSE(processStartTime(-1));

    test::TemporaryFolder folder;
    pid_t ended = ProcessGroup::spawn("/bin/true", {}, {}, folder.path());
    ASSERT_TRUE(test::waitUntil([&] { return !processStartTime(ended); }, 10s));
    EXPECT_FALSE(processGroupExists(ended));
}

TEST(ProcessInfoTest, BootAndStartTicksNameAProcess) {
    std::optional<std::string> boot = bootID();
    ASSERT_TRUE(boot);
    EXPECT_EQ(*boot + "\n", test::runChecked("cat /proc/sys/kernel/random/boot_id"));
    std::optional<std::uint64_t> own = processStartTicks(::getpid());
    ASSERT_TRUE(own);
    pid_t child = ProcessGroup::spawn("/bin/sleep", {"30"}, {}, fs::current_path());
    std::optional<std::uint64_t> later = processStartTicks(child);
    ASSERT_TRUE(later);
    EXPECT_GE(*later, *own);
    ::kill(child, SIGKILL);
    EXPECT_TRUE(test::waitUntil([&] { return !processStartTicks(child); }, 10s));
    EXPECT_FALSE(processStartTicks(0));
}

} // namespace
} // namespace morvex
