// How long the GUI thread goes without running its event loop while the flash
// model prepares (hashes) a local 1 GiB image, then writes and verifies it on a
// loop device: the shared 5 ms timer probe measures the longest gap in each
// phase. Needs root (losetup).
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "benchmarks/UiBenchmarkSupport.h"
#include "tests/support/LoopDevice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fstream>
#include <vector>

namespace morvex {
namespace {

constexpr std::uint64_t imageSize = 1ULL << 30;
constexpr std::uint64_t cardSize = imageSize + (64ULL << 20);

// Writes 1 MiB blocks of 1 << 17 eight-byte words until at least size bytes are out; 1 GiB takes
// 1024 blocks.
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

// Pumps the event loop until condition holds, and returns false once the given seconds have
// passed; each processEvents call may run for up to 50 ms.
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
    // Two 1 GiB files: gone on every way out, after the loop device.
    struct Removal {
        std::filesystem::path folder;
        ~Removal() { std::filesystem::remove_all(folder); }
    } removal{folder};
    writeNoise(folder / "os.img", imageSize);
    { std::ofstream(folder / "card.bin").close(); }
    // Extends the empty card file to 1 GiB + 64 MiB without writing data, and the loop device is
    // then set up over it.
    std::filesystem::resize_file(folder / "card.bin", cardSize);
    test::LoopDevice loop(folder / "card.bin");
    if (!loop) {
        state.SkipWithError("no loop device");
        return;
    }
    // The device's file name, matched below against the bsdName of each disk the model lists.
    const std::string name = loop.path().filename().string();

    DataRoot::Environment environment = DataRoot::processEnvironment();
    // Both the environment and the DataRoot point at folder/root, so the app's prefix is inside
    // the work folder that Removal deletes.
    environment["MORVEX_PREFIX"] = (folder / "root").string();
    AppModel app(DataRoot(folder / "root"), Platform::current(), environment);
    FlashModel::Services services = FlashModel::Services::system();
    services.imageCache = folder / "cache";
    services.snapshotFolder = folder / "snapshots";
    // Root already: the device is opened here as the helper would open it.
    services.openDevice = [](const std::string& path, int flags) {
        return ::open(path.c_str(), flags | O_EXCL | O_CLOEXEC);
    };
    // The model gets the system monitor together with the overridden services, so it lists the
    // real loop device while caching, snapshotting and opening inside the work folder.
    FlashModel model(app, FlashModel::systemMonitor(), services);

    for (auto _ : state) {
        model.start();
        // Waits up to 20 s for the monitor to list the loop device; if it never appears, the
        // confirming() check below ends the run.
        runEventsUntil(
            [&] {
                return std::any_of(model.disks().begin(), model.disks().end(),
                                   [&](const DiskInfo& d) { return d.bsdName == name; });
            },
            20);
        model.setSelection(name);
        model.setSource(FlashModel::Source::localFile(folder / "os.img"));
        bool requested = false;
        // The callback runs once preparation (hashing the image) has finished, and the first stall
        // measurement ends at that point.
        model.requestWrite(false, [&] { requested = true; });
        double prepareSeconds = 0;
        const double prepareStall = bench::longestStall([&] { return requested; }, prepareSeconds);
        // confirming() is empty unless the model reached the step where the user confirms the
        // target card.
        if (!model.confirming()) {
            state.SkipWithError("the card was not offered for confirmation");
            return;
        }

        int steps = 0;
        // These connections are made inside the loop; with one iteration they are made once.
        QObject::connect(&model, &FlashModel::stepChanged, [&] { ++steps; });
        bool ended = false;
        QObject::connect(&model, &FlashModel::sequenceEnded, [&] { ended = true; });
        // Confirms with the identity the model itself offered, as a user clicking through the
        // prompt would.
        model.writeConfirmed(model.confirming()->identity(), false);
        double seconds = 0;
        const double stall = bench::longestStall([&] { return ended; }, seconds);

        state.SetIterationTime(seconds);
        state.counters["max_stall_ms"] = stall;
        state.counters["prepare_max_stall_ms"] = prepareStall;
        state.counters["prepare_s"] = prepareSeconds;
        state.counters["step_changes"] = steps;
        state.counters["write_verify_s"] = seconds;
        // Every byte of the image is written once and read back once.
        state.counters["MB_per_s"] = 2.0 * double(imageSize) / 1e6 / seconds;
        state.counters["peak_rss_MiB"] = bench::maxRSSMiB();
        // Both done kinds count as a completed write and verify, with or without the eject.
        const bool verified = model.step().kind == FlashModel::Step::Kind::done ||
                              model.step().kind == FlashModel::Step::Kind::doneNotEjected;
        if (!verified)
            state.SkipWithError(
                ("the write failed: " + model.step().message.toStdString()).c_str());
    }
}
// One iteration; the reported time is the write-and-verify seconds set through SetIterationTime.
BENCHMARK(BM_FlashWriteStall)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace morvex

int main(int argc, char** argv) {
    // Set before QApplication is built, so no display is needed and the variables are in place
    // before any model reads the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("MORVEX_ALLOW_DISK_IMAGES", "1");
    // The application object has to exist before the benchmarks create models and pump its event
    // loop.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
