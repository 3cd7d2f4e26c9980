// Downloading 1 GiB from the test Store over loopback with the size and
// SHA-256 checks, against `curl -s -o file` followed by `sha256sum file`.

#include "MorvexCore/Shared/Downloader.h"
#include "MorvexCore/Shared/Hashing.h"
#include "benchmarks/BenchmarkSupport.h"
#include "tests/support/TestStore.h"

#include <cstring>

namespace {

using namespace morvex;

constexpr std::uint64_t size = 1ull << 30;

const std::filesystem::path& folder() {
    static const std::filesystem::path path = bench::workFolder("morvex-bench-download");
    return path;
}

const std::filesystem::path& gibFile() {
    static const std::filesystem::path path = [] {
        std::filesystem::path file = folder() / "1GiB.bin";
        bench::ensureNoiseFile(file, size);
        return file;
    }();
    return path;
}

void removeDownloads(const std::filesystem::path& file) {
    std::filesystem::remove(file);
    std::filesystem::remove(Downloader::partialPath(file));
}

void DownloaderVsCurlAndSha256sum(benchmark::State& state) {
    const std::string digest = sha256OfFile(gibFile());
    test::TestStore store;
    const std::string url = store.addFileFrom("1GiB.bin", gibFile());
    const std::filesystem::path ours = folder() / "ours.bin";
    const std::filesystem::path peers = folder() / "curl.bin";
    const std::filesystem::path peerSum = folder() / "curl.sum";
    const std::string peerCommand =
        "curl -s -o '" + peers.string() + "' '" + url + "' && sha256sum '" + peers.string() + "'";
    // What a forked child holds before doing anything; the downloader's own
    // memory is its peak above this.
    const double idlePeak = bench::runInChild([] {}).peakMiB;
    // The same download of 1 MiB: a peak that does not grow with the size.
    const std::string small(1 << 20, 'm');
    const std::string smallURL = store.addFile("1MiB.bin", small);
    const std::filesystem::path smallFile = folder() / "small.bin";
    removeDownloads(smallFile);
    const double smallPeak = bench::runInChild([&] {
                                 HttpSession session;
                                 Downloader(session).download(smallURL, smallFile, small.size(),
                                                              sha256Hex(small), small.size(), {});
                             }).peakMiB;
    removeDownloads(smallFile);

    bench::compare(
        state,
        [&] {
            removeDownloads(ours);
            return bench::runInChild([&] {
                HttpSession session;
                Downloader(session).download(url, ours, size, digest, size, {});
            });
        },
        [&] {
            removeDownloads(peers);
            return bench::runProgram({"sh", "-c", peerCommand}, peerSum);
        });

    // The times only count when both sides ended with the right file.
    if (std::filesystem::file_size(ours) != size ||
        bench::run("head -c 64 '" + peerSum.string() + "'") != digest)
        state.SkipWithError("a download did not produce the file");
    state.counters["idle_child_peak_MiB"] = idlePeak;
    state.counters["ours_above_idle_MiB"] = state.counters["ours_peak_MiB"] - idlePeak;
    state.counters["ours_peak_1MiB_file_MiB"] = smallPeak;
    removeDownloads(ours);
    removeDownloads(peers);
}
BENCHMARK(DownloaderVsCurlAndSha256sum)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

BENCHMARK_MAIN();
