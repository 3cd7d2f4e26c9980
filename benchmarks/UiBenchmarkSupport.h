#pragma once

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>

namespace morvex::bench {

// Runs the event loop with a 5 ms timer probe until `done` holds; answers the
// longest gap between two probe ticks beyond the probe's own interval, in ms,
// and the whole time taken in `seconds`.
inline double longestStall(const std::function<bool()>& done, double& seconds) {
    using Clock = std::chrono::steady_clock;
    QEventLoop loop;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    Clock::time_point last = Clock::now();
    const Clock::time_point start = last;
    double longest = 0;
    QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        if (done())
            loop.quit();
    });
    probe.start();
    loop.exec();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return std::max(0.0, longest - probe.interval());
}

} // namespace morvex::bench
