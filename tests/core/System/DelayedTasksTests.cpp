/*
 * Checks DelayedTasks. Tasks given to runAfter run in order of due time rather than the order they
 * were added, and none runs before its delay. Destroying the object waits for a running task and
 * drops the pending ones.
 */
#include "MorvexCore/System/DelayedTasks.h"
#include "tests/support/ChildProcesses.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace morvex {
namespace {

using namespace std::chrono_literals;

TEST(DelayedTasksTest, RunsTasksInDueOrderNotBefore) {
    std::mutex lock;
    std::vector<int> order;
    auto record = [&](int n) {
        // Each closure copies its own n but shares order and lock with the test, which reads order
        // under the same lock while the tasks run.
        return [&, n] {
            std::lock_guard guard(lock);
            order.push_back(n);
        };
    };
    DelayedTasks tasks;
    auto start = std::chrono::steady_clock::now();
    tasks.runAfter(300ms, record(3));
    tasks.runAfter(0s, record(1));
    tasks.runAfter(100ms, record(2));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard guard(lock);
            return order.size() == 3;
        },
        10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << "ran before it was due";
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// The registry's delayed stops use the registry itself: destroying the tasks
// must wait for a running one and drop the others, never run them later.
TEST(DelayedTasksTest, DestructionWaitsForTheRunningTaskAndDropsTheRest) {
    std::atomic<bool> started = false, finished = false, pendingRan = false;
    {
        // Held in an optional so reset() can destroy it mid-run while the flags stay in scope.
        auto tasks = std::make_optional<DelayedTasks>();
        tasks->runAfter(0s, [&] {
            started = true;
            std::this_thread::sleep_for(200ms);
            finished = true;
        });
        tasks->runAfter(1h, [&] { pendingRan = true; });
        // Waits for the start so the reset below hits a running task.
        ASSERT_TRUE(test::waitUntil([&] { return started.load(); }, 10s));
        tasks.reset();
        EXPECT_TRUE(finished) << "destroyed while a task was running";
    }
    EXPECT_FALSE(pendingRan);
}

} // namespace
} // namespace morvex
