#pragma once

#include <memory>
#include <stop_token>

namespace morvex {

// One piece of background work that can be asked to stop. Handles are shared
// and compared by identity: two tasks are the same only when they are one object.
class TaskHandle {
public:
    TaskHandle() = default;
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;

    // Asks the work to stop; a core call that takes the token then throws Cancelled.
    void cancel() noexcept { source_.request_stop(); }
    bool isCancelled() const noexcept { return source_.stop_requested(); }
    std::stop_token token() const noexcept { return source_.get_token(); }

private:
    std::stop_source source_;
};

using Task = std::shared_ptr<TaskHandle>;

} // namespace morvex
