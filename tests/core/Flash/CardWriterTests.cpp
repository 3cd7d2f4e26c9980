/*
 * Tests CardWriter, which copies a PreparedImage onto a card descriptor, zero-pads the last block,
 * flushes, then reads the image range back and compares it, reporting progress in a writing phase
 * and then a verifying phase at each 4 MiB chunk and at the end. The cards are plain files
 * prefilled with 0xEE, the special devices /dev/full and /dev/zero, or loop devices when the tests
 * run as root. FaultyIO hands the writer an I/O layer that injects interrupted, partial, empty,
 * refused, failing and corrupting transfers at chosen offsets and records which offsets each
 * operation touched. Failures arrive as a FlashError whose kind and text name the byte concerned.
 * The tests also cover cancellation, the block-size and capacity checks made before writing, and
 * images that change on disk before or during the write.
 */
#include "MorvexCore/Flash/CardWriter.h"
#include "MorvexCore/Flash/FlashError.h"
#include "tests/core/Flash/FlashFixtures.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <optional>
#include <system_error>
#include <tuple>
#include <vector>

namespace morvex {
namespace {

using test::FaultyIO;
using test::TemporaryFolder;

// 1 << 20 is 1048576 and fits in int before it is widened.
constexpr std::uint64_t MiB = 1 << 20;

using Report = std::tuple<WritePhase, std::uint64_t, std::uint64_t>;

// Each test gets its own temporary folder; every CardWriter is given the caches path under it.
class CardWriterTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // folder is declared before snapshots, and members are initialized in declaration order, so
    // folder exists when this path is built from it.
    std::filesystem::path snapshots = folder / "caches";

    // A card file filled with 0xEE so that every written byte shows.
    std::filesystem::path makeCard(std::uint64_t size) {
        // Every call reuses the same path, so in the case loops each makeCard overwrites the last
        // card with fresh 0xEE bytes.
        std::filesystem::path card = folder / "card";
        test::writeFile(card, std::string(size, '\xEE'));
        return card;
    }

    // Opens the card read-write, passes the card file's size as the capacity, and sends each
    // progress report to the optional list and then to the optional extra callback, which tests
    // use to act at a given report.
    void write(CardWriter& writer, const PreparedImage& image, const std::filesystem::path& card,
               std::int64_t blockSize, std::vector<Report>* reports = nullptr,
               const WriteProgress& also = {}) {
        FileHandle handle = test::openReadWrite(card);
        writer.write(image, handle.fd(), blockSize, std::filesystem::file_size(card), false,
                     [&](WritePhase phase, std::uint64_t done, std::uint64_t total) {
                         if (reports)
                             reports->emplace_back(phase, done, total);
                         if (also)
                             also(phase, done, total);
                     });
    }
};

// Returns the FlashError that call throws. If nothing is thrown, it records a non-fatal failure
// and returns a placeholder so the caller's checks still run. Exceptions of any other type
// propagate.
template <typename Call> FlashError flashErrorFrom(Call call) {
    try {
        call();
    } catch (const FlashError& error) {
        return error;
    }
    ADD_FAILURE() << "no FlashError was thrown";
    return FlashError::write("none");
}

TEST_F(CardWriterTest, WritesPadsAndVerifiesAnImageThatEndsInsideABlock) {
    const std::string bytes = test::noiseBytes(10 * MiB + 1000, 1);
    PreparedImage image = test::writeImage(folder / "image", bytes);
    std::filesystem::path card = makeCard(12 * MiB);

    FileHandle handle = test::openReadWrite(card);
    // The writer may change how it transfers data, but the descriptor's file status flags must be
    // the same afterwards.
    const int flagsBefore = ::fcntl(handle.fd(), F_GETFL);
    std::vector<Report> reports;
    CardWriter writer(snapshots);
    writer.write(image, handle.fd(), 512, 12 * MiB, false,
                 [&](WritePhase phase, std::uint64_t done, std::uint64_t total) {
                     reports.emplace_back(phase, done, total);
                 });
    EXPECT_EQ(::fcntl(handle.fd(), F_GETFL), flagsBefore) << "the caller's descriptor flags";

    std::string written = test::readFile(card);
    EXPECT_TRUE(written.compare(0, bytes.size(), bytes) == 0);
    // Rounds up to the block size: 10485760 + 1000 = 10486760 bytes becomes 20482 blocks of 512 =
    // 10486784, so 24 zero bytes follow the image.
    const std::size_t padded = (bytes.size() + 511) / 512 * 512;
    EXPECT_EQ(written.substr(bytes.size(), padded - bytes.size()),
              std::string(padded - bytes.size(), '\0'));
    // Past the padded end the card still holds 0xEE, so nothing after the last block was touched.
    EXPECT_EQ(written.substr(padded), std::string(written.size() - padded, '\xEE'));

    const std::uint64_t total = bytes.size();
    // Reports come at each 4 MiB boundary and once at the end, and total is the image size, not
    // the padded size; verifying repeats the same pattern.
    const std::vector<Report> expected = {
        {WritePhase::writing, 4 * MiB, total},   {WritePhase::writing, 8 * MiB, total},
        {WritePhase::writing, total, total},     {WritePhase::verifying, 4 * MiB, total},
        {WritePhase::verifying, 8 * MiB, total}, {WritePhase::verifying, total, total},
    };
    EXPECT_EQ(reports, expected);
}

TEST_F(CardWriterTest, ChecksBlockSizeAndCapacityBeforeWriting) {
    struct Case {
        std::int64_t blockSize;
        std::uint64_t cardSize;
        std::optional<std::string> error;
    };
    // 512 and 4096 pass, while 0, negative, 3000 and 8 MiB are rejected. Capacity is checked
    // against the padded size: 1000 bytes at 4096 needs 4096 bytes, so a 4095-byte card fails.
    const Case cases[] = {
        {512, 4096, std::nullopt},
        {4096, 4096, std::nullopt}, // 1000 bytes padded to one 4096-byte block
        {4096, 4095, "The card is smaller than the image"},
        {0, 4096, "The card reports an unusual sector size (0)"},
        {-512, 4096, "The card reports an unusual sector size (-512)"},
        {3000, 4096, "The card reports an unusual sector size (3000)"},
        {8388608, 4096, "The card reports an unusual sector size (8388608)"},
    };
    PreparedImage image = test::writeImage(folder / "image", test::noiseBytes(1000, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockSize);
        std::filesystem::path card = makeCard(c.cardSize);
        CardWriter writer(snapshots);
        if (!c.error) {
            write(writer, image, card, c.blockSize);
            // Only the first 1000 bytes match the image; the rest of the block is padding.
            EXPECT_EQ(test::readFile(card).substr(0, 1000), test::readFile(image.url));
            continue;
        }
        FlashError error = flashErrorFrom([&] { write(writer, image, card, c.blockSize); });
        EXPECT_EQ(error.kind(), FlashError::Kind::write);
        EXPECT_EQ(error.what(), *c.error);
        // Both checks fail before any byte is written, so the card keeps its 0xEE fill.
        EXPECT_EQ(test::readFile(card), std::string(c.cardSize, '\xEE'));
    }
}

TEST_F(CardWriterTest, RefusesAnImageThatChangedAfterItWasChecked) {
    std::filesystem::path card = makeCard(8 * MiB);
    const std::string bytes = test::noiseBytes(5 * MiB, 3);

    // Shrunk: nothing is written.
    PreparedImage image = test::writeImage(folder / "image", bytes);
    // The file is made one byte shorter than its record, so the size check fails before writing
    // starts.
    test::writeFile(image.url, bytes.substr(0, bytes.size() - 1));
    CardWriter shrunkWriter(snapshots);
    FlashError shrunk = flashErrorFrom([&] { write(shrunkWriter, image, card, 512); });
    EXPECT_EQ(shrunk.kind(), FlashError::Kind::image);
    EXPECT_STREQ(shrunk.what(), "The image file changed since it was checked; nothing was written");
    EXPECT_EQ(test::readFile(card), std::string(8 * MiB, '\xEE'));

    // Same size, other bytes: found by the digest of what was written.
    image = test::writeImage(folder / "image", bytes);
    // Same size, other bytes: the size check passes, and only the digest of the written data
    // differs, so the error kind is verify rather than image.
    test::writeFile(image.url, test::noiseBytes(5 * MiB, 4));
    CardWriter replacedWriter(snapshots);
    FlashError replaced = flashErrorFrom([&] { write(replacedWriter, image, card, 512); });
    EXPECT_EQ(replaced.kind(), FlashError::Kind::verify);
    EXPECT_STREQ(replaced.what(), "The image file changed while it was written; the card is "
                                  "incomplete. Write it again.");
}

// The image is cut to 6 MiB at the 4 MiB report of each phase, so the next 4 MiB chunk finds only
// 2 MiB. No report may follow the one where the cut happened.
TEST_F(CardWriterTest, AnImageThatShrinksWhileItIsWrittenEndsEarly) {
    const std::string bytes = test::noiseBytes(10 * MiB, 13);
    for (WritePhase phase : {WritePhase::writing, WritePhase::verifying}) {
        SCOPED_TRACE(phase == WritePhase::writing ? "writing" : "verifying");
        PreparedImage image = test::writeImage(folder / "image", bytes);
        std::filesystem::path card = makeCard(12 * MiB);
        CardWriter writer(snapshots);
        std::vector<Report> reports;
        FlashError error = flashErrorFrom([&] {
            write(writer, image, card, 512, &reports,
                  [&](WritePhase at, std::uint64_t done, std::uint64_t) {
                      if (at == phase && done == 4 * MiB)
                          std::filesystem::resize_file(image.url, 6 * MiB);
                  });
        });
        EXPECT_EQ(error.kind(), FlashError::Kind::image);
        EXPECT_STREQ(error.what(), "The image ended early");
        EXPECT_EQ(reports.back(), Report(phase, 4 * MiB, 10 * MiB));
    }
}

TEST_F(CardWriterTest, AnImageThatCannotBeOpenedFailsWithTheSystemsError) {
    // An empty record passes the size check with a missing file.
    PreparedImage image{folder / "missing", 0, sha256Hex(""), false, std::nullopt};
    std::filesystem::path card = makeCard(4096);
    CardWriter writer(snapshots);
    try {
        write(writer, image, card, 512);
        ADD_FAILURE() << "the write went ahead";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    EXPECT_EQ(test::readFile(card), std::string(4096, '\xEE'));
}

TEST_F(CardWriterTest, AnEmptyImageWritesNothingAndReportsNothing) {
    PreparedImage image = test::writeImage(folder / "image", "");
    // Even an empty image gets a digest in its record.
    EXPECT_EQ(image.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::filesystem::path card = makeCard(4096);
    std::vector<Report> reports;
    CardWriter writer(snapshots);
    write(writer, image, card, 512, &reports);
    // An empty image gives no progress report at all, not even a final one at 0 of 0.
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(test::readFile(card), std::string(4096, '\xEE'));
}

TEST_F(CardWriterTest, CancelStopsAtTheNextChunk) {
    PreparedImage image = test::writeImage(folder / "image", test::noiseBytes(12 * MiB, 5));
    struct Case {
        const char* name;
        std::optional<Report> cancelAt; // none: before the write starts
        // lastWrite and lastRead are card offsets that FaultyIO must report as never reached by
        // that operation.
        std::uint64_t lastWrite;        // card offsets that must never be reached
        std::optional<std::uint64_t> lastRead;
    };
    const Case cases[] = {
        {"before", std::nullopt, 0, std::nullopt},
        {"writing", Report{WritePhase::writing, 4 * MiB, 12 * MiB}, 4 * MiB, std::nullopt},
        {"verifying", Report{WritePhase::verifying, 4 * MiB, 12 * MiB}, 12 * MiB, 4 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path card = makeCard(12 * MiB);
        FaultyIO faulty;
        // FaultyIO with no rules only passes transfers through and records the offsets they
        // touched.
        CardWriter writer(snapshots, faulty.io());
        // A cancel made before write starts must still stop it, so write does not clear the
        // cancel.
        if (!c.cancelAt)
            writer.cancel();
        std::vector<Report> reports;
        FlashError error = flashErrorFrom([&] {
            write(writer, image, card, 512, &reports,
                  [&](WritePhase phase, std::uint64_t done, std::uint64_t total) {
                      if (c.cancelAt && Report{phase, done, total} == *c.cancelAt) {
                          writer.cancel();
                          writer.cancel(); // twice is harmless
                      }
                  });
        });
        EXPECT_EQ(error.kind(), FlashError::Kind::cancelled);
        EXPECT_STREQ(error.what(), "Cancelled");
        EXPECT_FALSE(faulty.touched(FaultyIO::Op::write, c.lastWrite));
        if (c.lastRead) {
            EXPECT_FALSE(faulty.touched(FaultyIO::Op::read, *c.lastRead));
        }
        if (c.cancelAt) {
            // The last report is the one where cancel was called: no progress follows a cancel.
            EXPECT_EQ(reports.back(), *c.cancelAt);
        } else {
            EXPECT_EQ(test::readFile(card), std::string(12 * MiB, '\xEE'));
        }
    }
}

TEST_F(CardWriterTest, CardFaultsPartWayBecomeWriteErrorsNamingTheByte) {
    using Op = FaultyIO::Op;
    using Fault = FaultyIO::Fault;
    struct Case {
        const char* name;
        std::vector<FaultyIO::Rule> rules;
        std::optional<std::string> error; // none: the write must succeed
        FlashError::Kind kind = FlashError::Kind::write;
    };
    // Each rule names an operation, the card offset where it applies and a fault; a partial
    // transfer stops after the given byte count.
    const Case cases[] = {
        {"interrupted calls are repeated",
         {{Op::write, 0, Fault::interrupted, 0, 2},
          {Op::read, 4 * MiB, Fault::interrupted, 0, 2},
          {Op::sync, 0, Fault::interrupted}},
         std::nullopt},
        {"partial uncached transfers are continued",
         {{Op::write, 0, Fault::partial, 2 * MiB}, {Op::read, 4 * MiB, Fault::partial, 512}},
         std::nullopt},
        // A refused uncached transfer switches to the cache, where a device
        // may also stop at any byte.
        {"partial cached transfers are continued",
         {{Op::write, 0, Fault::invalid},
          {Op::write, 4 * MiB, Fault::partial, 1000},
          {Op::read, 8 * MiB, Fault::partial, 777}},
         std::nullopt},
        {"an odd device that refuses uncached transfers",
         {{Op::write, 0, Fault::invalid}},
         std::nullopt},
        {"a write of nothing",
         {{Op::write, 4 * MiB, Fault::zero}},
         "The card ended at byte 4194304"},
        {"a read of nothing", {{Op::read, 8 * MiB, Fault::zero}}, "The card ended at byte 8388608"},
        {"an I/O error after a partial write",
         {{Op::write, 0, Fault::invalid},
          {Op::write, 4 * MiB, Fault::partial, 1000},
          {Op::write, 4 * MiB + 1000, Fault::ioError}},
         "The card stopped at byte 4195304 (Input/output error); write it again before using it"},
        {"an I/O error reading back",
         {{Op::read, 8 * MiB, Fault::ioError}},
         "The card stopped at byte 8388608 (Input/output error); write it again before using it"},
        {"a flush that fails",
         {{Op::sync, 0, Fault::ioError}},
         "The card did not finish writing (Input/output error)"},
        // The damaged byte lies 1024 bytes into the third chunk: the text names the chunk.
        {"a byte read back differently inside a chunk",
         {{Op::read, 8 * MiB, Fault::partial, 1024}, {Op::read, 8 * MiB + 1024, Fault::corrupt}},
         "The card returned different data at byte 8388608; it may be failing. Try another card.",
         FlashError::Kind::verify},
    };
    // 10 MiB + 1000 bytes, so the last chunk ends inside a block and needs padding.
    const std::string bytes = test::noiseBytes(10 * MiB + 1000, 6);
    PreparedImage image = test::writeImage(folder / "image", bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path card = makeCard(12 * MiB);
        FaultyIO faulty;
        faulty.rules = c.rules;
        CardWriter writer(snapshots, faulty.io());
        if (!c.error) {
            write(writer, image, card, 512);
            EXPECT_TRUE(test::readFile(card).compare(0, bytes.size(), bytes) == 0);
        } else {
            FlashError error = flashErrorFrom([&] { write(writer, image, card, 512); });
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.what(), *c.error);
        }
        // Each rule must be used up: every fault was reached as often as it was set to fire.
        for (const FaultyIO::Rule& rule : faulty.rules)
            EXPECT_EQ(rule.times, 0) << "a fault was never reached";
    }
}

TEST_F(CardWriterTest, ARealDeviceThatIsFullFailsTheWrite) {
    PreparedImage image = test::writeImage(folder / "image", test::noiseBytes(MiB, 7));
    // Every write to /dev/full fails with ENOSPC, so the error names byte 0.
    FileHandle full = test::openReadWrite("/dev/full");
    CardWriter writer(snapshots);
    FlashError error =
        flashErrorFrom([&] { writer.write(image, full.fd(), 512, 64 * MiB, false, {}); });
    EXPECT_EQ(error.kind(), FlashError::Kind::write);
    EXPECT_STREQ(error.what(),
                 "The card stopped at byte 0 (No space left on device); write it again before "
                 "using it");
}

TEST_F(CardWriterTest, ADeviceThatForgetsWhatItWasGivenFailsVerification) {
    // /dev/zero accepts every write and reads back zeros: the first chunk of
    // this image is zeros too, so the mismatch is in the second.
    std::string bytes(4 * MiB, '\0');
    bytes += test::noiseBytes(MiB, 8);
    PreparedImage image = test::writeImage(folder / "image", bytes);
    FileHandle zero = test::openReadWrite("/dev/zero");
    std::vector<Report> reports;
    CardWriter writer(snapshots);
    FlashError error = flashErrorFrom([&] {
        writer.write(image, zero.fd(), 512, 64 * MiB, false,
                     [&](WritePhase phase, std::uint64_t done, std::uint64_t total) {
                         reports.emplace_back(phase, done, total);
                     });
    });
    EXPECT_EQ(error.kind(), FlashError::Kind::verify);
    EXPECT_STREQ(error.what(), "The card returned different data at byte 4194304; it may be "
                               "failing. Try another card.");
    // The mismatch in the second chunk is found before that chunk's report, so the last report is
    // still at 4 MiB.
    EXPECT_EQ(reports.back(), Report(WritePhase::verifying, 4 * MiB, 5 * MiB));
}

// Needs root for losetup; the card is a real block device.
class LoopDeviceTest : public CardWriterTest {
protected:
    // Skipping in SetUp skips every test of this fixture.
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "loop devices need root; run the tests as root to cover them";
    }
};

TEST_F(LoopDeviceTest, WritesAndVerifiesABlockDevice) {
    // 20976128 bytes, a whole number of 512-byte blocks (40969), so nothing is padded.
    const std::string bytes = test::noiseBytes(20 * MiB + 4096 + 512, 9);
    PreparedImage image = test::writeImage(folder / "image", bytes);
    std::filesystem::path backing = makeCard(32 * MiB);
    test::LoopDevice loop(backing);
    if (!loop)
        GTEST_SKIP()
            << "no loop device could be attached (losetup failed); skipping the block-device check";

    // On Linux, O_EXCL on a block device opens it exclusively and fails while the device is
    // mounted or in use.
    FileHandle device = test::openReadWrite(loop.path(), O_EXCL);
    std::vector<Report> reports;
    CardWriter writer(snapshots);
    writer.write(image, device.fd(), 512, 32 * MiB, false,
                 [&](WritePhase phase, std::uint64_t done, std::uint64_t total) {
                     reports.emplace_back(phase, done, total);
                 });
    EXPECT_EQ(reports.back(), Report(WritePhase::verifying, bytes.size(), bytes.size()));
    // The descriptor is closed before the shell reads the device back.
    device.close();
    // Hashes exactly the image's length from the device; the first 64 characters of sha256sum's
    // output are the hex digest.
    EXPECT_EQ(test::runChecked("head -c " + std::to_string(bytes.size()) + " " +
                               test::shellQuote(loop.path().string()) + " | sha256sum")
                  .substr(0, 64),
              image.sha256);
}

// The same refused flush is fatal on the loop device but tolerated on a plain file.
TEST_F(LoopDeviceTest, AFlushRefusedAsInvalidFailsTheWriteOnlyOnABlockDevice) {
    PreparedImage image = test::writeImage(folder / "image", test::noiseBytes(5 * MiB, 11));
    std::filesystem::path backing = makeCard(8 * MiB);
    test::LoopDevice loop(backing);
    if (!loop)
        GTEST_SKIP() << "no loop device could be attached (losetup failed); skipping the "
                        "block-device check";
    struct Case {
        const char* name;
        std::filesystem::path card;
        int flags;
        bool fails;
    };
    std::filesystem::path plain = folder / "plain-card";
    test::writeFile(plain, std::string(8 * MiB, '\xEE'));
    const Case cases[] = {
        {"a block device", loop.path(), O_EXCL, true},
        {"a plain file", plain, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileHandle card = test::openReadWrite(c.card, c.flags);
        FaultyIO faulty;
        // The only rule: the flush at offset 0 fails with EINVAL.
        faulty.rules = {{FaultyIO::Op::sync, 0, FaultyIO::Fault::invalid}};
        CardWriter writer(snapshots, faulty.io());
        std::vector<Report> reports;
        auto run = [&] {
            writer.write(image, card.fd(), 512, 8 * MiB, false,
                         [&](WritePhase phase, std::uint64_t done, std::uint64_t total) {
                             reports.emplace_back(phase, done, total);
                         });
        };
        if (c.fails) {
            FlashError error = flashErrorFrom(run);
            EXPECT_EQ(error.kind(), FlashError::Kind::write);
            EXPECT_STREQ(error.what(), "The card did not finish writing (Invalid argument)");
            // Nothing was read back as if the card held the image.
            EXPECT_EQ(reports.back(), Report(WritePhase::writing, 5 * MiB, 5 * MiB));
        } else {
            run();
            EXPECT_EQ(reports.back(), Report(WritePhase::verifying, 5 * MiB, 5 * MiB));
        }
        // In both cases the flush was reached, so the plain file truly tolerated its refusal.
        EXPECT_EQ(faulty.rules.front().times, 0) << "the flush was never reached";
    }
}

TEST_F(LoopDeviceTest, ReadsBackFromTheCardNotFromTheCache) {
    // Damage the card's backing store behind the device's back while the
    // verify pass runs: a read-back from the page cache would not see it.
    struct Case {
        const char* name;
        std::vector<FaultyIO::Rule> rules;
    };
    // The second case refuses the first uncached write so that the writer switches to cached
    // transfers, which must still read from the card.
    const Case cases[] = {
        {"uncached transfers", {}},
        {"cached transfers", {{FaultyIO::Op::write, 0, FaultyIO::Fault::invalid}}},
    };
    PreparedImage image = test::writeImage(folder / "image", test::noiseBytes(12 * MiB, 10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path backing = makeCard(16 * MiB);
        test::LoopDevice loop(backing);
        // Skipping here ends the whole test, not just this case.
        if (!loop)
            GTEST_SKIP() << "no loop device could be attached (losetup failed); skipping the "
                            "block-device check";
        FileHandle device = test::openReadWrite(loop.path(), O_EXCL);
        FaultyIO faulty;
        faulty.rules = c.rules;
        CardWriter writer(snapshots, faulty.io());
        FlashError error = flashErrorFrom([&] {
            writer.write(image, device.fd(), 512, 16 * MiB, false,
                         [&](WritePhase phase, std::uint64_t done, std::uint64_t) {
                             // The backing file is changed at 9 MiB + 3 once the verify pass
                             // reaches 4 MiB. That byte lies in the chunk starting at 8388608,
                             // which is the offset the message names.
                             if (phase == WritePhase::verifying && done == 4 * MiB) {
                                 FileHandle store = test::openReadWrite(backing);
                                 const std::byte bad[1] = {std::byte{0x5A}};
                                 // A fatal assertion inside the lambda returns only from the
                                 // lambda, so the write goes on either way.
                                 ASSERT_EQ(::pwrite(store.fd(), bad, 1, 9 * MiB + 3), 1);
                             }
                         });
        });
        EXPECT_STREQ(error.what(), "The card returned different data at byte 8388608; it may be "
                                   "failing. Try another card.");
    }
}

} // namespace
} // namespace morvex
