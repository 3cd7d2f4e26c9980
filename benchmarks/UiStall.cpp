// The longest stall of the GUI thread's event loop, measured with a 5 ms
// timer probe, while the application model installs a 256 MiB package from a
// file and while it downloads and installs a 1 GiB package from the test
// Store over loopback. The figure to meet is 50 ms; the work itself runs on
// worker threads, so no outside tool is a peer for this.
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexUI/Model/AppModel.h"
#include "benchmarks/BenchmarkSupport.h"
#include "benchmarks/UiBenchmarkSupport.h"
#include "tests/support/TestStore.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using namespace morvex;
using Clock = std::chrono::steady_clock;

namespace {

// A package whose one data file holds `bytes` of noise, stored uncompressed.
fs::path makePackage(const fs::path& work, const std::string& name, std::uint64_t bytes) {
    // The package contents are laid out in a scratch tree beside the package, and the tree is
    // removed once it is zipped.
    const fs::path tree = work / (name + "-tree");
    fs::create_directories(tree / "bin");
    {
        // The inner braces close this stream, so data.bin is complete on disk before sha256sum and
        // zip read it.
        std::ofstream out(tree / "data.bin", std::ios::binary);
        bench::Noise noise;
        // 1 << 17 words of 8 bytes make 1 MiB per write, so 256 MiB takes 256 writes; the min
        // trims only a final partial block.
        std::vector<std::uint64_t> block(1 << 17);
        for (std::uint64_t written = 0; written < bytes; written += block.size() * 8) {
            for (auto& word : block)
                word = noise.next();
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(
                          std::min<std::uint64_t>(block.size() * 8, bytes - written)));
        }
    }
    std::ofstream(tree / "bin/game") << "#!/bin/sh\necho game\n";
    fs::permissions(tree / "bin/game", fs::perms(0755));
    // The id becomes com.example.<name>, so the "store" package is com.example.store, matching the
    // offer below.
    std::ofstream(tree / "manifest.json")
        << R"({"id":"com.example.)" << name << R"(","name":"Bench","version":"1.0",)"
        << R"("target":"x86_64-apple-darwin","tier":"full","entry":"bin/game"})";
    // Running from inside the tree makes CHECKSUMS list relative paths such as data.bin, and the
    // archive takes those same paths from ".".
    bench::runOrThrow("cd " + bench::shellQuote(tree.string()) +
                      " && sha256sum bin/game data.bin manifest.json > CHECKSUMS");
    const fs::path package = work / (name + ".mvx");
    // -0 stores without compression and -X leaves out extra file attributes.
    bench::runOrThrow("cd " + bench::shellQuote(tree.string()) + " && zip -q -0 -r -X " +
                      bench::shellQuote(package.string()) + " .");
    fs::remove_all(tree);
    return package;
}

struct Work {
    fs::path folder = bench::makeWorkFolder();
    ~Work() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// The process environment is kept, with only MORVEX_PREFIX pointed at this root.
DataRoot::Environment environmentFor(const fs::path& root) {
    DataRoot::Environment environment = DataRoot::processEnvironment();
    environment["MORVEX_PREFIX"] = root.string();
    return environment;
}

void InstallFromFile256MiB(benchmark::State& state) {
    Work work;
    const fs::path package = makePackage(work.folder, "file", 256ull << 20);
    for (auto _ : state) {
        // Each iteration starts from an empty root and a fresh model, so no earlier install is
        // found.
        fs::remove_all(work.folder / "root");
        AppModel model(DataRoot(work.folder / "root"), Platform::current(),
                       environmentFor(work.folder / "root"));
        model.installFromFile(package);
        double seconds = 0;
        const double stall = bench::longestStall(
            [&] { return model.pendingWork() == 0 && !model.apps().empty(); }, seconds);
        state.SetIterationTime(seconds);
        // The counter is overwritten each iteration, so it reports the last one.
        state.counters["longest_stall_ms"] = stall;
    }
    state.counters["peak_MiB"] = bench::maxRSSMiB();
}

void StoreDownload1GiB(benchmark::State& state) {
    Work work;
    // 1023 MiB of data, plus the small files, makes a package of about 1 GiB.
    const fs::path package = makePackage(work.folder, "store", (1ull << 30) - (1ull << 20));
    test::TestStore store;
    auto onLocalhost = [](std::string url) {
        return url.replace(url.find("127.0.0.1"), 9, "localhost");
    };
    const std::string repo = "github.com/someone/store";
    const std::string sha256 =
        bench::run("sha256sum " + bench::shellQuote(package.string())).substr(0, 64);
    // Size and sha256 describe the very file the test Store serves at the url.
    const nlohmann::json offer = {
        {"repo", repo},
        {"id", "com.example.store"},
        {"name", "Bench"},
        {"kind", "app"},
        {"version", "1.0"},
        {"tag", "v1.0"},
        {"package",
         {{"file", "store.mvx"},
          {"target", "x86_64-apple-darwin"},
          {"tier", "full"},
          {"size", fs::file_size(package)},
          {"sha256", sha256},
          {"url", onLocalhost(store.addFileFrom("store.mvx", package))}}}};
    store.answer("GET", "/api/v1/morvexes/" + repo + "/install",
                 test::TestStore::Reply(200, offer.dump()));
    for (auto _ : state) {
        fs::remove_all(work.folder / "root");
        DataRoot::Environment environment = environmentFor(work.folder / "root");
        // The Store API is reached through the same localhost form as the package URL.
        environment["MORVEX_STORE_API"] = onLocalhost(store.apiURL());
        AppModel model(DataRoot(work.folder / "root"), Platform::current(), environment);
        bool ended = false, ok = false;
        model.startDownload("com.example.store", "Bench", {},
                            AppModel::installFromStoreOperation(repo), &model,
                            [&](Outcome<InstalledApp> outcome) {
                                ended = true;
                                ok = outcome.ok();
                            });
        double seconds = 0;
        const double stall = bench::longestStall([&] { return ended; }, seconds);
        // A failed install marks the run skipped, but its time and stall are still recorded.
        if (!ok)
            state.SkipWithError("the Store install failed");
        state.SetIterationTime(seconds);
        state.counters["longest_stall_ms"] = stall;
    }
    state.counters["peak_MiB"] = bench::maxRSSMiB();
}

} // namespace

BENCHMARK(InstallFromFile256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(StoreDownload1GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    // The offscreen platform needs no display, and it must be set before QApplication is built.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
