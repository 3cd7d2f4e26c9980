// How long the GUI thread goes without running its event loop while the flash
// model writes and verifies a 1 GiB image on a loop device: a 5 ms timer
// probes the loop, and the longest gap between two of its ticks, less the
// interval, is the stall. Needs root (losetup).
#include "MorvexUI/App/AppModel.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "benchmarks/BenchmarkSupport.h"
#include "tests/support/LoopDevice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fstream>
#include <vector>

namespace morvex {
namespace {

constexpr std::uint64_t imageSize = 1ULL << 30;
constexpr std::uint64_t cardSize = imageSize + (64ULL << 20);
constexpr int probeMs = 5;

void writeNoise(const std::filesystem::path& file, std::uint64_t size) {
    std::ofstream out(file, std::ios::binary);
    bench::Noise noise;
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t done = 0; done < size; done += block.size() * 8) {
        for (auto& word : block)
            word = noise.next();
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
    }
}

bool runEventsUntil(const std::function<bool()>& condition, int seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void BM_FlashWriteStall(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root for the loop device");
        return;
    }
    const std::filesystem::path folder = bench::makeWorkFolder();
    writeNoise(folder / "os.img", imageSize);
    { std::ofstream(folder / "card.bin").close(); }
    std::filesystem::resize_file(folder / "card.bin", cardSize);
    test::LoopDevice loop(folder / "card.bin");
    if (!loop) {
        state.SkipWithError("no loop device");
        return;
    }
    const std::string name = loop.path().filename().string();

    DataRoot::Environment environment = DataRoot::processEnvironment();
    environment["MORVEX_PREFIX"] = (folder / "root").string();
    AppModel app(DataRoot(folder / "root"), Platform::current(), environment);
    FlashModel::Services services = FlashModel::Services::system();
    services.imageCache = folder / "cache";
    services.snapshotFolder = folder / "snapshots";
    // Root already: the device is opened here as the helper would open it.
    services.openDevice = [](const std::string& path, int flags) {
        return ::open(path.c_str(), flags | O_EXCL | O_CLOEXEC);
    };
    FlashModel model(app, FlashModel::systemMonitor(), services);

    for (auto _ : state) {
        model.start();
        runEventsUntil(
            [&] {
                return std::any_of(model.disks().begin(), model.disks().end(),
                                   [&](const DiskInfo& d) { return d.bsdName == name; });
            },
            20);
        model.setSelection(name);
        model.setSource(FlashModel::Source::localFile(folder / "os.img"));
        bool requested = false;
        model.requestWrite(false, [&] { requested = true; });
        runEventsUntil([&] { return requested; }, 300);
        if (!model.confirming()) {
            state.SkipWithError("the card was not offered for confirmation");
            return;
        }

        std::vector<qint64> gaps;
        QElapsedTimer clock;
        qint64 last = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(probeMs);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            gaps.push_back(now - last);
            last = now;
        });
        int steps = 0;
        QObject::connect(&model, &FlashModel::stepChanged, [&] { ++steps; });
        bool ended = false;
        QObject::connect(&model, &FlashModel::sequenceEnded, [&] { ended = true; });
        clock.start();
        probe.start();
        model.writeConfirmed(model.confirming()->identity(), false);
        runEventsUntil([&] { return ended; }, 900);
        probe.stop();
        const double seconds = clock.elapsed() / 1000.0;

        std::sort(gaps.begin(), gaps.end());
        const qint64 longest = gaps.empty() ? 0 : gaps.back();
        const qint64 p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
        state.SetIterationTime(seconds);
        state.counters["max_stall_ms"] = double(std::max<qint64>(0, longest - probeMs));
        state.counters["p99_gap_ms"] = double(p99);
        state.counters["over_50ms"] = double(
            std::count_if(gaps.begin(), gaps.end(), [](qint64 g) { return g > 50 + probeMs; }));
        state.counters["step_changes"] = steps;
        state.counters["write_verify_s"] = seconds;
        state.counters["peak_rss_MiB"] = bench::maxRSSMiB();
        const bool verified = model.step().kind == FlashModel::Step::Kind::done ||
                              model.step().kind == FlashModel::Step::Kind::doneNotEjected;
        if (!verified)
            state.SkipWithError(
                ("the write failed: " + model.step().message.toStdString()).c_str());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FlashWriteStall)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace morvex

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("MORVEX_ALLOW_DISK_IMAGES", "1");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
