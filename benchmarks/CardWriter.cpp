// Writing and verifying a 1 GiB image on a loop device, against dd writing it
// uncached and reading it back uncached into sha256sum. Needs root (losetup).
#include "MorvexCore/Flash/CardWriter.h"

#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/System/FileHandle.h"
#include "benchmarks/BenchmarkSupport.h"
#include "tests/support/LoopDevice.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace morvex {
namespace {

// 1 GiB, which is 256 pieces of 4 MiB; the dd read-back below asks for exactly that count
// (imageSize >> 22 = 256).
constexpr std::uint64_t imageSize = 1ULL << 30;
// The backing file, and so the loop device, is the image plus 64 MiB: 1024 + 64 = 1088 MiB,
// leaving space after the image's last byte.
constexpr std::uint64_t cardSize = imageSize + (64ULL << 20);

// A card image, a loop device over a card-sized backing file and a folder
// holding both, removed at exit.
struct Setup {
    // Stays empty when the process is not root or no work folder could be made, and then the
    // destructor removes nothing.
    std::filesystem::path folder;
    std::filesystem::path image;
    // Held by pointer so the destructor can release the device before it deletes the folder that
    // holds its backing file.
    std::unique_ptr<morvex::test::LoopDevice> loopDevice;
    // Empty whenever setup stopped early; skipUnlessReady tests only this field.
    std::filesystem::path loop;
    morvex::PreparedImage prepared;

    Setup() {
        if (::geteuid() != 0)
            return;
        folder = bench::makeWorkFolder();
        if (folder.empty())
            return;
        image = folder / "card.img";
        // Streamed in 4 MiB pieces of changing noise, so memory stays small.
        {
            // The braces end the handle's life, so the image is complete before it is hashed and
            // attached below.
            morvex::FileHandle out(::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
            // (4 << 20) / 8 = 524,288 words, or 4 MiB; the buffer is refilled each pass from the
            // one Noise stream rather than repeated.
            std::vector<std::uint64_t> block((4 << 20) / 8);
            bench::Noise noise;
            // 1 GiB / 4 MiB = 256 passes; imageSize is a whole number of pieces, so the file ends
            // at exactly imageSize.
            for (std::uint64_t done = 0; done < imageSize; done += 4 << 20) {
                for (std::uint64_t& word : block)
                    word = noise.next();
                out.writeAll(std::as_bytes(std::span(block)));
            }
        }
        // A temporary handle only creates the empty file; resize_file then extends it to cardSize
        // without writing data.
        morvex::FileHandle(::open((folder / "backing").c_str(), O_WRONLY | O_CREAT, 0644));
        std::filesystem::resize_file(folder / "backing", cardSize);
        loopDevice = std::make_unique<morvex::test::LoopDevice>(folder / "backing");
        loop = loopDevice->path();
        // The digest is computed once here and is also what the dd benchmark compares sha256sum's
        // output against.
        prepared = {image, imageSize, morvex::sha256OfFile(image), false, std::nullopt};
    }
    ~Setup() {
        loopDevice.reset();
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
};

// A function-local static, built on the first call, so the gigabyte is written once for both
// benchmarks and removed when the program exits.
Setup& setup() {
    static Setup instance;
    return instance;
}

void skipUnlessReady(benchmark::State& state) {
    if (setup().loop.empty())
        state.SkipWithError("needs root and a free loop device");
}

void BM_CardWriterWriteAndVerify(benchmark::State& state) {
    skipUnlessReady(state);
    for (auto _ : state) {
        // O_EXCL on a block device makes the open fail while the device is mounted or held
        // exclusively elsewhere.
        int fd = ::open(setup().loop.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
        morvex::FileHandle card(fd);
        morvex::CardWriter writer(setup().folder / "snapshots");
        writer.write(setup().prepared, card.fd(), 512, cardSize, false, {});
    }
    // Only image bytes are counted, 1 GiB per iteration, not the read of the verify pass.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * imageSize));
    // The peak of this whole process, setup included, not of one write.
    state.counters["maxRSS_MiB"] = bench::maxRSSMiB();
}

void BM_DdWriteThenReadBackIntoSha256sum(benchmark::State& state) {
    skipUnlessReady(state);
    const std::string device = setup().loop.string();
    // Both passes use O_DIRECT, so neither is served from the page cache, and the read stops after
    // 256 × 4 MiB so sha256sum hashes only the image and not the 64 MiB after it.
    const std::string command = "dd if=" + setup().image.string() + " of=" + device +
                                " bs=4M oflag=direct status=none && dd if=" + device +
                                " bs=4M count=" + std::to_string(imageSize >> 22) +
                                " iflag=direct status=none | sha256sum";
    for (auto _ : state) {
        std::string output = bench::run(command);
        // sha256sum prints its 64 hex digits first; a failed command yields empty output, which
        // also fails this comparison.
        if (output.compare(0, 64, setup().prepared.sha256) != 0)
            state.SkipWithError("dd read back something else");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * imageSize));
}

// Five runs each, timed by wall clock because the work is mostly device I/O.
BENCHMARK(BM_CardWriterWriteAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DdWriteThenReadBackIntoSha256sum)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

} // namespace
} // namespace morvex

BENCHMARK_MAIN();
