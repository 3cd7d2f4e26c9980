// Reading a 16 MiB origins.json (the legacy map of app id to Store origin, as
// long as its bound) against python3's json module loading the same file.

#include "MorvexCore/Library/StoreOrigin.h"
#include "MorvexCore/System/WholeFile.h"
#include "benchmarks/BenchmarkSupport.h"

#include <fstream>
#include <string>

namespace {

using namespace morvex;

constexpr std::uint64_t fileBytes = 16ull << 20;

// The Debian interpreter itself, not a wrapper script found first on PATH.
std::string python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

struct OriginsFile {
    std::filesystem::path path;
    std::size_t entries = 0;
};

const OriginsFile& originsFile() {
    static const OriginsFile file = [] {
        OriginsFile made;
        made.path = bench::workFolder("morvex-bench-origins") / "origins.json";
        const std::string digest(64, 'e');
        std::string text = "{";
        while (text.size() < fileBytes - 512) {
            const std::string n = std::to_string(made.entries++);
            text += "\n  \"io.example.app" + n + "\": {\"repo\": \"developer" + n +
                    "/app\", \"repository_id\": " + n + ", \"version\": \"1.0." + n +
                    "\", \"tag\": \"v1.0." + n + "\", \"sha256\": \"" + digest + "\"},";
        }
        text.back() = '\n';
        text += "}\n";
        std::ofstream(made.path, std::ios::binary) << text;
        return made;
    }();
    return file;
}

void OriginsFileVsPythonJson(benchmark::State& state) {
    const OriginsFile& file = originsFile();
    const std::string count = "import json,sys; print(len(json.load(open(sys.argv[1], 'rb'))))";
    // Both sides must read every entry before their times mean anything.
    const std::string peerCount = bench::run(python() + " -c " + bench::shellQuote(count) + " " +
                                             bench::shellQuote(file.path.string()));
    // Each side runs in a child of this small process, so that a peak of
    // memory is its own.
    const bool oursAgrees = [&] {
        try {
            bench::runInChild([&] {
                auto origins = parseStoreOrigins(readWholeFile(file.path, fileBytes));
                if (!origins || origins->size() != file.entries)
                    throw std::runtime_error("read something else");
            });
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }();
    if (!oursAgrees || peerCount != std::to_string(file.entries) + "\n") {
        state.SkipWithError("the two readers disagree");
        return;
    }
    const std::string load = "import json,sys; json.load(open(sys.argv[1], 'rb'))";
    bench::compare(
        state,
        [&] {
            return bench::runInChild([&] {
                if (!parseStoreOrigins(readWholeFile(file.path, fileBytes)))
                    throw std::runtime_error("unread");
            });
        },
        [&] {
            return bench::runProgram({python(), "-c", load, file.path.string()}, "/dev/null");
        });
    state.counters["entries"] = static_cast<double>(file.entries);
}
BENCHMARK(OriginsFileVsPythonJson)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
