/*
 * Tests an update that rewrites a card's partition table and everything before its data partition
 * from an OS image, while leaving the data partition itself untouched. The fixture builds a
 * template image and card once per suite and gives each test fresh copies in its own temporary
 * folder. Each test then edits bytes or boot-partition files, runs CardWriter::write through the
 * update helper, and compares hashes or byte ranges of the card before and after. FaultyIO records
 * the writer's reads, writes and syncs, and injects faults into them. The last test calls
 * KeepDataUpdate::readMBRPartition3Offset directly on tables built by hand.
 */
#include "MorvexCore/Flash/CardWriter.h"
#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Flash/KeepDataUpdate.h"
#include "tests/core/Flash/FlashFixtures.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <tuple>

namespace morvex {
namespace {

using test::FaultyIO;
using test::TemporaryFolder;

// 1 << 20 fits in int, so the shift does not overflow before it widens to 64 bits.
constexpr std::uint64_t MiB = 1 << 20;
// The layout of the OS image: a FAT16 boot partition, the system partition
// and the data partition; the card's data partition runs to its end.
constexpr std::uint64_t bootOffset = 2048 * 512;
// 51200 sectors of 512 bytes is 26214400 bytes, which is 25 MiB. Everything below this offset is
// what the update may rewrite.
constexpr std::uint64_t dataOffset = 51200 * 512;
// 67584 sectors, so the image's data partition has 67584 - 51200 = 16384 sectors.
constexpr std::uint64_t imageSize = 67584 * 512;
// 64 MiB is 131072 sectors, so the card's data partition of 79872 sectors from 51200 ends exactly
// at the card's end.
constexpr std::uint64_t cardSize = 64 * MiB;
using test::buildImages;
using test::dataUUID;

using Report = std::tuple<WritePhase, std::uint64_t, std::uint64_t>;

// Public: the case tables edit the files through it.
class KeepDataUpdateTest : public ::testing::Test {
public:
    // Building the images is costly, so it runs once per suite. Each test copies the results in
    // SetUp instead of rebuilding them.
    static void SetUpTestSuite() {
        templates = new TemporaryFolder();
        buildImages(templates->path());
    }
    static void TearDownTestSuite() {
        delete templates;
        templates = nullptr;
    }

    // copy_file fails if the target exists, so a test must remove both files before calling this
    // again, as startAgain does.
    void SetUp() override {
        std::filesystem::copy_file(*templates / "image.img", image);
        std::filesystem::copy_file(*templates / "card.img", card);
    }

    // Fresh copies of the image and the card for the next case of a table.
    void startAgain() {
        std::filesystem::remove(card);
        std::filesystem::remove(image);
        SetUp();
    }

    // The ASSERT_EQ checks return from this void function on failure, so a short read or write
    // stops the edit without writing a changed byte.
    static void editByte(const std::filesystem::path& file, std::uint64_t offset,
                         const std::function<std::uint8_t(std::uint8_t)>& change) {
        FileHandle handle = test::openReadWrite(file);
        std::byte b[1];
        ASSERT_EQ(::pread(handle.fd(), b, 1, static_cast<off_t>(offset)), 1);
        // change receives the byte that is on disk now, so callers can either flip bits or set an
        // absolute value.
        b[0] = std::byte{change(static_cast<std::uint8_t>(b[0]))};
        ASSERT_EQ(::pwrite(handle.fd(), b, 1, static_cast<off_t>(offset)), 1);
    }

    // Copies a file onto the card's boot partition.
    void addBootFile(const std::string& name) {
        // The payload is the same for every name; only the file name on the boot partition matters
        // to the refusal cases.
        test::writeFile(folder / "payload", "ssh-ed25519 AAAA test\n");
        // "file@@offset" tells mtools to treat the FAT file system as starting bootOffset bytes
        // into the card file. MTOOLS_SKIP_CHECK=1 turns off mtools' sanity checks of the disk
        // image.
        test::runChecked("MTOOLS_SKIP_CHECK=1 mcopy -i " +
                         test::shellQuote(card.string() + "@@" + std::to_string(bootOffset)) + " " +
                         test::shellQuote((folder / "payload").string()) + " " +
                         test::shellQuote("::/" + name));
    }

    // The command comes first and "-i" is appended after it, so callers pass the mtools command
    // and its target, such as "mmd ::/ssh".
    void runMtools(const std::string& command) {
        test::runChecked("MTOOLS_SKIP_CHECK=1 " + command + " -i " +
                         test::shellQuote(card.string() + "@@" + std::to_string(bootOffset)));
    }

    // Every progress report goes to reports if given, then to also if set. The failure tests use
    // also to call cancel at a chosen report.
    void update(CardWriter& writer, std::int64_t blockSize = 512,
                std::vector<Report>* reports = nullptr, const WriteProgress& also = {}) {
        PreparedImage prepared = test::preparedImageOf(image);
        FileHandle handle = test::openReadWrite(card);
        writer.write(prepared, handle.fd(), blockSize, cardSize, true,
                     [&](WritePhase phase, std::uint64_t done, std::uint64_t total) {
                         if (reports)
                             reports->emplace_back(phase, done, total);
                         if (also)
                             also(phase, done, total);
                     });
    }

    // Shared by every test of the suite; it is set and cleared only by SetUpTestSuite and
    // TearDownTestSuite.
    static inline TemporaryFolder* templates = nullptr;
    // Declared before the paths below, so it is constructed first and the paths can be built from
    // it.
    TemporaryFolder folder;
    std::filesystem::path image = folder / "image.img";
    std::filesystem::path card = folder / "card.img";
    std::filesystem::path snapshots = folder / "caches";
};

// Lets the sfdisk dump be searched for fields without depending on how sfdisk spaces them.
std::string withoutSpaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

// Checks the complete success path: the data partition is unchanged, the boot area matches the
// image, the table keeps the card's own third entry, and progress and cleanup behave as expected.
TEST_F(KeepDataUpdateTest, RewritesTheBootAreaAndKeepsTheDataPartition) {
    const std::string oldCard = test::readFile(card);
    const std::string newImage = test::readFile(image);
    ASSERT_EQ(newImage.size(), imageSize);

    // The private copy of the image goes to the user's caches folder.
    ::setenv("XDG_CACHE_HOME", snapshots.c_str(), 1);
    // The folder is read from XDG_CACHE_HOME, which the setenv call above has just pointed at this
    // test's snapshots folder.
    const std::filesystem::path snapshotFolder = CardWriter::defaultSnapshotFolder();
    EXPECT_EQ(snapshotFolder, snapshots / "io.morvex.launcher");
    // With no rules set, FaultyIO only records the calls, so the loop below can check every write
    // offset.
    FaultyIO recorder;
    CardWriter writer(snapshotFolder, recorder.io());
    std::vector<Report> reports;
    update(writer, 512, &reports);

    const std::string updated = test::readFile(card);
    ASSERT_EQ(updated.size(), cardSize);
    EXPECT_EQ(sha256Hex(updated.substr(dataOffset)), sha256Hex(oldCard.substr(dataOffset)));
    for (const FaultyIO::Call& call : recorder.calls) {
        if (call.op == FaultyIO::Op::write) {
            // A write ending exactly at dataOffset is allowed; one byte more would reach the data
            // partition.
            EXPECT_LE(call.offset + call.count, dataOffset) << "wrote at " << call.offset;
        }
    }

    // The image's table, with the card's own (larger) data partition.
    std::string table = newImage.substr(0, 512);
    // Bytes 478 to 493 are the third 16-byte MBR partition entry, which describes the data
    // partition. It is taken from the card, so the card's larger data partition survives.
    table.replace(478, 16, oldCard.substr(478, 16));
    EXPECT_EQ(updated.substr(0, 512), table);
    // Bytes from 512 up to the data partition must equal the image byte for byte.
    EXPECT_TRUE(updated.compare(512, dataOffset - 512, newImage, 512, dataOffset - 512) == 0);
    const std::string dump =
        withoutSpaces(test::runChecked("sfdisk -d " + test::shellQuote(card.string())));
    EXPECT_NE(dump.find("label-id:0x36335030"), std::string::npos) << dump;
    // 51200 + 79872 = 131072 sectors, which is the card's 64 MiB, so the data partition still runs
    // to the card's end.
    EXPECT_NE(dump.find("start=51200,size=79872,type=83"), std::string::npos) << dump;
    EXPECT_EQ(test::runChecked("MTOOLS_SKIP_CHECK=1 mtype -i " +
                               test::shellQuote(card.string() + "@@" + std::to_string(bootOffset)) +
                               " ::/boot.ini"),
              "new\n");

    // Region chunks, then the table, in each pass.
    ASSERT_FALSE(reports.empty());
    // The first chunk covers 4 MiB of the region that starts after the 512-byte table. The total,
    // dataOffset, counts the region plus the table.
    EXPECT_EQ(reports.front(), Report(WritePhase::writing, 4 * MiB, dataOffset));
    // The region is dataOffset - 512 = 26213888 bytes, which needs 7 chunks of 4 MiB; one report
    // for the table makes 8 per pass.
    const std::size_t perPass = (dataOffset - 512 + 4 * MiB - 1) / (4 * MiB) + 1;
    // There is one writing pass and one verifying pass, giving 16 reports in total.
    ASSERT_EQ(reports.size(), 2 * perPass);
    // With perPass = 8, index 6 is the last region chunk and index 7 is the table, which brings
    // done up to total.
    EXPECT_EQ(reports[perPass - 2], Report(WritePhase::writing, dataOffset - 512, dataOffset));
    EXPECT_EQ(reports[perPass - 1], Report(WritePhase::writing, dataOffset, dataOffset));
    EXPECT_EQ(reports.back(), Report(WritePhase::verifying, dataOffset, dataOffset));

    // The private copy of the image had no name and is gone.
    EXPECT_TRUE(std::filesystem::is_empty(snapshotFolder));
}

// Each case breaks one precondition, expects a FlashError of the given kind, and expects the
// card's hash to be unchanged.
TEST_F(KeepDataUpdateTest, RefusalsLeaveTheCardUntouched) {
    using Kind = FlashError::Kind;
    enum class Target { card, image };
    struct Case {
        const char* name;
        std::function<void(KeepDataUpdateTest&)> edit;
        Kind kind = Kind::updateIncompatible;
    };
    // flip sets a byte to a fixed value; xorByte below toggles its lowest bit, so the result
    // differs from whatever the template held.
    auto flip = [](Target target, std::uint64_t offset, std::uint8_t value) {
        return [=](KeepDataUpdateTest& t) {
            editByte(target == Target::card ? t.card : t.image, offset,
                     [=](std::uint8_t) { return value; });
        };
    };
    auto xorByte = [](Target target, std::uint64_t offset) {
        return [=](KeepDataUpdateTest& t) {
            editByte(target == Target::card ? t.card : t.image, offset,
                     [](std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 1); });
        };
    };
    // An ext superblock starts 1024 bytes into its partition. Offset 56 in it is the magic number
    // and offset 104 is the 16-byte UUID.
    const std::uint64_t superblock = dataOffset + 1024;
    // The table offsets follow the MBR layout: 440 is the disk signature, entries of 16 bytes
    // start at 446, and within an entry +4 is the type, +8 the first sector and +12 the sector
    // count, little-endian.
    const Case cases[] = {
        {"card without the OS disk signature", xorByte(Target::card, 440)},
        {"image without the OS disk signature", xorByte(Target::image, 443)},
        {"card without the boot signature", flip(Target::card, 511, 0x00)},
        {"card with a fourth partition", flip(Target::card, 494 + 4, 0x83)},
        {"card with a FAT32 boot partition type", flip(Target::card, 450, 0x0C)},
        {"card data partition off the 2048-sector grid", flip(Target::card, 486, 0x01)},
        {"card data partition past the card's end", flip(Target::card, 487, 0xD0)},
        {"image data partition at another sector", flip(Target::image, 487, 0xA0)},
        {"card system partition running into the data partition", xorByte(Target::card, 474)},
        {"card system partition smaller than the image's", flip(Target::card, 475, 0x3F)},
        {"card boot partition smaller than the image's", flip(Target::card, 459, 0x7F)},
        {"card data partition at another sector",
         [&](KeepDataUpdateTest& t) {
             // 51200 is 0xC800; setting the second byte to 0xD0 gives 0xD000 = 53248.
             flip(Target::card, 487, 0xD0)(t); // 53248, still on the grid
             // The count 79872 is 0x013800; setting its second byte to 0x30 gives 0x013000 =
             // 77824, and 53248 + 77824 = 131072.
             flip(Target::card, 491, 0x30)(t); // and ending at the card's end
             // with the OS data file system there too
             std::string bytes = test::readFile(t.card);
             // Copies the real superblock to where the moved partition would expect it, so only
             // the start sector differs from a valid card.
             bytes.replace(53248 * 512 + 1024, 1024, bytes, superblock, 1024);
             test::writeFile(t.card, bytes);
         }},
        {"card data partition smaller than the image's",
         [&](KeepDataUpdateTest& t) {
             // Bytes 0xFF, 0x3F, 0x00 give a count of 0x3FFF = 16383, one sector below the image's
             // 16384. The fourth byte is already zero because 79872 fits in three bytes.
             flip(Target::card, 490, 0xFF)(t); // 16383 sectors
             flip(Target::card, 491, 0x3F)(t);
             flip(Target::card, 492, 0x00)(t);
         }},
        {"card system partition of another type", flip(Target::card, 466, 0x82)},
        {"card boot partition overlapping the system partition", flip(Target::card, 460, 0x90)},
        {"card data superblock with another UUID", xorByte(Target::card, superblock + 104 + 15)},
        {"image data superblock with another UUID", xorByte(Target::image, superblock + 104)},
        {"card data partition that is not ext", xorByte(Target::card, superblock + 56)},
        {"boot sector of 1024-byte sectors", flip(Target::card, bootOffset + 12, 0x04)},
        {"boot sector without 16-bit FAT size (FAT32)", flip(Target::card, bootOffset + 22, 0)},
        {"boot sector without a root directory", flip(Target::card, bootOffset + 18, 0)},
        {"boot sector without reserved sectors", flip(Target::card, bootOffset + 14, 0)},
        {"setup.ini on the boot partition",
         [](KeepDataUpdateTest& t) { t.addBootFile("setup.ini"); }, Kind::updateBootFiles},
        {"Setup.INI in mixed case", [](KeepDataUpdateTest& t) { t.addBootFile("Setup.INI"); },
         Kind::updateBootFiles},
        {"authorized_keys on the boot partition",
         [](KeepDataUpdateTest& t) { t.addBootFile("authorized_keys"); }, Kind::updateBootFiles},
        {"AUTHORIZED_KEYS in capitals",
         [](KeepDataUpdateTest& t) { t.addBootFile("AUTHORIZED_KEYS"); }, Kind::updateBootFiles},
        {"setup.ini behind other long names",
         [](KeepDataUpdateTest& t) {
             t.addBootFile("a rather long file name of a user.txt");
             t.addBootFile("setup.ini");
         },
         Kind::updateBootFiles},
    };
    // startAgain gives each case fresh files, so edits from one case never leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAgain();
        c.edit(*this);
        // The hash is taken after the edit, so it describes the card exactly as the writer
        // received it.
        const std::string before = test::fileSHA256(card);
        CardWriter writer(snapshots);
        try {
            update(writer);
            ADD_FAILURE() << "the update went ahead";
        } catch (const FlashError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
        }
        EXPECT_EQ(test::fileSHA256(card), before);
    }
}

// Each edit touches something the checks ignore, and the update must succeed: the data partition
// stays, bytes 0 to 477 come from the image and the third entry comes from the card.
TEST_F(KeepDataUpdateTest, AcceptsDifferencesTheUpdateDoesNotCareAbout) {
    struct Case {
        const char* name;
        std::function<void(KeepDataUpdateTest&)> edit;
    };
    const Case cases[] = {
        {"boot partition marked active on the card",
         [](KeepDataUpdateTest& t) { editByte(t.card, 446, [](std::uint8_t) { return 0x80; }); }},
        {"other CHS bytes of the system partition on the card",
         [](KeepDataUpdateTest& t) {
             // Offset 463 is a CHS byte of the second entry; the third case shows these bytes are
             // not compared.
             editByte(t.card, 463, [](std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 1); });
         }},
        {"setup.ini in a folder",
         [](KeepDataUpdateTest& t) {
             t.runMtools("mmd ::/ssh");
             t.addBootFile("ssh/setup.ini");
         }},
        {"deleted setup.ini",
         [](KeepDataUpdateTest& t) {
             t.addBootFile("setup.ini");
             // mdel marks the directory entry as deleted, and such an entry must not count as a
             // boot file.
             t.runMtools("mdel ::/setup.ini");
         }},
        {"setup.ini after the end of the directory",
         [](KeepDataUpdateTest& t) {
             t.addBootFile("setup.ini");
             // The first entry (the volume label) becomes the end marker.
             const std::string boot = test::readFile(t.card).substr(bootOffset, 512);
             auto u16 = [&](std::size_t at) {
                 return static_cast<std::uint8_t>(boot[at]) |
                        static_cast<std::uint8_t>(boot[at + 1]) << 8;
             };
             // In FAT16 the root directory follows the reserved sectors and the FATs. That is
             // u16(14) reserved sectors plus boot[16] FAT copies of u16(22) sectors each, with
             // 512-byte sectors assumed.
             const std::uint64_t root =
                 (u16(14) + static_cast<std::uint8_t>(boot[16]) * u16(22)) * 512ULL;
             // A 0x00 first byte marks the end of the directory, so the setup.ini entry after it
             // must be ignored.
             editByte(t.card, bootOffset + root, [](std::uint8_t) { return 0x00; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAgain();
        c.edit(*this);
        const std::string before = test::readFile(card);
        CardWriter writer(snapshots);
        update(writer);
        const std::string after = test::readFile(card);
        // These checks stop at byte 494, so the fourth entry and the boot signature bytes are not
        // compared.
        EXPECT_TRUE(after.compare(dataOffset, std::string::npos, before, dataOffset) == 0);
        const std::string newImage = test::readFile(image);
        EXPECT_TRUE(after.compare(0, 478, newImage, 0, 478) == 0);
        EXPECT_TRUE(after.compare(478, 16, before, 478, 16) == 0);
    }
}

// The card is not reset between cases, so one hash taken up front serves as the expected state for
// all of them.
TEST_F(KeepDataUpdateTest, StopsBeforeWritingWhenTheImageOrTheCallIsWrong) {
    const std::string before = test::fileSHA256(card);
    struct Case {
        const char* name;
        std::function<void(KeepDataUpdateTest&, CardWriter&)> run;
        std::string error;
    };
    const Case cases[] = {
        {"4096-byte sectors", [](KeepDataUpdateTest& t, CardWriter& w) { t.update(w, 4096); },
         "The card and image need matching Morvex OS partitions and the local profiles layout. "
         "Nothing was written."},
        {"image replaced after it was checked",
         [](KeepDataUpdateTest& t, CardWriter& w) {
             // The image is prepared first and changed afterwards, so the writer must detect the
             // change before writing anything.
             PreparedImage prepared = test::preparedImageOf(t.image);
             editByte(t.image, 3 * MiB,
                      [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
             FileHandle handle = test::openReadWrite(t.card);
             w.write(prepared, handle.fd(), 512, cardSize, true, {});
         },
         "The image file changed since it was checked; nothing was written"},
        {"cancelled",
         [](KeepDataUpdateTest& t, CardWriter& w) {
             // A cancel requested before write starts must stop the update before any byte is
             // written.
             w.cancel();
             t.update(w);
         },
         "Cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardWriter writer(snapshots);
        try {
            c.run(*this, writer);
            ADD_FAILURE() << "the update went ahead";
        } catch (const FlashError& error) {
            EXPECT_EQ(error.what(), c.error);
        }
        EXPECT_EQ(test::fileSHA256(card), before);
    }
}

// Each case injects one fault or a cancel after writing has begun. In every case the data
// partition must stay intact and the snapshot folder empty; oldTable says whether the table was
// already replaced.
TEST_F(KeepDataUpdateTest, FailuresAfterWritingBeganNeverReachTheDataPartition) {
    struct Case {
        const char* name;
        FaultyIO::Rule rule;
        std::optional<Report> cancelAt;
        std::string error;
        bool oldTable; // the card still has its old partition table
    };
    // The byte numbers in the messages follow from the rule offsets: 512 + 4 MiB = 4194816 and 512
    // + 8 MiB = 8389120.
    const Case cases[] = {
        {"region read back differs",
         {FaultyIO::Op::read, 512 + 4 * MiB, FaultyIO::Fault::corrupt},
         std::nullopt,
         "The card returned different data at byte 4194816",
         false},
        {"table read back differs",
         {FaultyIO::Op::read, 0, FaultyIO::Fault::corrupt, 0, 1, 1},
         std::nullopt,
         "The card returned a different partition table",
         false},
        {"card stops in the region",
         {FaultyIO::Op::write, 512 + 8 * MiB, FaultyIO::Fault::ioError},
         std::nullopt,
         "The card stopped at byte 8389120 (Input/output error); write it again before using it",
         true},
        {"cancelled in the region",
         {FaultyIO::Op::sync, 0, FaultyIO::Fault::ioError, 0, 0},
         Report{WritePhase::writing, 4 * MiB, dataOffset},
         "Cancelled",
         true},
        {"cancelled after the region, before the table",
         {FaultyIO::Op::sync, 0, FaultyIO::Fault::ioError, 0, 0},
         Report{WritePhase::writing, dataOffset - 512, dataOffset},
         "Cancelled",
         true},
        // The table goes on the card only once the new boot area is.
        {"boot area that does not finish writing",
         {FaultyIO::Op::sync, 0, FaultyIO::Fault::ioError},
         std::nullopt,
         "The card did not finish writing (Input/output error)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAgain();
        const std::string before = test::readFile(card);
        FaultyIO faulty;
        faulty.rules = {c.rule};
        CardWriter writer(snapshots, faulty.io());
        try {
            update(writer, 512, nullptr,
                   [&](WritePhase phase, std::uint64_t done, std::uint64_t total) {
                       // Cancelling from inside the progress callback tests cancellation at an
                       // exact point, either after the first region chunk or after the last one.
                       if (c.cancelAt && Report{phase, done, total} == *c.cancelAt)
                           writer.cancel();
                   });
            ADD_FAILURE() << "the update went ahead";
        } catch (const FlashError& error) {
            EXPECT_EQ(error.what(), c.error);
        }
        const std::string after = test::readFile(card);
        EXPECT_TRUE(after.compare(dataOffset, std::string::npos, before, dataOffset) == 0);
        // oldTable is true where the failure comes before the table is written, and false where
        // the table was written and then failed verification.
        EXPECT_EQ(after.substr(0, 512) == before.substr(0, 512), c.oldTable);
        // The private copy of the image is gone on failures too.
        EXPECT_TRUE(std::filesystem::is_empty(snapshots));
    }
}

TEST_F(KeepDataUpdateTest, UpdatesACardOnALoopDevice) {
    // Attaching a loop device needs root, so without it the test is skipped rather than failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "loop devices need root; run the tests as root to cover them";
    const std::string before = test::readFile(card);
    {
        // The inner scope closes the device and drops the loop object before the backing file is
        // read again below.
        test::LoopDevice loop(card);
        if (!loop)
            GTEST_SKIP() << "no loop device could be attached (losetup failed); skipping the "
                            "block-device check";
        // O_EXCL on a block device asks for exclusive access, as the writer would have on a real
        // card.
        FileHandle device = test::openReadWrite(loop.path(), O_EXCL);
        CardWriter writer(snapshots);
        writer.write(test::preparedImageOf(image), device.fd(), 512, cardSize, true, {});
    }
    const std::string after = test::readFile(card);
    EXPECT_TRUE(after.compare(dataOffset, std::string::npos, before, dataOffset) == 0);
    EXPECT_TRUE(
        after.compare(512, dataOffset - 512, test::readFile(image), 512, dataOffset - 512) == 0);
}

// Partition tables made by hand, one rule broken at a time.
TEST(KeepDataUpdateLayout, ChecksEveryRuleOfThePartitionTable) {
    struct Entry {
        std::uint8_t type;
        std::uint32_t first;
        std::uint32_t count;
    };
    // Builds a zeroed 512-byte table with the given disk signature, up to four entries written
    // from offset 446, and the 0x55 0xAA boot signature.
    auto makeTable = [](std::vector<Entry> entries, std::uint32_t signature = 0x36335030) {
        KeepDataUpdate::Table table{};
        auto put32 = [&](std::size_t at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i)
                table[at + i] = std::byte(value >> (8 * i));
        };
        put32(440, signature);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            table[446 + 16 * i + 4] = std::byte{entries[i].type};
            put32(446 + 16 * i + 8, entries[i].first);
            put32(446 + 16 * i + 12, entries[i].count);
        }
        table[510] = std::byte{0x55};
        table[511] = std::byte{0xAA};
        return table;
    };
    // 100 MiB is 204800 sectors, which gives the "past the end" case 8192 + 200000 = 208192
    // sectors to exceed.
    const std::uint64_t size = 100 * MiB;
    struct Case {
        const char* name;
        KeepDataUpdate::Table table;
        std::optional<std::uint64_t> dataOffset;
    };
    // The accepted cases put the data partition on a nonzero multiple of 2048 sectors greater than
    // 2048, with at least four sectors. Each rejected case breaks one rule: order, overlap, size,
    // type, signature or entry count.
    const Case cases[] = {
        {"the OS layout", makeTable({{0x0E, 2048, 2048}, {0x83, 4096, 2048}, {0x83, 8192, 4}}),
         8192 * 512ULL},
        {"data at the lowest allowed sector",
         makeTable({{0x0E, 1, 100}, {0x83, 101, 100}, {0x83, 4096, 100}}), 4096 * 512ULL},
        {"data at sector 2048", makeTable({{0x0E, 1, 100}, {0x83, 101, 100}, {0x83, 2048, 100}}),
         std::nullopt},
        {"data off the grid", makeTable({{0x0E, 1, 100}, {0x83, 101, 100}, {0x83, 6000, 100}}),
         std::nullopt},
        {"data of three sectors",
         makeTable({{0x0E, 2048, 2048}, {0x83, 4096, 2048}, {0x83, 8192, 3}}), std::nullopt},
        {"a partition at sector 0",
         makeTable({{0x0E, 0, 2048}, {0x83, 4096, 2048}, {0x83, 8192, 4}}), std::nullopt},
        {"an empty partition", makeTable({{0x0E, 2048, 0}, {0x83, 4096, 2048}, {0x83, 8192, 4}}),
         std::nullopt},
        {"overlapping partitions",
         makeTable({{0x0E, 2048, 2049}, {0x83, 4096, 2048}, {0x83, 8192, 4}}), std::nullopt},
        {"partitions out of order",
         makeTable({{0x0E, 4096, 2048}, {0x83, 2048, 2048}, {0x83, 8192, 4}}), std::nullopt},
        {"data past the end of the medium",
         makeTable({{0x0E, 2048, 2048}, {0x83, 4096, 2048}, {0x83, 8192, 200000}}), std::nullopt},
        {"sector counts that overflow 32 bits",
         makeTable({{0x0E, 2048, 0xFFFFFFFF}, {0x83, 4096, 2048}, {0x83, 8192, 4}}), std::nullopt},
        {"a fourth partition",
         makeTable({{0x0E, 2048, 2048}, {0x83, 4096, 2048}, {0x83, 8192, 4}, {0x83, 9000, 4}}),
         std::nullopt},
        {"another disk signature",
         makeTable({{0x0E, 2048, 2048}, {0x83, 4096, 2048}, {0x83, 8192, 4}}, 0x36335031),
         std::nullopt},
        {"a FAT32 boot partition",
         makeTable({{0x0C, 2048, 2048}, {0x83, 4096, 2048}, {0x83, 8192, 4}}), std::nullopt},
        {"a swap system partition",
         makeTable({{0x0E, 2048, 2048}, {0x82, 4096, 2048}, {0x83, 8192, 4}}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dataOffset) {
            EXPECT_EQ(KeepDataUpdate::readMBRPartition3Offset(c.table, size), *c.dataOffset);
        } else {
            EXPECT_THROW(KeepDataUpdate::readMBRPartition3Offset(c.table, size), FlashError);
        }
    }
    // A valid table with byte 510 cleared shows that the boot signature is checked even when every
    // entry is correct.
    KeepDataUpdate::Table unsigned_ =
        makeTable({{0x0E, 2048, 2048}, {0x83, 4096, 2048}, {0x83, 8192, 4}});
    unsigned_[510] = std::byte{0};
    EXPECT_THROW(KeepDataUpdate::readMBRPartition3Offset(unsigned_, size), FlashError);
    // A table of 511 bytes must be rejected as too short.
    EXPECT_THROW(KeepDataUpdate::readMBRPartition3Offset(std::span(unsigned_).first(511), size),
                 FlashError);
}

} // namespace
} // namespace morvex
