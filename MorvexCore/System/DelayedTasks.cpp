/*
 * Keeps pending tasks in a multimap keyed by due time under one mutex; a single worker thread,
 * started by the first runAfter, takes the earliest due task and runs it with the lock released.
 */
#include "MorvexCore/System/DelayedTasks.h"

namespace morvex {

DelayedTasks::~DelayedTasks() {
    {
        std::lock_guard guard(mutex_);
        // Setting the flag and emptying the queue under the lock means the woken worker leaves its
        // loop without running anything more.
        stopping_ = true;
        tasks_.clear();
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void DelayedTasks::runAfter(std::chrono::steady_clock::duration delay, std::function<void()> task) {
    {
        std::lock_guard guard(mutex_);
        tasks_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
        if (!worker_.joinable())
            worker_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

void DelayedTasks::run() {
    std::unique_lock guard(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            changed_.wait(guard);
            continue;
        }
        auto first = tasks_.begin();
        if (auto due = first->first; std::chrono::steady_clock::now() < due) {
            changed_.wait_until(guard, due);
            continue;
        }
        std::function<void()> task = std::move(first->second);
        tasks_.erase(first);
        // Releasing the lock lets a running task call runAfter on this same value without
        // deadlocking.
        guard.unlock();
        task();
        guard.lock();
    }
}

} // namespace morvex
