/*
 * Drives Inflater, a raw-deflate decoder fed in chunks, with input taken from the gzip tool
 * (header and trailer removed) and with stored blocks built by hand. feed takes an input span and
 * a consumer that receives output pieces of at most Inflater::outputSize bytes. It returns how
 * many input bytes were left unused after the stream ended, while finished() reports whether the
 * final block was decoded. The tests cover an empty stream, large expansion, trailing bytes,
 * byte-at-a-time feeding, input ending exactly as the output buffer fills, truncation, damaged
 * input raising PackageError, and exceptions thrown by the consumer.
 */
#include "MorvexCore/Shared/Inflater.h"
#include "MorvexCore/Shared/PackageError.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace morvex {
namespace {

using test::TemporaryFolder;

// This is a view, not a copy: the span is valid only while the viewed string lives.
std::span<const std::byte> bytesOf(std::string_view s) {
    return std::as_bytes(std::span(s.data(), s.size()));
}

// The raw deflate body of what gzip (its own deflate, not zlib) makes of the
// bytes: the 10-byte header of `gzip -n` and the 8-byte trailer are cut off.
std::string gzipDeflate(const std::string& bytes) {
    TemporaryFolder folder;
    test::writeFile(folder / "in", bytes);
    // -n leaves the name and time out of the gzip header, so the header is the fixed 10 bytes cut
    // below.
    std::string gz =
        test::runChecked("gzip -c -n -9 " + test::shellQuote((folder / "in").string()));
    EXPECT_GE(gz.size(), 18u);
    return gz.substr(10, gz.size() - 18);
}

// Deflate stored blocks, written by hand: each holds at most 65,535 bytes.
std::string storedDeflate(const std::string& data) {
    // Each stored block is one header byte whose low bit marks the last block, then LEN as two
    // little-endian bytes, then NLEN (the complement of LEN), then LEN raw bytes. The do-while
    // makes empty data still produce one final empty block.
    std::string out;
    std::size_t at = 0;
    do {
        std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        bool last = at + n == data.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(~n & 0xFF));
        out.push_back(static_cast<char>((~n >> 8) & 0xFF));
        out.append(data, at, n);
        at += n;
    } while (at < data.size());
    return out;
}

std::string patterned(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        // Mostly compressible, never one long run.
        x = x * 1103515245 + 12345;
        s[i] = static_cast<char>('a' + (i % 61 == 0 ? (x >> 16) % 26 : i % 7));
    }
    return s;
}

// Collects what one feed call produced: the joined output, the size of each consumer call, and
// feed's return value.
struct Fed {
    std::string output;
    std::vector<std::size_t> pieces;
    std::size_t unconsumed = 0;
};

Fed feedAll(Inflater& inflater, std::string_view input) {
    Fed fed;
    fed.unconsumed = inflater.feed(bytesOf(input), [&](std::span<const std::byte> piece) {
        fed.pieces.push_back(piece.size());
        fed.output.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    });
    return fed;
}

TEST(Inflater, EmptyStreamFinishesOnFirstFeedWithoutOutput) {
    Inflater inflater;
    Fed fed = feedAll(inflater, std::string("\x03\x00", 2)); // one final, empty fixed block
    EXPECT_TRUE(inflater.finished());
    EXPECT_TRUE(fed.pieces.empty());
    EXPECT_EQ(fed.unconsumed, 0u);
}

// 5 MiB + 17 bytes come from less than a quarter of that much input, so a single feed call has to
// flush its output several times. With each piece at most 1 MiB, that means at least 6 pieces.
TEST(Inflater, ChunkExpandingBeyondOneMiBIsDrainedInBoundedPieces) {
    std::string data = patterned(5 * 1024 * 1024 + 17);
    std::string deflated = gzipDeflate(data);
    ASSERT_LT(deflated.size(), data.size() / 4);

    Inflater inflater;
    Fed fed = feedAll(inflater, deflated);
    EXPECT_TRUE(inflater.finished());
    EXPECT_EQ(fed.unconsumed, 0u);
    EXPECT_EQ(fed.output, data);
    EXPECT_GE(fed.pieces.size(), 6u);
    for (std::size_t piece : fed.pieces) {
        EXPECT_GE(piece, 1u);
        EXPECT_LE(piece, Inflater::outputSize);
    }
}

// The 8 bytes of "TRAILER!" after the end of the deflate stream must come back as unconsumed, not
// be read as more compressed data.
TEST(Inflater, StreamEndingInsideAChunkReportsTheBytesAfterIt) {
    std::string data = patterned(3000);
    Inflater inflater;
    Fed fed = feedAll(inflater, gzipDeflate(data) + "TRAILER!");
    EXPECT_TRUE(inflater.finished());
    EXPECT_EQ(fed.output, data);
    EXPECT_EQ(fed.unconsumed, 8u);
}

// Each one-byte feed may produce no output at all, so all decoder state must survive between
// calls. finished() must stay false until the last byte.
TEST(Inflater, ByteByByteFeedingGivesTheSameOutput) {
    std::string data = patterned(70000);
    std::string deflated = gzipDeflate(data);
    Inflater inflater;
    std::string output;
    for (std::size_t i = 0; i < deflated.size(); ++i) {
        ASSERT_FALSE(inflater.finished()) << "ended early at byte " << i;
        output += feedAll(inflater, std::string_view(deflated).substr(i, 1)).output;
    }
    EXPECT_TRUE(inflater.finished());
    EXPECT_EQ(output, data);
}

// A chunk whose input runs out exactly as the output buffer fills is not
// damaged: the stream simply needs the next chunk.
TEST(Inflater, InputEndingExactlyWhenTheOutputBufferFillsIsNotDamaged) {
    std::string data = patterned(Inflater::outputSize + 4096);
    std::string deflated = storedDeflate(data);
    // 16 full blocks and 16 bytes of the 17th make exactly 1 MiB of output.
    std::size_t cut = 16 * (5 + 65535) + 5 + 16;

    Inflater inflater;
    Fed first = feedAll(inflater, std::string_view(deflated).substr(0, cut));
    // 16 * 65535 + 16 = 1048576, so the first feed ends with its input used up and the output
    // buffer exactly full. The decoder must treat that as needing more input, not as damage.
    EXPECT_EQ(first.output.size(), Inflater::outputSize);
    EXPECT_FALSE(inflater.finished());
    Fed rest = feedAll(inflater, std::string_view(deflated).substr(cut));
    EXPECT_TRUE(inflater.finished());
    EXPECT_EQ(first.output + rest.output, data);
}

// Cutting the last 3 bytes leaves the stream unfinished, yet feed returns normally, so a caller
// has to check finished() itself to detect truncation.
TEST(Inflater, TruncatedStreamIsNotFinishedAndNotAnError) {
    std::string deflated = gzipDeflate(patterned(100000));
    Inflater inflater;
    feedAll(inflater, std::string_view(deflated).substr(0, deflated.size() - 3));
    EXPECT_FALSE(inflater.finished());
}

TEST(Inflater, DamagedDataIsRefused) {
    struct Case {
        const char* what;
        std::string input;
    };
    std::string badLength = storedDeflate("hello");
    badLength[3] ^= 0x01; // NLEN no longer the complement of LEN
    const Case cases[] = {
        {"reserved block type", std::string("\x07\x00\x00", 3)},
        {"stored block with a wrong length complement", badLength},
        {"all bits set", std::string(64, '\xFF')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Inflater inflater;
        try {
            feedAll(inflater, c.input);
            FAIL() << "no error";
        } catch (const PackageError& error) {
            // Every kind of damage maps to the same error, and its text carries the "Not a valid
            // package: " prefix of PackageError::invalid.
            EXPECT_EQ(error, PackageError::invalid("damaged compressed data"));
            EXPECT_STREQ(error.what(), "Not a valid package: damaged compressed data");
        }
    }
}

TEST(Inflater, ConsumerErrorEndsTheFeed) {
    std::string deflated = gzipDeflate(patterned(3 * 1024 * 1024));
    Inflater inflater;
    int calls = 0;
    EXPECT_THROW(inflater.feed(bytesOf(deflated),
                               [&](std::span<const std::byte>) {
                                   ++calls;
                                   throw std::runtime_error("disk full");
                               }),
                 std::runtime_error);
    // 3 MiB of output would normally take several pieces, so a single call shows that the
    // consumer's exception leaves feed at once and no further pieces are delivered.
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace morvex
