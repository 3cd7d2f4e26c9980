// How soon the application model is ready (installed apps listed, profile and
// settings loaded) with 1,000 installed apps. The figure to meet is 0.5 s;
// no outside tool does this work, so there is no peer to run beside it.
#include "MorvexCore/Library/Manifest.h"
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexUI/App/AppModel.h"
#include "benchmarks/BenchmarkSupport.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>

namespace fs = std::filesystem;
using namespace morvex;

namespace {

constexpr int appCount = 1000;

// The apps folder holds 1,000 app folders as an install leaves them.
fs::path makeRoot() {
    const fs::path work = bench::makeWorkFolder();
    if (work.empty())
        throw std::runtime_error("no work folder");
    const DataRoot root(work / "root");
    for (int i = 0; i < appCount; ++i) {
        Manifest manifest;
        manifest.id = "com.example.app" + std::to_string(i);
        manifest.name = "App " + std::to_string(i);
        manifest.version = "1.0";
        manifest.target = "x86_64-apple-darwin";
        manifest.tier = "full";
        manifest.entry = "bin/game";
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

void AppModelReadyWith1000Apps(benchmark::State& state) {
    static const Work made;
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
