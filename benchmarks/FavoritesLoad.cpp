// ProfileStore::loadSettings of a 4 MiB settings.ini holding only distinct
// favorites, against awk keeping the first of each value of the same file.

#include "MorvexCore/Library/ProfileStore.h"
#include "benchmarks/BenchmarkSupport.h"

namespace {

using namespace morvex;

// 4 << 20 = 4,194,304 bytes, which writeGenerated hands to the lambda below as four 1 MiB pieces.
constexpr std::uint64_t fileBytes = 4 << 20;

const std::filesystem::path& profileFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path profile = bench::workFolder("morvex-bench-favorites") / "profile";
        std::filesystem::create_directories(profile / "launcher");
        // Kept outside the lambda so the numbering continues across pieces and every line in the
        // file names a different app.
        std::uint64_t next = 0;
        bench::writeGenerated(
            profile / "launcher/settings.ini", fileBytes, [&](std::string& piece, std::size_t n) {
                while (piece.size() < n) {
                    std::string line = "favorite = io.example.app" + std::to_string(next) + "\n";
                    // Example: with 10 bytes left in the piece and a 32-byte line, the 10 bytes
                    // become newlines and the next piece starts with a whole line.
                    if (line.size() > n - piece.size()) {
                        // Whole lines only: a cut one would read differently
                        // to the two readers. Blank lines fill the rest.
                        piece.append(n - piece.size(), '\n');
                        break;
                    }
                    piece += line;
                    ++next;
                }
            });
        return profile;
    }();
    return folder;
}

void FavoritesLoadVsAwk(benchmark::State& state) {
    const std::filesystem::path& folder = profileFolder();
    const std::string settings = (folder / "launcher/settings.ini").string();
    // Loaded once outside the timing; this count is both the check against awk and what each timed
    // child has to reproduce.
    std::size_t favorites = ProfileStore{folder}.loadSettings().favorites.size();
    std::string peerCount =
        bench::run("awk -F ' = ' '$1 == \"favorite\" && !seen[$2]++ { n++ } END { print n }' " +
                   bench::shellQuote(settings));
    // awk's print ends with a newline, so the expected text is the count followed by "\n".
    if (peerCount != std::to_string(favorites) + "\n") {
        state.SkipWithError("the favorite counts differ");
        return;
    }
    state.counters["favorites"] = static_cast<double>(favorites);
    bench::compare(
        state,
        [&] {
            return bench::runInChild([&] {
                // A wrong count throws, the child exits with 1, and waitFor turns that into a
                // failed benchmark.
                if (ProfileStore{folder}.loadSettings().favorites.size() != favorites)
                    throw std::runtime_error("a different load");
            });
        },
        [&] {
            // With a pattern and no action, awk prints each first-seen favorite line, and that
            // output is sent to /dev/null.
            return bench::runProgram(
                {"awk", "-F", " = ", "$1 == \"favorite\" && !seen[$2]++", settings}, "/dev/null");
        });
}
BENCHMARK(FavoritesLoadVsAwk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
