/*
 * Tests Downloader against TestStore, a local file server that can cut connections, end bodies
 * short, stall, trickle, ignore or refuse ranges, and fail with a status. Each download writes to
 * a partial file beside the destination and resumes it with Range requests. On success it checks
 * size and SHA-256, and the verified file replaces the destination. The cases check the file that
 * ends up in place, the Range header of every request, the progress reports, the error raised and
 * whether the partial file is kept. They also cover how retries, pauses, the inactivity timeout
 * and cancellation behave.
 */
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/DownloadError.h"
#include "MorvexCore/Shared/Downloader.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/System/Error.h"
#include "MorvexCore/System/Text.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestStore.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace morvex;
using morvex::test::readFile;
using morvex::test::TemporaryFolder;
using morvex::test::TestStore;
using morvex::test::writeFile;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Deterministic filler: a linear congruential sequence started from seed, keeping the top byte of
// each state, so different seeds give different files of any size without storing them.
std::string patternBytes(std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// One progress callback: bytes received so far, including bytes kept from an earlier partial file,
// and the expected total, which is empty when no size was given.
struct Report {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    friend bool operator==(const Report&, const Report&) = default;
};

class DownloaderTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    TestStore store;
    HttpSession session;
    // The first setting is the inactivity timeout and the second the pause after a transport
    // failure, short here so retries run quickly.
    Downloader downloader{session, {std::chrono::seconds(60), std::chrono::milliseconds(10)}};
    std::vector<Report> reports;
    // Three folders deep under the temporary folder; tests that seed a partial file or destination
    // create the parents first, while the others leave that to the downloader.
    std::filesystem::path destination = folder / "store" / "download" / "package.mvx";
    std::filesystem::path partial = Downloader::partialPath(destination);

    // Forwards to the fixture's downloader, recording every progress callback in reports; the
    // default limit of 4 GiB is far above every file served here.
    void download(const std::string& url, std::optional<std::uint64_t> size,
                  const std::optional<std::string>& sha256, std::stop_token stop = {},
                  std::uint64_t limit = 4 * 1024 * MiB) {
        downloader.download(
            url, destination, size, sha256, limit,
            [this](std::uint64_t received, std::optional<std::uint64_t> total) {
                reports.push_back({received, total});
            },
            stop);
    }

    // One entry per request to path, in order, holding its Range header, or nothing when it had
    // none.
    std::vector<std::optional<std::string>> rangesAsked(const std::string& path) const {
        std::vector<std::optional<std::string>> ranges;
        for (const auto& request : store.requests(path))
            ranges.push_back(request.header("Range"));
        return ranges;
    }
};

// Maps the resume offset to the expected header: offset 0 means a plain request with no Range, and
// 700 gives "bytes=700-".
std::optional<std::string> range(std::uint64_t offset) {
    if (offset == 0)
        return std::nullopt;
    return "bytes=" + std::to_string(offset) + "-";
}

} // namespace

TEST_F(DownloaderTest, DownloadsVerifiesAndReplacesTheDestination) {
    const std::string bytes = patternBytes(2 * MiB + 4321);
    const std::string url = store.addFile("p.mvx", bytes);
    createDirectoryWithIntermediates(destination.parent_path());
    writeFile(destination, "an older file");

    download(url, bytes.size(), sha256Hex(bytes));
    EXPECT_TRUE(readFile(destination) == bytes);
    EXPECT_FALSE(std::filesystem::exists(partial));
    ASSERT_FALSE(reports.empty());
    // Progress comes per 1 MiB written, so for 2 MiB + 4321 bytes the first report is at 1 MiB and
    // the last at the full size.
    EXPECT_EQ(reports.front(), (Report{MiB, bytes.size()}));
    EXPECT_EQ(reports.back(), (Report{bytes.size(), bytes.size()}));
}

TEST_F(DownloaderTest, BodyCutAtAnyOffsetResumesIntoTheRightFile) {
    const std::string bytes = patternBytes(3 * MiB + 123);
    const std::uint64_t size = bytes.size();
    struct Case {
        const char* name;
        TestStore::Fault fault;
        std::uint64_t resumedFrom; // what the partial file kept
    };
    // A dropped connection loses the unwritten rest of the 1 MiB buffer; a
    // body that ends cleanly keeps everything.
    const Case cases[] = {
        {"dropped at 0", TestStore::Fault::cut(0), 0},
        {"dropped at 1", TestStore::Fault::cut(1), 0},
        {"dropped just before 1 MiB", TestStore::Fault::cut(MiB - 1), 0},
        {"dropped at 1 MiB", TestStore::Fault::cut(MiB), MiB},
        {"dropped just after 1 MiB", TestStore::Fault::cut(MiB + 1), MiB},
        {"dropped inside the third MiB", TestStore::Fault::cut(2 * MiB + 777), 2 * MiB},
        {"dropped one byte short", TestStore::Fault::cut(size - 1), 3 * MiB},
        {"short at 1", TestStore::Fault::shortBody(1), 1},
        {"short at 1 MiB + 1", TestStore::Fault::shortBody(MiB + 1), MiB + 1},
        {"short one byte before the end", TestStore::Fault::shortBody(size - 1), size - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the destination makes each case download again rather than return early on an
        // already verified file.
        std::filesystem::remove(destination);
        store.clearRequests();
        const std::string url = store.addFile("cut.mvx", bytes);
        store.addFault("/files/cut.mvx", c.fault);

        download(url, size, sha256Hex(bytes));
        EXPECT_TRUE(readFile(destination) == bytes);
        // Every case takes exactly two requests: the faulty one from the start, then a resume from
        // the kept offset; for example, a cut at 2 MiB + 777 keeps 2 MiB and asks for
        // bytes=2097152-.
        EXPECT_EQ(rangesAsked("/files/cut.mvx"),
                  (std::vector<std::optional<std::string>>{std::nullopt, range(c.resumedFrom)}));
    }
}

TEST_F(DownloaderTest, PartialFileFromAnEarlierRunIsResumed) {
    const std::string bytes = patternBytes(MiB + 500);
    const std::string url = store.addFile("p.mvx", bytes);
    createDirectoryWithIntermediates(destination.parent_path());
    writeFile(partial, bytes.substr(0, 700));

    // The 700 kept bytes are sent as bytes=700-, and the body is appended to them.
    download(url, bytes.size(), sha256Hex(bytes));
    EXPECT_TRUE(readFile(destination) == bytes);
    EXPECT_EQ(rangesAsked("/files/p.mvx"), (std::vector<std::optional<std::string>>{range(700)}));
    // Under 1 MiB arrived: one report, at the end, counting the kept bytes.
    EXPECT_EQ(reports, (std::vector<Report>{{bytes.size(), bytes.size()}}));
}

TEST_F(DownloaderTest, WholeAnswerToARangeRequestRestartsFromTheStart) {
    const std::string bytes = patternBytes(2 * MiB + 9);
    const std::string url = store.addFile("p.mvx", bytes);
    createDirectoryWithIntermediates(destination.parent_path());
    writeFile(partial, std::string(1500, 'g')); // not even a prefix of the file
    store.addFault("/files/p.mvx", TestStore::Fault::ignoreRange());

    download(url, bytes.size(), sha256Hex(bytes));
    EXPECT_TRUE(readFile(destination) == bytes);
    // The server answers the range request with the whole file, so the downloader discards the
    // 1500 kept bytes and writes from zero without a second request; the first report at 1 MiB
    // shows the count restarted.
    EXPECT_EQ(rangesAsked("/files/p.mvx"), (std::vector<std::optional<std::string>>{range(1500)}));
    EXPECT_EQ(reports.front().received, MiB);
}

TEST_F(DownloaderTest, RefusedRangeDropsThePartialFileAndStartsAgain) {
    const std::string bytes = patternBytes(300000);
    const std::string url = store.addFile("p.mvx", bytes);
    createDirectoryWithIntermediates(destination.parent_path());
    writeFile(partial, std::string(1000, 's'));
    store.addFault("/files/p.mvx", TestStore::Fault::fail(416));

    download(url, bytes.size(), sha256Hex(bytes));
    EXPECT_TRUE(readFile(destination) == bytes);
    // Status 416 to bytes=1000- deletes the partial file, and the next try asks for the whole
    // file.
    EXPECT_EQ(rangesAsked("/files/p.mvx"),
              (std::vector<std::optional<std::string>>{range(1000), std::nullopt}));
}

TEST_F(DownloaderTest, PartialFileLargerThanExpectedIsDropped) {
    const std::string bytes = patternBytes(5000);
    const std::string url = store.addFile("p.mvx", bytes);
    createDirectoryWithIntermediates(destination.parent_path());
    writeFile(partial, std::string(6000, 'x'));

    download(url, bytes.size(), sha256Hex(bytes));
    EXPECT_TRUE(readFile(destination) == bytes);
    // The 6000 kept bytes exceed the expected 5000, so the partial file is deleted and the only
    // request is a plain one.
    EXPECT_EQ(rangesAsked("/files/p.mvx"), (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(DownloaderTest, CompletePartialFileOrVerifiedDestinationNeedsNoRequest) {
    const std::string bytes = patternBytes(4096);
    const std::string url = store.addFile("p.mvx", bytes);
    createDirectoryWithIntermediates(destination.parent_path());

    writeFile(partial, bytes);
    // A partial file already at the expected size is verified and moved into place without a
    // request.
    download(url, bytes.size(), sha256Hex(bytes));
    EXPECT_TRUE(readFile(destination) == bytes);
    EXPECT_FALSE(std::filesystem::exists(partial));

    // Already in place with the expected digest: returns at once, leaving a
    // stray partial file alone.
    writeFile(partial, "stray");
    download(url, bytes.size(), sha256Hex(bytes));
    EXPECT_EQ(readFile(partial), "stray");
    // requests() is not cleared between the two calls, so neither call made a request, and neither
    // made a progress report.
    EXPECT_TRUE(store.requests().empty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(DownloaderTest, FailuresWithTheirErrorsAndWhatIsLeftBehind) {
    const std::string bytes = patternBytes(MiB + 10);
    struct Case {
        const char* name;
        std::string served;
        std::optional<std::uint64_t> expectedSize;
        std::optional<std::string> sha256;
        std::optional<TestStore::Fault> fault;
        int faultTimes;
        DownloadError error;
        bool partialLeft;
    };
    // An upper-case copy of the right digest still counts as a mismatch, so the digest comparison
    // is case-sensitive. A body longer than expected stops with tooLarge but keeps the partial
    // file, and five short bodies or five cut connections use up every try and keep what arrived.
    // HTTP failures leave nothing, and a 206 or a 416 to a request without Range is an error too.
    const Case cases[] = {
        {"digest differs",
         bytes,
         bytes.size(),
         sha256Hex("something else"),
         {},
         0,
         DownloadError::checksumMismatch(),
         false},
        {"digest in upper case",
         bytes,
         bytes.size(),
         text::toUpper(sha256Hex(bytes)),
         {},
         0,
         DownloadError::checksumMismatch(),
         false},
        {"body longer than expected",
         bytes + "extra",
         bytes.size(),
         sha256Hex(bytes),
         {},
         0,
         DownloadError::tooLarge(),
         true},
        {"five bodies cut short", bytes, bytes.size(), sha256Hex(bytes),
         TestStore::Fault::shortBody(100), 5, DownloadError::sizeMismatch(), true},
        {"five dropped connections", bytes, bytes.size(), sha256Hex(bytes),
         TestStore::Fault::cut(100), 5, DownloadError::offline(), true},
        {"not found", bytes, bytes.size(), sha256Hex(bytes), TestStore::Fault::fail(404), 1,
         DownloadError::http(404), false},
        {"server error", bytes, bytes.size(), sha256Hex(bytes), TestStore::Fault::fail(503), 1,
         DownloadError::http(503), false},
        {"partial content to a plain request", bytes, bytes.size(), sha256Hex(bytes),
         TestStore::Fault::fail(206), 1, DownloadError::http(206), false},
        {"range refused without a range", bytes, bytes.size(), sha256Hex(bytes),
         TestStore::Fault::fail(416), 1, DownloadError::http(416), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the partial file needs removing here; the destination is already gone because each
        // case ends by removing it.
        std::filesystem::remove(partial);
        store.clearRequests();
        const std::string url = store.addFile("f.mvx", c.served);
        if (c.fault)
            store.addFault("/files/f.mvx", *c.fault, c.faultTimes);
        try {
            download(url, c.expectedSize, c.sha256);
            ADD_FAILURE() << "no error";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error, c.error) << error.what();
        }
        EXPECT_FALSE(std::filesystem::exists(destination));
        EXPECT_EQ(std::filesystem::exists(partial), c.partialLeft);
        if (c.fault) {
            // With a fault, the request count equals its repetitions: one for a status failure,
            // and five for the tries that all failed.
            EXPECT_EQ(store.requests().size(), static_cast<std::size_t>(c.faultTimes));
        }

        // Whatever was left, the next call ends with the right file.
        store.addFile("f.mvx", bytes);
        // With the right bytes served again, the next call must finish from whatever the failure
        // left, by resuming or discarding the partial file.
        download(url, bytes.size(), sha256Hex(bytes));
        EXPECT_TRUE(readFile(destination) == bytes);
        std::filesystem::remove(destination);
    }
}

TEST_F(DownloaderTest, FourTransportFailuresAreRetried) {
    const std::string bytes = patternBytes(2 * MiB + 1);
    const std::string url = store.addFile("p.mvx", bytes);
    store.addFault("/files/p.mvx", TestStore::Fault::cut(MiB + 5));
    // The first cut at 1 MiB + 5 keeps one MiB; the next three cut each resumed body 10 bytes in,
    // before a buffer is written, so every retry asks again from 1 MiB and the fifth request
    // succeeds.
    store.addFault("/files/p.mvx", TestStore::Fault::cut(10), 3);
    download(url, bytes.size(), sha256Hex(bytes));
    EXPECT_TRUE(readFile(destination) == bytes);
    // Each try kept the first MiB and asked for the rest.
    EXPECT_EQ(rangesAsked("/files/p.mvx"),
              (std::vector<std::optional<std::string>>{std::nullopt, range(MiB), range(MiB),
                                                       range(MiB), range(MiB)}));
}

TEST_F(DownloaderTest, WithoutExpectedSizeNothingIsResumedAndTheLimitHolds) {
    const std::string bytes = patternBytes(3 * MiB);
    const std::string url = store.addFile("p.mvx", bytes);
    createDirectoryWithIntermediates(destination.parent_path());
    writeFile(partial, bytes.substr(0, 1000));

    // Without an expected size, a kept partial file is not trusted, so its 1000 bytes are ignored,
    // the request has no Range, and reports carry no total.
    download(url, std::nullopt, std::nullopt);
    EXPECT_TRUE(readFile(destination) == bytes);
    EXPECT_EQ(rangesAsked("/files/p.mvx"), (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(reports.back(), (Report{bytes.size(), std::nullopt}));

    std::filesystem::remove(destination);
    EXPECT_THROW(download(url, std::nullopt, std::nullopt, {}, 2 * MiB), DownloadError);
    EXPECT_FALSE(std::filesystem::exists(destination));
    // Stopped at the first chunk past the limit.
    EXPECT_EQ(std::filesystem::file_size(partial), 3 * MiB);
    // One byte over the limit is enough to fail.
    EXPECT_THROW(download(url, std::nullopt, std::nullopt, {}, bytes.size() - 1), DownloadError);
}

TEST_F(DownloaderTest, InactivityTimeoutEndsAStallButNotASlowSteadyTransfer) {
    // The timeout is short for a test yet leaves a busy machine room for a
    // pause between two pieces of the trickle below.
    Downloader impatient{session, {std::chrono::seconds(3), std::chrono::milliseconds(10)}};
    const std::string bytes = patternBytes(MiB + 3000);
    const std::string url = store.addFile("p.mvx", bytes);

    // A stall after the first MiB: the try times out and the next resumes.
    store.addFault("/files/p.mvx", TestStore::Fault::stall(MiB + 100));
    // The stalled try keeps the first MiB written before the stall at 1 MiB + 100, so the retry
    // asks for bytes=1048576-.
    impatient.download(url, destination, bytes.size(), sha256Hex(bytes), 0, {});
    EXPECT_TRUE(readFile(destination) == bytes);
    EXPECT_EQ(rangesAsked("/files/p.mvx"),
              (std::vector<std::optional<std::string>>{std::nullopt, range(MiB)}));

    // About six seconds of trickling with a three second timeout: one try.
    std::filesystem::remove(destination);
    store.clearRequests();
    const std::string small = patternBytes(96000, 2);
    const std::string smallURL = store.addFile("s.mvx", small);
    // 96000 bytes in 2000-byte pieces every 125 ms is 48 pieces over about six seconds; since no
    // gap comes near three seconds, the single try finishes.
    store.addFault("/files/s.mvx", TestStore::Fault::slow(2000, std::chrono::milliseconds(125)));
    impatient.download(smallURL, destination, small.size(), sha256Hex(small), 0, {});
    EXPECT_TRUE(readFile(destination) == small);
    EXPECT_EQ(store.requests().size(), 1u);
}

TEST_F(DownloaderTest, CancellationIsReportedAsCancellationOnEveryTry) {
    const std::string bytes = patternBytes(2 * MiB);
    const std::string url = store.addFile("p.mvx", bytes);
    struct Case {
        const char* name;
        int failuresBefore; // dropped connections before the stalled try
    };
    // The last case is the fifth and last try: still a cancellation, not offline.
    const Case cases[] = {{"first try", 0}, {"third try", 2}, {"last try", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(partial);
        store.clearRequests();
        if (c.failuresBefore > 0)
            store.addFault("/files/p.mvx", TestStore::Fault::cut(10), c.failuresBefore);
        // Earlier tries are cut 10 bytes in and keep nothing; the stalled try writes exactly one
        // MiB and then hangs until cancelled.
        store.addFault("/files/p.mvx", TestStore::Fault::stall(MiB + 1));

        std::stop_source stop;
        // Cancels once the stalled try has written its first MiB, however
        // long a loaded machine takes to get there.
        std::thread canceller([&] {
            const auto keptFirstMiB = [&] {
                std::error_code error;
                // Waits for the stalled request itself and its full first MiB, so the stop always
                // lands during the stall.
                return store.requests().size() == static_cast<std::size_t>(c.failuresBefore + 1) &&
                       std::filesystem::file_size(partial, error) == MiB && !error;
            };
            // The deadline only keeps a broken downloader from hanging the test.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!keptFirstMiB() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stop.request_stop();
        });
        EXPECT_THROW(download(url, bytes.size(), sha256Hex(bytes), stop.get_token()), Cancelled);
        canceller.join();
        // No try starts after the stop, whichever try was cancelled.
        EXPECT_EQ(store.requests().size(), static_cast<std::size_t>(c.failuresBefore + 1));
        // What arrived stays for the next call.
        EXPECT_EQ(std::filesystem::file_size(partial), MiB);
    }
}

TEST_F(DownloaderTest, CancellationDuringThePauseEndsTheCall) {
    // With a 30 second pause after the cut at 10 bytes, the call can only throw in reasonable time
    // by waking from the pause when the stop arrives.
    Downloader patient{session, {std::chrono::seconds(60), std::chrono::seconds(30)}};
    const std::string bytes = patternBytes(1000);
    const std::string url = store.addFile("p.mvx", bytes);
    store.addFault("/files/p.mvx", TestStore::Fault::cut(10));
    std::stop_source stop;
    std::thread canceller([&] {
        while (store.requests().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The delay lets the failed first try end, so the stop lands during the pause rather than
        // during the request.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    EXPECT_THROW(
        patient.download(url, destination, bytes.size(), std::nullopt, 0, {}, stop.get_token()),
        Cancelled);
    canceller.join();
    // One request: the cancelled pause starts no second try.
    EXPECT_EQ(store.requests().size(), 1u);
}

TEST_F(DownloaderTest, NoPauseAfterABodyThatEndsShortOrARefusedRange) {
    // With an hour's pause after transport failures, these calls can only
    // end if the tries that were merely incomplete go on at once.
    Downloader patient{session, {std::chrono::seconds(60), std::chrono::hours(1)}};
    const std::string bytes = patternBytes(5000);
    struct Case {
        const char* name;
        std::string stale; // left in the partial file beforehand
        std::optional<TestStore::Fault> fault;
        int faultTimes;
        std::size_t requests;
    };
    // Four short bodies plus the successful try make five requests; the refused range on 3000
    // stale bytes is followed by one plain request, two in all.
    const Case cases[] = {
        {"four bodies that end short", "", TestStore::Fault::shortBody(1000), 4, 5},
        {"refused range", std::string(3000, 's'), TestStore::Fault::fail(416), 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(destination);
        store.clearRequests();
        const std::string url = store.addFile("p.mvx", bytes);
        createDirectoryWithIntermediates(destination.parent_path());
        if (!c.stale.empty())
            writeFile(partial, c.stale);
        if (c.fault)
            store.addFault("/files/p.mvx", *c.fault, c.faultTimes);

        // Ends a pausing downloader with a cancellation rather than a hung test.
        std::stop_source watchdog;
        // Waits up to 120 seconds on a predicate that never holds, so it wakes only at the
        // deadline or when timer.request_stop ends the wait; only the deadline raises the
        // watchdog.
        std::jthread timer([&](std::stop_token finished) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            wake.wait_for(lock, finished, std::chrono::seconds(120), [] { return false; });
            if (!finished.stop_requested())
                watchdog.request_stop();
        });
        // A watchdog stop makes the call throw Cancelled, which fails EXPECT_NO_THROW instead of
        // hanging for the hour.
        EXPECT_NO_THROW(patient.download(url, destination, bytes.size(), sha256Hex(bytes), 0, {},
                                         watchdog.get_token()));
        // Ends the wait early; the jthread joins when it goes out of scope at the end of the
        // iteration.
        timer.request_stop();
        EXPECT_TRUE(readFile(destination) == bytes);
        EXPECT_EQ(store.requests().size(), c.requests);
    }
}

TEST(DownloadError, Texts) {
    EXPECT_STREQ(DownloadError::http(503).what(), "The download failed (HTTP 503)");
    EXPECT_STREQ(DownloadError::sizeMismatch().what(),
                 "The download did not match its size; try again");
    EXPECT_STREQ(DownloadError::checksumMismatch().what(),
                 "The download is damaged (SHA-256 mismatch); try again");
    EXPECT_STREQ(DownloadError::tooLarge().what(), "The download is larger than expected");
    EXPECT_STREQ(DownloadError::offline().what(),
                 "The download stopped; check the connection and try again");
    // Equality compares the HTTP status, not only the kind of error.
    EXPECT_NE(DownloadError::http(503), DownloadError::http(500));
}
