// sha256OfFile on a 1 GiB file against `sha256sum` on the same file.

#include "MorvexCore/Shared/Hashing.h"
#include "benchmarks/BenchmarkSupport.h"

#include <string>

namespace {

using namespace morvex;

// The 1 GiB noise file is prepared only on the first call; later calls and every iteration reuse
// the same path.
const std::filesystem::path& gibFile() {
    static const std::filesystem::path path = [] {
        std::filesystem::path file = bench::workFolder("morvex-bench-sha256") / "1GiB.bin";
        bench::ensureNoiseFile(file, 1ull << 30);
        return file;
    }();
    return path;
}

void Sha256OfFileVsSha256sum(benchmark::State& state) {
    const std::filesystem::path& file = gibFile();
    // Both sides must agree before their times mean anything.
    const std::string peerDigest =
        bench::run("sha256sum " + bench::shellQuote(file.string())).substr(0, 64);
    // sha256sum prints the 64 hex digits before the file name, so only that prefix is compared
    // with our digest, and a mismatch skips the benchmark instead of timing a wrong answer.
    if (peerDigest != sha256OfFile(file)) {
        state.SkipWithError("the digests differ");
        return;
    }
    // Our hashing runs in a child process, while sha256sum writes its output to /dev/null.
    bench::compare(
        state, [&] { return bench::runInChild([&] { sha256OfFile(file); }); },
        [&] {
            return bench::runProgram({"sha256sum", file.string()}, "/dev/null");
        });
}
BENCHMARK(Sha256OfFileVsSha256sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
