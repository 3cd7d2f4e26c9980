/*
 * Tests ImagePreparer, which turns an ImageSource into a PreparedImage in a cache folder. The
 * source is either a release served by a TestStore or a local file. Release files are downloaded
 * into a per-tag folder and resumed after a cut, then checked against their signed digest and
 * size. Gzip images are unpacked into card.img, while raw images are hashed where they lie. A
 * TestStore can cut, fail or stall responses and records every request, and the fixture's recorder
 * logs progress reports and lets onReport stop the work. Other tests cover refusals of unusable
 * files, cancellation in each phase, a preparation meeting a busy cache, and the default cache
 * location.
 */
#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Flash/ImagePreparer.h"
#include "MorvexCore/Shared/DownloadError.h"
#include "MorvexCore/System/Error.h"
#include "tests/core/Flash/FlashFixtures.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/TestStore.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace morvex {
namespace {

using test::TemporaryFolder;
using test::TestStore;
using Names = std::set<std::string>;

constexpr std::size_t MiB = 1 << 20;

// An OS card image: the R36S boot record, then noise and free space.
std::string osImage(std::size_t noise, std::size_t zeros, std::uint32_t seed) {
    // Seeded noise, so the same seed always gives the same image. The total length is 512 + noise
    // + zeros.
    std::string bytes = test::noiseBytes(512 + noise, seed) + std::string(zeros, '\0');
    // Bytes 440-443 hold 0x36335030 little-endian and 510-511 hold 0x55 0xAA. The raw image case
    // below expects isR36SImage-style acceptance (true) for such a file.
    const char signature[] = {'\x30', '\x50', '\x33', '\x36'};
    std::copy(std::begin(signature), std::end(signature), bytes.begin() + 440);
    bytes[510] = '\x55';
    bytes[511] = '\xAA';
    return bytes;
}

std::string sha256sum(const std::filesystem::path& file) {
    // The first 64 characters of sha256sum's output are the hex digest.
    return test::runChecked("sha256sum " + test::shellQuote(file.string())).substr(0, 64);
}

// What gzip itself unpacks from the file.
std::string gunzippedDigest(const std::filesystem::path& file) {
    return test::runChecked("gzip -dc " + test::shellQuote(file.string()) + " | sha256sum")
        .substr(0, 64);
}

Names namesIn(const std::filesystem::path& folder) {
    Names names;
    std::error_code error;
    // The error_code overload makes a missing folder give an empty set instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

struct Report {
    PreparePhase phase;
    std::uint64_t done;
    std::optional<std::uint64_t> total;
};

class ImagePreparerTest : public ::testing::Test {
public:
    void SetUp() override {
        // 512 + 3 MiB of noise + 3 MiB of zeros. gz is its gzip, with the file name kept in the
        // header.
        raw = folder / "r36s.img";
        test::writeFile(raw, osImage(3 * MiB, 3 * MiB, 1));
        gz = gzip(raw, "r36s.img.gz");
    }

    std::filesystem::path gzip(const std::filesystem::path& file, const std::string& name) {
        const std::filesystem::path out = folder / name;
        test::runChecked("gzip -c " + test::shellQuote(file.string()) + " > " +
                         test::shellQuote(out.string()));
        return out;
    }

    std::filesystem::path cache() const { return folder / "cache" / "os-images"; }
    // A new preparer on every call, all sharing the one session.
    ImagePreparer preparer() { return ImagePreparer(cache(), session); }

    OSImageRelease releaseOf(const std::filesystem::path& file, const std::string& tag = "v1.4.0",
                             const std::string& name = {}) {
        const std::string url =
            store.addFileFrom(name.empty() ? file.filename().string() : name, file);
        return {tag, url, sha256sum(file), std::filesystem::file_size(file)};
    }

    // Records every report; `onReport` may stop the preparation.
    ImagePreparer::Progress recorder() {
        return [this](PreparePhase phase, std::uint64_t done, std::optional<std::uint64_t> total) {
            // The report is stored before onReport runs, so onReport sees the same entry that
            // reports.back() holds.
            reports.push_back({phase, done, total});
            if (onReport)
                onReport(reports.back());
        };
    }

    std::vector<PreparePhase> phases() const {
        // Runs of the same phase collapse into one entry, giving the order in which phases were
        // entered.
        std::vector<PreparePhase> seen;
        for (const Report& report : reports)
            if (seen.empty() || seen.back() != report.phase)
                seen.push_back(report.phase);
        return seen;
    }

    const Report& lastReport() const { return reports.back(); }

    TemporaryFolder folder;
    TestStore store;
    // Closed before the store, which then need not wait for idle connections.
    HttpSession session;
    std::filesystem::path raw, gz;
    std::vector<Report> reports;
    std::function<void(const Report&)> onReport;
};

TEST_F(ImagePreparerTest, ReleaseImageIsDownloadedVerifiedAndReusedWithoutARequest) {
    const std::uint64_t rawSize = std::filesystem::file_size(raw);
    struct Case {
        const char* name;
        std::filesystem::path image;
        std::string written; // the file the card gets, in the release folder
        PreparePhase filePhase;
        Names folder;
    };
    const Case cases[] = {
        {"gzip image", gz, "card.img", PreparePhase::unpacking, {"card.img", "r36s.img.gz"}},
        {"raw image", raw, "r36s.img", PreparePhase::verifying, {"r36s.img"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cache());
        const OSImageRelease release = releaseOf(c.image);
        // Size and digest are always those of the raw image, and the flag is true because raw
        // carries the boot record.
        const PreparedImage expected{cache() / "v1.4.0" / c.written, rawSize, sha256sum(raw), true,
                                     "v1.4.0"};
        reports.clear();
        store.clearRequests();

        EXPECT_EQ(preparer().prepare(ImageSource::release(release), recorder()), expected);
        EXPECT_EQ(sha256sum(expected.url), expected.sha256);
        EXPECT_EQ(namesIn(cache() / "v1.4.0"), c.folder);
        EXPECT_EQ(phases(), (std::vector{PreparePhase::downloading, c.filePhase}));
        // The first report's total is the signed byte count. The last report counts the served
        // file's bytes, compressed for gzip.
        EXPECT_EQ(reports.front().total, release.bytes);
        const std::uint64_t fileSize = std::filesystem::file_size(c.image);
        EXPECT_EQ(lastReport().done, fileSize);
        EXPECT_EQ(lastReport().total, fileSize);
        EXPECT_EQ(store.requests().size(), 1u);

        reports.clear();
        store.clearRequests();
        // The second run makes no request and only re-enters the file phase.
        EXPECT_EQ(preparer().prepare(ImageSource::release(release), recorder()), expected);
        EXPECT_TRUE(store.requests().empty()) << "the verified download is used again";
        EXPECT_EQ(phases(), (std::vector{c.filePhase}));
    }
}

TEST_F(ImagePreparerTest, CutDownloadIsResumedByTheNextPreparation) {
    const OSImageRelease release = releaseOf(gz);
    const std::string path = "/files/r36s.img.gz";
    // With both faults on the path, the first preparation ends in the 503 and leaves only the
    // .part file.
    store.addFault(path, TestStore::Fault::cut(2 * MiB + 777));
    store.addFault(path, TestStore::Fault::fail(503));

    try {
        preparer().prepare(ImageSource::release(release), {});
        ADD_FAILURE() << "the failed download was not reported";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error, DownloadError::http(503));
    }
    EXPECT_EQ(namesIn(cache() / "v1.4.0"), Names{"r36s.img.gz.part"});

    store.clearRequests();
    const PreparedImage prepared = preparer().prepare(ImageSource::release(release), {});
    EXPECT_EQ(prepared.sha256, gunzippedDigest(gz));
    const auto requests = store.requests(path);
    ASSERT_EQ(requests.size(), 1u);
    // The resume starts at 2 MiB, not at 2 MiB + 777: only whole mebibytes of the cut download are
    // kept.
    EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(2 * MiB) + "-");
    // The .part is gone, replaced by the finished download and its unpacked card.img.
    EXPECT_EQ(namesIn(cache() / "v1.4.0"), (Names{"card.img", "r36s.img.gz"}));
}

TEST_F(ImagePreparerTest, DownloadThatDoesNotMatchItsSignedValuesIsNotUsed) {
    const std::string mismatch =
        "The downloaded image does not match its signed checksum; try again";
    struct Case {
        const char* name;
        std::function<void(OSImageRelease&)> change;
        std::function<bool(const std::exception&)> expected;
    };
    const auto flashImage = [&](const std::exception& e) {
        const auto* error = dynamic_cast<const FlashError*>(&e);
        return error && *error == FlashError::image(mismatch);
    };
    // A wrong digest or one byte too many signed fails the check. One byte too few signed means
    // the server sends more than expected, which fails the download with tooLarge.
    const Case cases[] = {
        {"another digest", [](OSImageRelease& r) { r.sha256 = std::string(64, 'a'); }, flashImage},
        {"one byte more signed", [](OSImageRelease& r) { ++r.bytes; }, flashImage},
        {"one byte fewer signed", [](OSImageRelease& r) { --r.bytes; },
         [](const std::exception& e) {
             const auto* error = dynamic_cast<const DownloadError*>(&e);
             return error && *error == DownloadError::tooLarge();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cache());
        // The card.img of an earlier preparation of this release must not
        // stand in for the image that failed.
        std::filesystem::create_directories(cache() / "v1.4.0");
        test::writeFile(cache() / "v1.4.0" / "card.img", "earlier image");
        OSImageRelease release = releaseOf(gz);
        c.change(release);
        try {
            preparer().prepare(ImageSource::release(release), {});
            ADD_FAILURE() << "the image was used";
        } catch (const std::exception& error) {
            EXPECT_TRUE(c.expected(error)) << error.what();
        }
        // Neither the bad download nor the planted card.img is left.
        const Names left = namesIn(cache() / "v1.4.0");
        EXPECT_FALSE(left.contains("r36s.img.gz"));
        EXPECT_FALSE(left.contains("card.img"));
    }
}

TEST_F(ImagePreparerTest, PreparingAReleaseRemovesOtherReleasesAndTheLocalFolder) {
    // Stale files in another release's folder and in the local folder, plus a stray file at the
    // top of the cache.
    for (const char* stale : {"v1.3.0/r36s.img.gz", "v1.3.0/card.img", "local/card.img"}) {
        std::filesystem::create_directories((cache() / stale).parent_path());
        test::writeFile(cache() / stale, "stale");
    }
    test::writeFile(cache() / "notes.txt", "a stray file");
    std::filesystem::create_directories(cache() / "v1.4.0");
    // A download already matching the release, so no request is expected.
    std::filesystem::copy_file(gz, cache() / "v1.4.0" / "r36s.img.gz");

    const PreparedImage prepared =
        preparer().prepare(ImageSource::release(releaseOf(gz)), recorder());

    // v1.3.0, local and notes.txt are all removed.
    EXPECT_EQ(namesIn(cache()), Names{"v1.4.0"});
    EXPECT_EQ(namesIn(cache() / "v1.4.0"), (Names{"card.img", "r36s.img.gz"}));
    EXPECT_TRUE(store.requests().empty()) << "the earlier download still matches";
    EXPECT_EQ(prepared.sha256, gunzippedDigest(gz));
    EXPECT_EQ(prepared.releaseTag, "v1.4.0");
}

TEST_F(ImagePreparerTest, LocalGzipImageIsUnpackedIntoTheLocalFolder) {
    // A release folder stays; so does nothing of an unpack a crash cut off.
    std::filesystem::create_directories(cache() / "v1.3.0");
    test::writeFile(cache() / "v1.3.0" / "card.img", "release");
    std::filesystem::create_directories(cache() / "local");
    // A hidden temporary name, such as a cut unpack might leave, which must be gone afterwards.
    test::writeFile(cache() / "local" / ".card.img-0D5C4E8A", "half an unpack");
    // Two gzip members, as `cat` of two gzip files makes them.
    const std::filesystem::path other = folder / "tail.img";
    test::writeFile(other, test::noiseBytes(100'000, 2));
    const std::filesystem::path twoMembers = folder / "two.img.gz";
    test::runChecked("cat " + test::shellQuote(gz.string()) + " " +
                     test::shellQuote(gzip(other, "tail.img.gz").string()) + " > " +
                     test::shellQuote(twoMembers.string()));

    const PreparedImage prepared = preparer().prepare(ImageSource::file(twoMembers), recorder());

    const std::uint64_t size = std::filesystem::file_size(raw) + std::filesystem::file_size(other);
    // The size is the sum of both raw files and the digest is gzip's decompression of both. The
    // flag is true because the first member starts with the boot record.
    EXPECT_EQ(prepared, (PreparedImage{cache() / "local" / "card.img", size,
                                       gunzippedDigest(twoMembers), true, std::nullopt}));
    EXPECT_EQ(sha256sum(prepared.url), prepared.sha256);
    EXPECT_EQ(namesIn(cache()), (Names{"local", "v1.3.0"}));
    EXPECT_EQ(namesIn(cache() / "local"), Names{"card.img"});
    EXPECT_EQ(test::readFile(cache() / "v1.3.0" / "card.img"), "release");
    EXPECT_EQ(phases(), std::vector{PreparePhase::unpacking});
    // Progress during unpacking is counted in compressed input bytes.
    EXPECT_EQ(lastReport().done, std::filesystem::file_size(twoMembers));
    EXPECT_EQ(lastReport().total, std::filesystem::file_size(twoMembers));
}

TEST_F(ImagePreparerTest, RawLocalImageIsHashedWhereItLies) {
    const std::filesystem::path plain = folder / "plain.img";
    test::writeFile(plain, test::noiseBytes(5 * MiB, 3));
    struct Case {
        std::filesystem::path file;
        bool isR36S;
    };
    for (const Case& c : {Case{raw, true}, Case{plain, false}}) {
        SCOPED_TRACE(c.file.filename().string());
        reports.clear();
        const std::uint64_t size = std::filesystem::file_size(c.file);

        EXPECT_EQ(preparer().prepare(ImageSource::file(c.file), recorder()),
                  (PreparedImage{c.file, size, sha256sum(c.file), c.isR36S, std::nullopt}));
        EXPECT_TRUE(namesIn(cache() / "local").empty()) << "nothing is copied";
        EXPECT_EQ(phases(), std::vector{PreparePhase::verifying});
        EXPECT_GE(reports.size(), 2u) << "one report per chunk";
        EXPECT_EQ(lastReport().done, size);
        EXPECT_EQ(lastReport().total, size);
    }
}

TEST_F(ImagePreparerTest, LocalImagesThatCannotBeUsed) {
    const std::string image = test::readFile(gz);
    const std::filesystem::path empty = folder / "empty";
    test::writeFile(empty, "");
    const std::string emptyGzip = test::readFile(gzip(empty, "empty.gz"));
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> error; // none: a raw image of these bytes
    };
    const Case cases[] = {
        {"no bytes", "", "The image file is empty"},
        {"one byte of the gzip magic", "\x1f", std::nullopt},
        {"the gzip magic alone", "\x1f\x8b", "The image is cut short"},
        {"gzip of nothing", emptyGzip, "The image is empty"},
        {"gzip cut in its data", image.substr(0, image.size() / 2), "The image is cut short"},
        {"gzip without its trailer", image.substr(0, image.size() - 8), "The image is cut short"},
        {"gzip with data after its end", image + "x", "The image has data after its end"},
        {"gzip with a damaged trailer", image.substr(0, image.size() - 1) + "\x7f",
         "The image is corrupt (length mismatch)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = folder / "picked.img";
        test::writeFile(file, c.bytes);
        std::filesystem::create_directories(cache() / "local");
        // An earlier card.img is planted each time. On refusal it must go, not stand in for the
        // failed image.
        test::writeFile(cache() / "local" / "card.img", "earlier image");
        std::optional<std::string> error;
        std::optional<PreparedImage> prepared;
        try {
            prepared = preparer().prepare(ImageSource::file(file), {});
        } catch (const FlashError& e) {
            EXPECT_EQ(e.kind(), FlashError::Kind::image);
            error = e.payload();
        }
        EXPECT_EQ(error, c.error);
        if (!c.error) {
            ASSERT_TRUE(prepared);
            EXPECT_EQ(*prepared,
                      (PreparedImage{file, c.bytes.size(), sha256sum(file), false, std::nullopt}));
        }
        if (c.error) {
            EXPECT_TRUE(namesIn(cache() / "local").empty())
                << "no card.img, no half unpack, no earlier card.img";
        }
        // Removed after each case so the next starts clean.
        std::filesystem::remove_all(cache() / "local");
    }

    // A missing file fails with system_error, not with a FlashError.
    EXPECT_THROW(preparer().prepare(ImageSource::file(folder / "missing.img.gz"), {}),
                 std::system_error);
}

// The picked image may be the card.img of an earlier preparation; it must be
// read before anything replaces it, and a failure must not lose it.
TEST_F(ImagePreparerTest, ImageThatIsTheCardImageItselfIsReadBeforeItIsReplaced) {
    const std::filesystem::path cardImage = cache() / "local" / "card.img";
    std::filesystem::create_directories(cardImage.parent_path());

    // The gzip is put at the card.img path itself. Afterwards the same path holds the unpacked raw
    // image.
    std::filesystem::copy_file(gz, cardImage);
    EXPECT_EQ(preparer().prepare(ImageSource::file(cardImage), {}),
              (PreparedImage{cardImage, std::filesystem::file_size(raw), sha256sum(raw), true,
                             std::nullopt}));
    EXPECT_EQ(sha256sum(cardImage), sha256sum(raw));

    // The first 100,000 bytes of gz make a cut stream that fails. The picked file must stay as it
    // was.
    const std::string cut = test::readFile(gz).substr(0, 100'000);
    test::writeFile(cardImage, cut);
    EXPECT_THROW(preparer().prepare(ImageSource::file(cardImage), {}), FlashError);
    EXPECT_EQ(test::readFile(cardImage), cut) << "the picked file is kept as it was";
    EXPECT_EQ(namesIn(cardImage.parent_path()), Names{"card.img"});

    // A release whose image file is itself named card.img.
    const PreparedImage prepared =
        preparer().prepare(ImageSource::release(releaseOf(gz, "v1.4.0", "card.img")), {});
    EXPECT_EQ(prepared.url, cache() / "v1.4.0" / "card.img");
    EXPECT_EQ(prepared.sha256, sha256sum(raw));
    EXPECT_EQ(sha256sum(prepared.url), sha256sum(raw));
}

TEST_F(ImagePreparerTest, CancellationLeavesNoCardImage) {
    // More than one 4 MiB chunk of compressed input.
    const std::filesystem::path big = folder / "big.img";
    // Noise does not compress, so 9 MiB of it gives well over 4 MiB of gzip.
    test::writeFile(big, osImage(9 * MiB, 0, 4));
    const std::filesystem::path bigGz = gzip(big, "big.img.gz");
    struct Case {
        const char* name;
        std::function<ImageSource()> source;
        PreparePhase stopAt;
        std::filesystem::path workFolder;
        std::optional<std::string> earlierCardImage;
        Names left;
    };
    const Case cases[] = {
        {"while unpacking",
         [&] { return ImageSource::file(bigGz); },
         PreparePhase::unpacking,
         cache() / "local",
         std::nullopt,
         {}},
        {"while unpacking over an earlier card.img",
         [&] { return ImageSource::file(bigGz); },
         PreparePhase::unpacking,
         cache() / "local",
         "earlier image",
         {}},
        {"while downloading a release unpacked before",
         [&] { return ImageSource::release(releaseOf(bigGz)); },
         PreparePhase::downloading,
         cache() / "v1.4.0",
         "earlier image",
         {"big.img.gz.part"}},
        {"while hashing a raw image",
         [&] { return ImageSource::file(big); },
         PreparePhase::verifying,
         cache() / "local",
         std::nullopt,
         {}},
        {"while downloading",
         [&] { return ImageSource::release(releaseOf(bigGz)); },
         PreparePhase::downloading,
         cache() / "v1.4.0",
         std::nullopt,
         {"big.img.gz.part"}},
        {"while unpacking a release",
         [&] { return ImageSource::release(releaseOf(bigGz)); },
         PreparePhase::unpacking,
         cache() / "v1.4.0",
         std::nullopt,
         {"big.img.gz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cache());
        if (c.earlierCardImage) {
            std::filesystem::create_directories(c.workFolder);
            test::writeFile(c.workFolder / "card.img", *c.earlierCardImage);
        }
        std::stop_source stop;
        reports.clear();
        // Stops on the first report of the chosen phase, and prepare must end with Cancelled.
        onReport = [&](const Report& report) {
            if (report.phase == c.stopAt)
                stop.request_stop();
        };

        EXPECT_THROW(preparer().prepare(c.source(), recorder(), stop.get_token()), Cancelled);

        EXPECT_EQ(namesIn(c.workFolder), c.left);
        // The last report's done is below the full size, which proves the stop came before the
        // end. Raw hashing is measured against big, the other phases against bigGz.
        EXPECT_LT(lastReport().done,
                  std::filesystem::file_size(c.stopAt == PreparePhase::verifying ? big : bigGz))
            << "stopped before the end";
    }
}

// Two launchers (or a launcher that still ends and the next one) share the
// cache: a preparation that finds another one at work waits for it and
// touches nothing of the cache meanwhile.
TEST_F(ImagePreparerTest, APreparationWaitsForTheCacheUntilAnotherHasEnded) {
    const OSImageRelease first = releaseOf(gz, "v1.4.0");
    // Stalling after 1 MiB keeps the first download running until it is cancelled.
    store.addFault("/files/r36s.img.gz", TestStore::Fault::stall(MiB));
    std::stop_source stopFirst;
    std::thread running([&] {
        EXPECT_THROW(preparer().prepare(ImageSource::release(first), {}, stopFirst.get_token()),
                     Cancelled);
    });
    // Waits up to two minutes for the first request, so the second preparation starts while the
    // first holds the cache.
    const bool downloading = test::waitUntil(
        [&] { return !store.requests("/files/r36s.img.gz").empty(); }, std::chrono::minutes(2));
    if (!downloading) {
        stopFirst.request_stop();
        running.join();
        FAIL() << "the first preparation never began its download";
    }

    const OSImageRelease second = releaseOf(raw, "v1.5.0");
    std::stop_source given;
    // The token is already stopped, so the waiting preparation must end with Cancelled. It must
    // leave v1.4.0 in place and send no request.
    given.request_stop();
    EXPECT_THROW(preparer().prepare(ImageSource::release(second), {}, given.get_token()),
                 Cancelled);
    EXPECT_EQ(namesIn(cache()), Names{"v1.4.0"}) << "the other preparation's folder stays";
    EXPECT_TRUE(store.requests("/files/r36s.img").empty());

    // Once the first has ended, the second runs fully and replaces v1.4.0 with its own folder.
    stopFirst.request_stop();
    running.join();
    const PreparedImage prepared = preparer().prepare(ImageSource::release(second), {});
    EXPECT_EQ(prepared.sha256, sha256sum(raw));
    EXPECT_EQ(namesIn(cache()), Names{"v1.5.0"});
}

TEST(ImagePreparer, CacheLiesInTheUsersCachesFolder) {
    // XDG_CACHE_HOME is preferred when set. Without it the cache lies in HOME/.cache, with the
    // same subfolders in both cases.
    EXPECT_EQ(
        ImagePreparer::defaultCache({{"XDG_CACHE_HOME", "/var/cache/u"}, {"HOME", "/home/u"}}),
        "/var/cache/u/io.morvex.launcher/os-images");
    EXPECT_EQ(ImagePreparer::defaultCache({{"HOME", "/home/u"}}),
              "/home/u/.cache/io.morvex.launcher/os-images");
}

} // namespace
} // namespace morvex
