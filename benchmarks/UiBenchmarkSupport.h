#pragma once

#include "MorvexCore/Library/Manifest.h"
#include "MorvexCore/Shared/DataRoot.h"
#include "benchmarks/BenchmarkSupport.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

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
