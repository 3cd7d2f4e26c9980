// Installing a 256 MiB package of 2,000 files (unpacking, hashing every file,
// matching CHECKSUMS) beside Info-ZIP's unzip followed by sha256sum -c on the
// same package. Peak memory of this process is reported as a counter.
#include "MorvexCore/Library/AppLibrary.h"
#include "benchmarks/BenchmarkSupport.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
using namespace morvex;

namespace {

// 256 MiB over 2000 files is 134,217 bytes each with 1456 bytes left over, one extra for each of
// the first 1456 files.
constexpr std::uint64_t totalBytes = 256ull << 20;
constexpr int fileCount = 2000;

// Half of every 8 KiB is noise, half is text, so that deflate has work to do
// and the package is about half the size of its contents.
void writeContent(const fs::path& file, std::uint64_t size, std::uint64_t& seed) {
    std::ofstream out(file, std::ios::binary);
    std::string block(8192, '\0');
    static const std::string text = "level data: tiles, sprites and sounds of a small game. ";
    for (std::uint64_t written = 0; written < size;) {
        // The first 4096 bytes of the block are xorshift noise, the same three shifts Noise uses.
        for (std::size_t i = 0; i < 4096; ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            block[i] = static_cast<char>(seed);
        }
        // The second half repeats the sentence, which compresses well.
        for (std::size_t i = 4096; i < block.size(); ++i)
            block[i] = text[i % text.size()];
        // The last block is cut to what remains: a 134,218-byte file is 16 whole blocks and then
        // 3146 bytes.
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
        out.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
    }
}

struct Fixture {
    fs::path work;
    fs::path package;

    Fixture() {
        // temp_directory_path follows TMPDIR, so this fixture can sit in a RAM-backed /tmp.
        std::string pattern = (fs::temp_directory_path() / "morvex-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        work = pattern;
        fs::path tree = work / "tree";
        std::uint64_t seed = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < fileCount; ++i) {
            // i / 100 puts 100 files in each of 20 folders, assets-0 to assets-19.
            fs::path file = tree / ("assets-" + std::to_string(i / 100)) /
                            ("file-" + std::to_string(i) + ".bin");
            fs::create_directories(file.parent_path());
            // Example: file 0 gets 134,218 bytes and file 1999 gets 134,217, which adds up to
            // exactly 268,435,456.
            std::uint64_t size = totalBytes / fileCount + (i < int(totalBytes % fileCount) ? 1 : 0);
            writeContent(file, size, seed);
        }
        fs::create_directories(tree / "bin");
        std::ofstream(tree / "bin/game") << "#!/bin/sh\necho game\n";
        // 0755 makes the entry script executable, and zip records that mode in the package.
        fs::permissions(tree / "bin/game", fs::perms(0755));
        std::ofstream(tree / "manifest.json")
            << R"({"id":"com.example.bench","name":"Bench","version":"1.0",)"
            << R"("target":"x86_64-apple-darwin","tier":"full","entry":"bin/game"})";
        // Hashes every file except CHECKSUMS itself, with the leading ./ stripped and sorted, so
        // the paths match what unzip creates and sha256sum -c reads.
        bench::runOrThrow("cd " + bench::shellQuote(tree.string()) +
                          " && find . -type f ! -name CHECKSUMS | sed 's|^\\./||' | sort | "
                          "xargs sha256sum > CHECKSUMS");
        package = work / "bench.mvx";
        // Zipping from inside the tree makes entry names relative, and -X leaves out extra file
        // attributes.
        bench::runOrThrow("cd " + bench::shellQuote(tree.string()) + " && zip -q -r -X " +
                          bench::shellQuote(package.string()) + " .");
        // Only the package is kept; both benchmarks unpack it again for every iteration.
        fs::remove_all(tree);
    }
    ~Fixture() {
        std::error_code ignored;
        // The error_code form keeps the destructor from throwing at exit.
        fs::remove_all(work, ignored);
    }
};

// Built on first use, so the package is made once for both benchmarks.
Fixture& fixture() {
    static Fixture f;
    return f;
}

double maxRSSMiB(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    // ru_maxrss is in kilobytes on Linux, so 1024 of them make a MiB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

void BM_AppLibraryInstall(benchmark::State& state) {
    Fixture& f = fixture();
    // Read before the first install, so it includes the fixture's own work in this process.
    double before = maxRSSMiB(RUSAGE_SELF);
    for (auto _ : state) {
        // Removing the last install and building the library fall outside the timed part.
        state.PauseTiming();
        fs::path data = f.work / "data";
        fs::remove_all(data);
        AppLibrary library{DataRoot(data)};
        state.ResumeTiming();
        library.install(f.package, std::nullopt, [](const std::string&) { return false; });
    }
    fs::remove_all(f.work / "data");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
    // The peak of the whole process, which can be no lower than rss_before_MiB.
    state.counters["peak_rss_MiB"] = maxRSSMiB(RUSAGE_SELF);
    state.counters["rss_before_MiB"] = before;
}

void BM_UnzipThenSha256sum(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        fs::path out = f.work / "unzipped";
        fs::remove_all(out);
        state.ResumeTiming();
        // Any failing step gives a nonzero status and throws; --quiet leaves only mismatches in
        // the output.
        bench::runOrThrow("unzip -q " + bench::shellQuote(f.package.string()) + " -d " +
                          bench::shellQuote(out.string()) + " && cd " +
                          bench::shellQuote(out.string()) + " && sha256sum -c --quiet CHECKSUMS");
    }
    fs::remove_all(f.work / "unzipped");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
    // The largest peak among all waited-for children so far, including the fixture's find,
    // sha256sum and zip.
    state.counters["children_peak_rss_MiB"] = maxRSSMiB(RUSAGE_CHILDREN);
}

} // namespace

// Eight iterations each, wall-clock timed, with bytes counted as uncompressed content.
BENCHMARK(BM_AppLibraryInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_UnzipThenSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK_MAIN();
