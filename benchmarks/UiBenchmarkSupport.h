#pragma once

#include "MorvexCore/Library/Manifest.h"
#include "MorvexCore/Shared/DataRoot.h"
#include "benchmarks/BenchmarkSupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <time.h>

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

// The application, timing every event it hands out from the event loop in
// the GUI thread's own processor time. On a busy machine a stall can be the
// scheduler's; the longest event says how long our own work held the thread.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0)
            return QApplication::notify(receiver, event);
        ++depth_;
        const double start = threadMilliseconds();
        const int type = int(event->type());
        const char* kind = receiver != nullptr ? receiver->metaObject()->className() : "";
        const bool handled = QApplication::notify(receiver, event);
        if (const double spent = threadMilliseconds() - start; spent > longest_) {
            longest_ = spent;
            longestName_ = std::string(kind) + " event " + std::to_string(type);
        }
        --depth_;
        return handled;
    }
    // The longest event since the last reset, in ms of the thread's processor time.
    double longestEvent() const { return longest_; }
    // Its receiver's class and the event type, for finding what was slow.
    const std::string& longestEventName() const { return longestName_; }
    void resetLongestEvent() {
        longest_ = 0;
        longestName_.clear();
    }

private:
    static double threadMilliseconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    int depth_ = 0;
    double longest_ = 0;
    std::string longestName_;
};

// A work folder whose data root ("root") holds `count` app folders as an
// install leaves them, ids com.example.app0 onwards; removed with the value.
struct InstalledAppsRoot {
    std::filesystem::path folder;

    explicit InstalledAppsRoot(int count) : folder(makeWorkFolder()) {
        namespace fs = std::filesystem;
        if (folder.empty())
            throw std::runtime_error("no work folder");
        const DataRoot root(folder / "root");
        const char* colours[] = {"#ff6b35", "#2e86ab", "#a23b72", "#3bb273", "#7768ae"};
        for (int i = 0; i < count; ++i) {
            Manifest manifest;
            manifest.id = "com.example.app" + std::to_string(i);
            manifest.name = "App " + std::to_string(i);
            manifest.version = "1.0";
            manifest.target = "x86_64-apple-darwin";
            manifest.tier = "full";
            manifest.entry = "bin/game";
            manifest.color = colours[i % 5];
            const fs::path app = root.apps() / manifest.id;
            fs::create_directories(app / "bin");
            std::ofstream(app / "manifest.json") << encodeManifest(manifest);
            std::ofstream(app / "bin/game") << "#!/bin/sh\necho game\n";
            fs::permissions(app / "bin/game", fs::perms(0755));
        }
    }
    ~InstalledAppsRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    InstalledAppsRoot(const InstalledAppsRoot&) = delete;
    InstalledAppsRoot& operator=(const InstalledAppsRoot&) = delete;
};

} // namespace morvex::bench
