// How soon the application model is ready (installed apps listed, profile and
// settings loaded) with 1,000 installed apps. The figure to meet is 0.5 s;
// no outside tool does this work, so there is no peer to run beside it.
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexUI/Model/AppModel.h"
#include "benchmarks/UiBenchmarkSupport.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>

namespace fs = std::filesystem;
using namespace morvex;

namespace {

constexpr int appCount = 1000;

void AppModelReadyWith1000Apps(benchmark::State& state) {
    static const bench::InstalledAppsRoot made(appCount);
    const fs::path& work = made.folder;
    DataRoot::Environment environment = DataRoot::processEnvironment();
    environment["MORVEX_PREFIX"] = (work / "root").string();
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        AppModel model(DataRoot(work / "root"), Platform::current(), environment);
        listed = model.apps().size();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
    }
    if (listed != appCount)
        state.SkipWithError("not every app was listed");
    state.counters["apps"] = static_cast<double>(listed);
    state.counters["peak_MiB"] = bench::maxRSSMiB();
}

} // namespace

BENCHMARK(AppModelReadyWith1000Apps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
