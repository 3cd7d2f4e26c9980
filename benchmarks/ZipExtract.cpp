// Extracting a 256 MiB deflated entry to a file, against `unzip -p archive
// entry > file`.

#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/ZipArchive.h"
#include "MorvexCore/System/FileHandle.h"
#include "benchmarks/BenchmarkSupport.h"

namespace {

using namespace morvex;
namespace fs = std::filesystem;

struct Fixture {
    fs::path folder;
    fs::path archive;
};

// A text-like entry of 256 MiB (numbers and words, about 3:1 under deflate),
// packed by zip.
const Fixture& fixture() {
    static const Fixture made = [] {
        Fixture f;
        f.folder = bench::workFolder("morvex-bench-unzip");
        f.archive = f.folder / "archive.zip";
        fs::path entry = f.folder / "data.txt";
        // 256 << 20 is 268,435,456 bytes, the size the benchmark checks the extracted file
        // against.
        constexpr std::uint64_t size = 256ull << 20;
        // An archive left in the folder is reused as is, so generating and zipping happen only
        // when it is missing.
        if (!fs::exists(f.archive)) {
            static const char* words[] = {"alpha ",    "beta ",    "gamma ",   "delta ",
                                          "launcher ", "profile ", "package ", "store "};
            std::uint32_t x = 2463534242u;
            bench::writeGenerated(entry, size, [&](std::string& piece, std::size_t n) {
                while (piece.size() < n) {
                    // One xorshift32 step per token; from the fixed seed it produces the same text
                    // on every run.
                    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                    piece += words[x & 7];
                    piece += std::to_string(x >> 20);
                    // Each token is one of eight words, then a number below 4096 from the top 12
                    // bits, then a newline or a space chosen by bit 8.
                    piece += (x & 0x100) ? "\n" : " ";
                }
                // The loop overshoots by up to one token, so the piece is cut back to exactly n
                // bytes.
                piece.resize(n);
            });
            // zip runs inside the folder, so the entry is stored as plain data.txt, the name the
            // extraction looks up.
            bench::runProgram(
                {"sh", "-c",
                 "cd '" + f.folder.string() + "' && zip -q -6 " + f.archive.string() + " data.txt"},
                "/dev/null");
            fs::remove(entry);
        }
        return f;
    }();
    return made;
}

void extractWithZipArchive(const fs::path& archivePath, const fs::path& output) {
    ZipArchive archive(archivePath);
    const ZipEntry* entry = archive.entry("data.txt");
    if (entry == nullptr)
        throw std::runtime_error("no entry");
    // O_TRUNC starts each run from an empty file.
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throwErrno(output.c_str());
    FileHandle file(fd);
    // extract hands over the inflated data chunk by chunk, and writeAll writes each chunk in full.
    archive.extract(*entry, [&](std::span<const std::byte> chunk) { file.writeAll(chunk); });
}

void ZipArchiveExtractVsUnzip(benchmark::State& state) {
    const Fixture& f = fixture();
    fs::path ours = f.folder / "ours.txt";
    fs::path peer = f.folder / "peer.txt";
    bench::runProgram({"unzip", "-p", f.archive.string(), "data.txt"}, peer);
    extractWithZipArchive(f.archive, ours);
    // Before anything is timed, both outputs must have the full size and equal SHA-256, so a wrong
    // extraction never produces a time.
    if (fs::file_size(ours) != (256ull << 20) || sha256OfFile(ours) != sha256OfFile(peer)) {
        state.SkipWithError("the extracted files differ");
        return;
    }
    // The first callable times our extraction through runInChild, the second unzip writing to
    // peer.txt.
    bench::compare(
        state, [&] { return bench::runInChild([&] { extractWithZipArchive(f.archive, ours); }); },
        [&] {
            return bench::runProgram({"unzip", "-p", f.archive.string(), "data.txt"}, peer);
        });
    // Reports the compressed archive's size in MiB (bytes / 1,048,576).
    state.counters["archive_MiB"] = static_cast<double>(fs::file_size(f.archive)) / 1048576.0;
}
BENCHMARK(ZipArchiveExtractVsUnzip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
