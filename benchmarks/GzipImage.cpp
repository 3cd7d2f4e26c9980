// Unpacking and hashing a gzip card image, against `gzip -dc file | sha256sum`.
#include "MorvexCore/Flash/GzipImage.h"

#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/System/FileHandle.h"
#include "benchmarks/BenchmarkSupport.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace morvex {
namespace {

constexpr std::uint64_t imageSize = 1ULL << 30;
// Compressed input is read 4 MiB at a time into one buffer that is reused across iterations.
constexpr std::size_t chunkSize = 4 << 20;

// A 1 GiB card image, compressed once by gzip at its default level.
struct Setup {
    std::filesystem::path folder;
    std::filesystem::path gz;
    std::string sha256;

    // Without a work folder gz stays empty, and both benchmarks report that they cannot make the
    // image.
    Setup() {
        folder = bench::makeWorkFolder();
        if (folder.empty())
            return;
        std::filesystem::path raw = folder / "raw.img";
        // A quarter noise, a quarter text, half zeros, so gzip gets both incompressible and easily
        // compressed data.
        bench::writeCardImage(raw, imageSize);
        gz = folder / "card.img.gz";
        bench::run("gzip -c " + raw.string() + " > " + gz.string());
        // The raw image's digest is the target for both sides; the raw file is then removed and
        // only card.img.gz stays.
        sha256 = morvex::sha256OfFile(raw);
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

void BM_GunzipImageAndHash(benchmark::State& state) {
    // SkipWithError does not return here; once it is set, the loop below runs no iterations.
    if (setup().gz.empty())
        state.SkipWithError("cannot make the image");
    std::vector<std::byte> chunk(chunkSize);
    for (auto _ : state) {
        std::filesystem::path out = setup().folder / "card.img";
        morvex::FileHandle output(
            ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        morvex::FileHandle input = morvex::FileHandle::openForReading(setup().gz);
        morvex::GzipUnpackState unpack;
        morvex::SHA256Hasher hasher;
        std::uint64_t total = 0;
        // gunzipImage gets only the n bytes just read; unpack, hasher and total carry over between
        // calls, so the compressed stream can be split at any 4 MiB boundary.
        for (std::size_t n; (n = input.read(chunk)) > 0;)
            morvex::gunzipImage(std::span(chunk).first(n), unpack, hasher, total, output);
        // Both must hold: the gzip stream reached its end, and the unpacked bytes hash to the raw
        // image's digest.
        if (!unpack.complete() || morvex::sha256DigestHex(hasher.finish()) != setup().sha256)
            state.SkipWithError("unpacked something else");
    }
    // Counts uncompressed bytes, 1 GiB for each of the five iterations.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * imageSize));
    state.counters["maxRSS_MiB"] = bench::maxRSSMiB();
}

void BM_GzipDcIntoSha256sum(benchmark::State& state) {
    if (setup().gz.empty())
        state.SkipWithError("cannot make the image");
    const std::string command = "gzip -dc " + setup().gz.string() + " | sha256sum";
    for (auto _ : state) {
        // sha256sum's first 64 characters are the digest; empty output from a failed pipeline
        // fails the comparison too.
        if (bench::run(command).compare(0, 64, setup().sha256) != 0)
            state.SkipWithError("gzip unpacked something else");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * imageSize));
}

BENCHMARK(BM_GunzipImageAndHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GzipDcIntoSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
} // namespace morvex

BENCHMARK_MAIN();
