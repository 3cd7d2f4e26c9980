// Preparing a 1 GiB gzip card image (unpacked into card.img and hashed),
// against `gzip -dc image.gz > card.img` followed by `sha256sum card.img`.

#include "MorvexCore/Flash/ImagePreparer.h"

#include "MorvexCore/Shared/Hashing.h"
#include "benchmarks/BenchmarkSupport.h"

#include <stdexcept>

namespace {

using namespace morvex;

constexpr std::uint64_t imageSize = 1ull << 30;

// The image on disk, not in a RAM-backed /tmp, written and compressed once.
struct Setup {
    std::filesystem::path folder;
    std::filesystem::path gz;
    std::string sha256;

    Setup() {
        // The folder is under /var/tmp, so the gigabyte is written to disk rather than to memory.
        folder = bench::makeWorkFolder();
        if (folder.empty())
            return;
        const std::filesystem::path raw = folder / "image";
        bench::writeCardImage(raw, imageSize);
        gz = folder / "image.gz";
        // runOrThrow makes a gzip failure throw from the first setup() call instead of leaving a
        // bad gz in place.
        bench::runOrThrow("gzip -c " + bench::shellQuote(raw.string()) + " > " +
                          bench::shellQuote(gz.string()));
        // Hashed before the raw file is deleted; this digest is what both sides must reproduce.
        sha256 = sha256OfFile(raw);
        std::filesystem::remove(raw);
    }
    ~Setup() {
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void ImagePreparerVsGzipThenSha256sum(benchmark::State& state) {
    if (setup().gz.empty()) {
        state.SkipWithError("cannot make the image");
        return;
    }
    const std::filesystem::path ours = setup().folder / "ours";
    const std::filesystem::path peers = setup().folder / "peer";
    // The peer's folder is made once, and only its card.img is removed between runs; ours is
    // removed whole before each run.
    std::filesystem::create_directories(peers);
    const std::filesystem::path peerImage = peers / "card.img";
    const std::filesystem::path peerSum = setup().folder / "peer.sum";
    const std::string peerCommand = "gzip -dc " + bench::shellQuote(setup().gz.string()) + " > " +
                                    bench::shellQuote(peerImage.string()) + " && sha256sum " +
                                    bench::shellQuote(peerImage.string());
    // What a forked child holds before doing anything.
    const double idlePeak = bench::runInChild([] {}).peakMiB;

    bench::compare(
        state,
        [&] {
            // Removed before runInChild starts its clock, so the cleanup is not timed.
            std::filesystem::remove_all(ours);
            return bench::runInChild([&] {
                // A mismatch throws inside the child, which then exits with 1, and waitFor turns
                // that into a failure.
                const PreparedImage prepared = ImagePreparer::prepareFile(ours, setup().gz, {});
                if (prepared.sha256 != setup().sha256 || prepared.size != imageSize)
                    throw std::runtime_error("unpacked something else");
            });
        },
        [&] {
            std::filesystem::remove(peerImage);
            // sha256sum's line lands in peerSum, which is read after the loop; gzip's output goes
            // to peerImage through the shell redirect.
            return bench::runProgram({"sh", "-c", peerCommand}, peerSum);
        });

    // The times only count when both sides ended with the right image.
    if (sha256OfFile(ours / "card.img") != setup().sha256 ||
        bench::run("head -c 64 " + bench::shellQuote(peerSum.string())) != setup().sha256)
        state.SkipWithError("an image did not come out right");
    // Example: a child peak of 42 MiB over an idle peak of 10 MiB reports 32 MiB above idle.
    state.counters["idle_child_peak_MiB"] = idlePeak;
    state.counters["ours_above_idle_MiB"] = state.counters["ours_peak_MiB"] - idlePeak;
    // Both outputs of the last iteration are removed, so only the compressed image stays for the
    // next benchmark.
    std::filesystem::remove_all(ours);
    std::filesystem::remove_all(peers);
}
BENCHMARK(ImagePreparerVsGzipThenSha256sum)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

BENCHMARK_MAIN();
