#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace morvex {

// Runs tasks on one thread of its own once their delay has passed, in order of
// their due times. Destroying the value drops the tasks that are not yet due
// and waits for one that is running.
class DelayedTasks {
public:
    DelayedTasks() = default;
    ~DelayedTasks();
    DelayedTasks(const DelayedTasks&) = delete;
    DelayedTasks& operator=(const DelayedTasks&) = delete;

    void runAfter(std::chrono::steady_clock::duration delay, std::function<void()> task);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace morvex
