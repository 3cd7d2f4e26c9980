#pragma once

#include "MorvexCore/Flash/CardWriter.h"

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace morvex {

// Thins the card writer's progress reports before they reach the GUI thread:
// a report passes when it is the first, changes the phase, reaches 1.0 or has
// grown by half a percent since the last one that passed. Any thread.
class ProgressThrottle {
public:
    using Send = std::function<void(WritePhase, double)>;

    explicit ProgressThrottle(Send send) : send_(std::move(send)) {}

    void offer(WritePhase phase, double fraction) {
        {
            std::lock_guard guard(lock_);
            if (last_ && last_->first == phase && !(fraction >= 1.0) &&
                !(fraction - last_->second >= 0.005))
                return;
            last_ = std::pair(phase, fraction);
        }
        send_(phase, fraction);
    }

    // The writer's report as a fraction: 0 when the total is 0.
    static double fraction(std::uint64_t done, std::uint64_t total) {
        return total == 0 ? 0.0 : double(done) / double(total);
    }

private:
    Send send_;
    std::mutex lock_;
    std::optional<std::pair<WritePhase, double>> last_;
};

} // namespace morvex
