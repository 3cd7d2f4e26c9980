// The GUI thread's longest stall, measured with a 5 ms timer probe, while the
// Library page with 1,000 installed apps scrolls its grid from top to bottom
// and back, and while its favorites filter is switched on and off (300 of the
// apps are favorites). The figure to meet is 50 ms; the page's own drawing is
// what is measured, so no outside tool is a peer for it. Beside the stall it
// reports the longest single event in the GUI thread's processor time, which
// a busy machine's scheduler does not inflate, and names that event. Both are
// the worst of every iteration.
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexUI/Library/LibraryListModel.h"
#include "MorvexUI/Library/LibraryView.h"
#include "MorvexUI/Model/AppModel.h"
#include "benchmarks/UiBenchmarkSupport.h"
#include "tests/support/TestStore.h"

#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>

namespace fs = std::filesystem;
using namespace morvex;

namespace {

constexpr int appCount = 1000;
constexpr int favoriteCount = 300;

// The longest stall and the longest event over every iteration of a run.
struct Worst {
    double stall = 0;
    double event = 0;
    std::string eventName;

    void report(benchmark::State& state) const {
        state.counters["longest_stall_ms"] = stall;
        state.counters["longest_event_cpu_ms"] = event;
        state.SetLabel("longest event: " + eventName);
    }
};

// Calls `step` every 16 ms until it answers false, measuring with the shared
// probe and the timed application; answers the time taken in seconds.
double measure(const std::function<bool()>& step, Worst& worst) {
    auto* application = static_cast<bench::TimedApplication*>(QCoreApplication::instance());
    application->resetLongestEvent();
    QTimer driver;
    driver.setInterval(16);
    bool finished = false;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!finished && !step())
            finished = true;
    });
    driver.start();
    double seconds = 0;
    worst.stall = std::max(worst.stall, bench::longestStall([&] { return finished; }, seconds));
    if (application->longestEvent() > worst.event) {
        worst.event = application->longestEvent();
        worst.eventName = application->longestEventName();
    }
    return seconds;
}

// The page over a model on the made root, shown at the default window size.
struct Page {
    explicit Page(const fs::path& work) {
        DataRoot::Environment environment = DataRoot::processEnvironment();
        environment["MORVEX_PREFIX"] = (work / "root").string();
        environment["MORVEX_STORE_API"] = test::TestStore::onLocalhost(store.apiURL());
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
    static const bench::InstalledAppsRoot made(appCount);
    Page page(made.folder);
    QScrollBar* bar = page.view->grid()->verticalScrollBar();
    Worst worst;
    for (auto _ : state) {
        bar->setValue(0);
        bool down = true;
        const double seconds = measure(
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
            worst);
        state.SetIterationTime(seconds);
    }
    worst.report(state);
    if (page.view->rows()->rowCount() != appCount)
        state.SkipWithError("not every app was shown");
    state.counters["scroll_height_px"] = bar->maximum();
    state.counters["peak_MiB"] = bench::maxRSSMiB();
}

void FilterFavoritesOf1000Apps(benchmark::State& state) {
    static const bench::InstalledAppsRoot made(appCount);
    Page page(made.folder);
    Worst worst;
    for (auto _ : state) {
        int switches = 0;
        const double seconds = measure(
            [&] {
                page.model->setShowFavoritesOnly(!page.model->showFavoritesOnly());
                return ++switches < 40;
            },
            worst);
        state.SetIterationTime(seconds / switches);
    }
    worst.report(state);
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
    bench::TimedApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
