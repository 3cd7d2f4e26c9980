// The GUI thread's longest stall, measured with a 5 ms timer probe, while the
// Library page with 1,000 installed apps scrolls its grid from top to bottom
// and back, and while its favorites filter is switched on and off (300 of the
// apps are favorites). The figure to meet is 50 ms; the page's own drawing is
// what is measured, so no outside tool is a peer for it.
#include "MorvexCore/Library/Manifest.h"
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexUI/App/AppModel.h"
#include "MorvexUI/Library/LibraryListModel.h"
#include "MorvexUI/Library/LibraryView.h"
#include "benchmarks/BenchmarkSupport.h"
#include "tests/support/TestStore.h"

#include <QApplication>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>

namespace fs = std::filesystem;
using namespace morvex;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int appCount = 1000;
constexpr int favoriteCount = 300;

fs::path makeRoot() {
    const fs::path work = bench::makeWorkFolder();
    if (work.empty())
        throw std::runtime_error("no work folder");
    const DataRoot root(work / "root");
    const char* colours[] = {"#ff6b35", "#2e86ab", "#a23b72", "#3bb273", "#7768ae"};
    for (int i = 0; i < appCount; ++i) {
        Manifest manifest;
        manifest.id = "com.example.app" + std::to_string(i);
        manifest.name = "App " + std::to_string(i);
        manifest.version = "1.0";
        manifest.target = "x86_64-apple-darwin";
        manifest.tier = "full";
        manifest.entry = "bin/game";
        manifest.color = colours[i % 5];
        const fs::path folder = root.apps() / manifest.id;
        fs::create_directories(folder / "bin");
        std::ofstream(folder / "manifest.json") << encodeManifest(manifest);
        std::ofstream(folder / "bin/game") << "#!/bin/sh\necho game\n";
        fs::permissions(folder / "bin/game", fs::perms(0755));
    }
    return work;
}

struct Work {
    fs::path folder = makeRoot();
    ~Work() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// Runs the event loop with the probe while `step` is called every 16 ms,
// until it answers false; the longest gap between two probe ticks beyond the
// probe's own interval, in ms.
double longestStall(const std::function<bool()>& step, double& seconds) {
    QEventLoop loop;
    QTimer probe, driver;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    driver.setInterval(16);
    Clock::time_point last = Clock::now();
    const Clock::time_point start = last;
    double longest = 0;
    QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    QObject::connect(&driver, &QTimer::timeout, &loop, [&] {
        if (!step())
            loop.quit();
    });
    probe.start();
    driver.start();
    loop.exec();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return std::max(0.0, longest - probe.interval());
}

// The page over a model on the made root, shown at the default window size.
struct Page {
    explicit Page(const fs::path& work) {
        DataRoot::Environment environment = DataRoot::processEnvironment();
        environment["MORVEX_PREFIX"] = (work / "root").string();
        environment["MORVEX_STORE_API"] = store.apiURL();
        model =
            std::make_unique<AppModel>(DataRoot(work / "root"), Platform::current(), environment);
        for (int i = 0; i < favoriteCount; ++i)
            if (!model->isFavorite("com.example.app" + std::to_string(i * 3)))
                model->toggleFavorite("com.example.app" + std::to_string(i * 3));
        view = std::make_unique<LibraryView>(*model);
        view->resize(1100, 720);
        view->show();
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
    }
    test::TestStore store;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<LibraryView> view;
};

void ScrollThrough1000Apps(benchmark::State& state) {
    static const Work made;
    Page page(made.folder);
    QScrollBar* bar = page.view->grid()->verticalScrollBar();
    for (auto _ : state) {
        bar->setValue(0);
        bool down = true;
        double seconds = 0;
        const double stall = longestStall(
            [&] {
                // A fast flick: 240 pixels a frame, down to the end and up again.
                if (down) {
                    bar->setValue(bar->value() + 240);
                    down = bar->value() < bar->maximum();
                    return true;
                }
                bar->setValue(bar->value() - 240);
                return bar->value() > 0;
            },
            seconds);
        state.SetIterationTime(seconds);
        state.counters["longest_stall_ms"] = stall;
    }
    if (page.view->rows()->rowCount() != appCount)
        state.SkipWithError("not every app was shown");
    state.counters["scroll_height_px"] = bar->maximum();
    state.counters["peak_MiB"] = bench::maxRSSMiB();
}

void FilterFavoritesOf1000Apps(benchmark::State& state) {
    static const Work made;
    Page page(made.folder);
    for (auto _ : state) {
        int switches = 0;
        double seconds = 0;
        const double stall = longestStall(
            [&] {
                page.model->setShowFavoritesOnly(!page.model->showFavoritesOnly());
                return ++switches < 40;
            },
            seconds);
        state.SetIterationTime(seconds / switches);
        state.counters["longest_stall_ms"] = stall;
    }
    page.model->setShowFavoritesOnly(true);
    if (page.view->rows()->rowCount() != favoriteCount)
        state.SkipWithError("the filter did not show the favorites");
    state.counters["peak_MiB"] = bench::maxRSSMiB();
}

} // namespace

BENCHMARK(ScrollThrough1000Apps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FilterFavoritesOf1000Apps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
