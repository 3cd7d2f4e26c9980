#pragma once

#include "MorvexCore/System/Error.h"
#include "MorvexUI/Base/TaskHandle.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace morvex {

// What a piece of background work ended with: its value, or the exception it threw.
template <typename T> class Outcome {
public:
    static Outcome success(T value) {
        Outcome outcome;
        outcome.value_.emplace(std::move(value));
        return outcome;
    }
    static Outcome failure(std::exception_ptr error) {
        Outcome outcome;
        outcome.error_ = std::move(error);
        return outcome;
    }

    bool ok() const noexcept { return !error_; }
    // The value; rethrows the error of a failed outcome.
    T& value() {
        if (error_)
            std::rethrow_exception(error_);
        return *value_;
    }
    const std::exception_ptr& error() const noexcept { return error_; }
    bool cancelled() const { return isCancellation(error_); }

    static bool isCancellation(const std::exception_ptr& error) {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled&) {
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    std::optional<T> value_;
    std::exception_ptr error_;
};

template <> class Outcome<void> {
public:
    static Outcome success() { return Outcome(); }
    static Outcome failure(std::exception_ptr error) {
        Outcome outcome;
        outcome.error_ = std::move(error);
        return outcome;
    }
    bool ok() const noexcept { return !error_; }
    void value() const {
        if (error_)
            std::rethrow_exception(error_);
    }
    const std::exception_ptr& error() const noexcept { return error_; }
    bool cancelled() const { return Outcome<int>::isCancellation(error_); }

private:
    std::exception_ptr error_;
};

namespace Worker {

// Runs `call` on the GUI thread soon, unless the receiver is gone by then.
// Safe from any thread; the receiver is only looked at on the GUI thread.
// Calls posted from one thread run in the order they were posted.
void deliver(const std::shared_ptr<QPointer<QObject>>& receiver, std::function<void()> call);

// A guard for deliver(), made on the GUI thread.
inline std::shared_ptr<QPointer<QObject>> guard(QObject* receiver) {
    return std::make_shared<QPointer<QObject>>(receiver);
}

// The pool every model's work runs on.
QThreadPool& pool();

// For the end of the program, which waits for the pool: asks every piece of
// work still outstanding to stop, and every piece started later as soon as it
// starts. Work that honours its stop token ends in moments.
void stopAll();
bool stopping();

namespace detail {
// Work run() has started and not yet finished, for stopAll().
void track(TaskHandle* task);
void untrack(TaskHandle* task);
} // namespace detail

// Runs work(stop_token) on a worker thread, then done(Outcome) on the GUI
// thread, unless the receiver has been destroyed by then. The work must not
// touch GUI objects; done must not block. Nothing waits for the GUI thread
// while the work runs, so the work may hold core locks freely.
template <typename Work, typename Done> Task run(QObject* receiver, Work work, Done done) {
    using Result = std::invoke_result_t<Work&, std::stop_token>;
    auto task = std::make_shared<TaskHandle>();
    auto target = guard(receiver);
    auto shared = std::make_shared<std::pair<Work, Done>>(std::move(work), std::move(done));
    detail::track(task.get());
    pool().start([task, target, shared] {
        auto outcome = std::make_shared<Outcome<Result>>(Outcome<Result>::failure({}));
        try {
            if constexpr (std::is_void_v<Result>) {
                shared->first(task->token());
                *outcome = Outcome<Result>::success();
            } else {
                *outcome = Outcome<Result>::success(shared->first(task->token()));
            }
        } catch (...) {
            *outcome = Outcome<Result>::failure(std::current_exception());
        }
        detail::untrack(task.get());
        deliver(target, [shared, outcome] { shared->second(std::move(*outcome)); });
    });
    return task;
}

} // namespace Worker

} // namespace morvex
