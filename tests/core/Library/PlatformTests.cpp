/*
 * Tests Platform, detectFormat and cpuTypeForTarget. The Platform cases check which target and
 * tier pairs a platform accepts. The detection cases write hand-built byte images into a temporary
 * folder and compare the format read back from each file. The CPU cases map target strings to
 * optional CPU type numbers. Helpers le32 and be32 lay out a 32-bit word in each byte order, so
 * the same value can be written both ways.
 */
#include "MorvexCore/Library/Platform.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace morvex {
namespace {

using test::TemporaryFolder;

// Least significant byte first: le32(0x01020304) yields the bytes 04 03 02 01, and be32 below
// gives them in reverse.
std::string le32(std::uint32_t v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
}

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
}

// Builds a 32-byte thin header from four little-endian words (magic, CPU, the constant 3, file
// type) followed by 16 zero bytes; the cases vary only magic, CPU and file type.
std::string thin(std::uint32_t magic, std::uint32_t cpu, std::uint32_t fileType) {
    return le32(magic) + le32(cpu) + le32(3) + le32(fileType) + std::string(16, '\0');
}

// A fat header with the given CPU types; 20-byte entries for 0xCAFEBABE, 32 for 0xCAFEBABF.
std::string fat(std::uint32_t magic, std::uint32_t declared,
                const std::vector<std::uint32_t>& cpus) {
    // The header is 8 bytes, followed by one entry per CPU that starts with the big-endian CPU
    // value and is padded with zeros, so two 20-byte entries give 48 bytes in all. `declared` is
    // written independently of the list, so the count can disagree with the bytes that follow.
    std::size_t entrySize = magic == 0xCAFEBABE ? 20 : 32;
    std::string bytes = be32(magic) + be32(declared);
    for (std::uint32_t cpu : cpus)
        bytes += be32(cpu) + std::string(entrySize - 4, '\0');
    return bytes;
}

TEST(Platform, CurrentIsTheFixedHost) {
    const Platform& host = Platform::current();
    EXPECT_EQ(host, (Platform{{"x86_64-apple-darwin"}, "full"}));
    EXPECT_EQ(host.primaryTarget(), "x86_64-apple-darwin");
    // current() hands out the same object on every call, not a new copy.
    EXPECT_EQ(&host, &Platform::current());
}

TEST(Platform, SupportsListedTargetsWithLiteOrItsOwnTier) {
    struct Case {
        Platform platform;
        std::string target, tier;
        bool expected;
    };
    // Its own tier is lite, so this platform shows that lite does not also admit full.
    const Platform lite{{"aarch64-unknown-linux", "x86_64-apple-darwin"}, "lite"};
    // Target and tier are compared exactly: a capital letter or a trailing space is refused, and
    // so is pro, which is neither lite nor the platform's own tier.
    const Case cases[] = {
        {Platform::current(), "x86_64-apple-darwin", "lite", true},
        {Platform::current(), "x86_64-apple-darwin", "full", true},
        {Platform::current(), "x86_64-apple-darwin", "pro", false},
        {Platform::current(), "x86_64-apple-darwin", "Full", false},
        {Platform::current(), "aarch64-apple-darwin", "lite", false},
        {Platform::current(), "x86_64-apple-darwin ", "full", false},
        {lite, "aarch64-unknown-linux", "lite", true},
        {lite, "aarch64-unknown-linux", "full", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.platform.supports(c.target, c.tier), c.expected) << c.target << " " << c.tier;
    EXPECT_NE(lite, Platform::current());
}

TEST(ExecutableFormatDetection, ClassifiesByFirstBytes) {
    TemporaryFolder folder;
    // Thirty-one entries are accepted in the fat31 case, while the fat32 case, with 32 entries
    // under the other magic, is refused.
    std::vector<std::uint32_t> thirtyOne(31, 0x01000007);
    struct Case {
        std::string name;
        std::string bytes;
        ExecutableFormat expected;
    };
    // The boundaries set here: "#!/" alone is other while "#!/b" is a script. A thin header cut to
    // 15 bytes, a thin magic stored big-endian, file types 6 and 8, zero declared entries, and 32
    // or 45 declared entries classify as other, even though fat45 has far more bytes behind it
    // than its entries need. fatShort keeps 40 of its 48 bytes, leaving only 12 of the second
    // entry's 20.
    const Case cases[] = {
        {"script3", "#!/", ExecutableFormat::other()},
        {"script4", "#!/b", ExecutableFormat::script()},
        {"script", "#!/bin/sh\necho hi\n", ExecutableFormat::script()},
        {"empty", "", ExecutableFormat::other()},
        {"thin64", thin(0xFEEDFACF, 0x01000007, 2), ExecutableFormat::machO({0x01000007})},
        {"thin32", thin(0xFEEDFACE, 7, 2), ExecutableFormat::machO({7})},
        {"dylib", thin(0xFEEDFACF, 0x01000007, 6), ExecutableFormat::other()},
        {"bundle", thin(0xFEEDFACF, 0x01000007, 8), ExecutableFormat::other()},
        {"cut15", thin(0xFEEDFACF, 0x01000007, 2).substr(0, 15), ExecutableFormat::other()},
        {"bigEndianThin", be32(0xFEEDFACF) + std::string(28, '\0'), ExecutableFormat::other()},
        {"fat2", fat(0xCAFEBABE, 2, {0x01000007, 0x0100000C}),
         ExecutableFormat::machO({0x01000007, 0x0100000C})},
        {"fat64", fat(0xCAFEBABF, 2, {0x0100000C, 0x0100000C}),
         ExecutableFormat::machO({0x0100000C, 0x0100000C})},
        {"fat31", fat(0xCAFEBABF, 31, thirtyOne),
         ExecutableFormat::machO(std::vector<std::int32_t>(31, 0x01000007))},
        {"fat0", fat(0xCAFEBABE, 0, {}), ExecutableFormat::other()},
        {"fat32", fat(0xCAFEBABE, 32, std::vector<std::uint32_t>(32, 7)),
         ExecutableFormat::other()},
        {"fat45", be32(0xCAFEBABE) + be32(45) + std::string(2000, '\0'), ExecutableFormat::other()},
        {"fatShort", fat(0xCAFEBABE, 2, {7, 7}).substr(0, 40), ExecutableFormat::other()},
        {"fatHeaderOnly", be32(0xCAFEBABE), ExecutableFormat::other()},
        {"elf",
         "\x7F"
         "ELF" +
             std::string(60, '\0'),
         ExecutableFormat::other()},
    };
    for (const Case& c : cases) {
        // Each case gets its own file named after the case, so the bytes of a failing case stay in
        // the folder under that name.
        test::writeFile(folder / c.name, c.bytes);
        EXPECT_EQ(detectFormat(folder / c.name), c.expected) << c.name;
    }
}

TEST(ExecutableFormatDetection, UnreadableThingsAreOther) {
    TemporaryFolder folder;
    EXPECT_EQ(detectFormat(folder / "missing"), ExecutableFormat::other());
    // A missing path, a directory and a FIFO with no writer all read as other. Opening a FIFO for
    // reading in blocking mode waits for a writer that never comes here, so the FIFO case only
    // finishes if detection avoids that wait.
    EXPECT_EQ(detectFormat(folder.path()), ExecutableFormat::other());
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(detectFormat(folder / "fifo"), ExecutableFormat::other()); // and does not hang
    EXPECT_EQ(detectFormat("/bin/sh"), ExecutableFormat::other());       // an ELF program
}

TEST(CpuTypeForTarget, ReadsTheFirstPiece) {
    struct Case {
        std::string target;
        std::optional<std::int32_t> expected;
    };
    // Leading dashes are skipped, and only the text up to the next dash is compared, exactly and
    // case-sensitively. So "--x86_64" matches, while "X86_64" and "x86_64_v2" do not. aarch64 and
    // arm64 give the same number, and empty text or dashes alone give no value.
    const Case cases[] = {
        {"x86_64-apple-darwin", 16777223},
        {"-x86_64-apple-darwin", 16777223},
        {"--x86_64", 16777223},
        {"aarch64-apple-darwin", 16777228},
        {"arm64-apple-darwin", 16777228},
        {"X86_64-apple-darwin", std::nullopt},
        {"riscv64-unknown-linux", std::nullopt},
        {"x86_64_v2-apple-darwin", std::nullopt},
        {"", std::nullopt},
        {"---", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cpuTypeForTarget(c.target), c.expected) << c.target;
}

} // namespace
} // namespace morvex
