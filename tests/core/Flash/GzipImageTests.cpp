/*
 * Tests gunzipImage, an incremental gzip unpacker that takes one chunk of input at a time. The
 * caller carries the unpacker's state across calls: a GzipUnpackState, a SHA256Hasher, a running
 * total and an output handle, one set for a whole stream. The unpack helper feeds a file in
 * fixed-size chunks and gathers the error text, completion, member count, digest and total into an
 * Outcome. Most cases compare that Outcome with what the gzip tool itself decompresses. Further
 * tests cover multi-member streams, trailing zeros, split headers, header and size limits, write
 * failures, and isR36SImage's check of the boot record.
 */
#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Flash/GzipImage.h"
#include "MorvexCore/Shared/PackageError.h"
#include "tests/core/Flash/FlashFixtures.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <system_error>
#include <zlib.h>

namespace morvex {
namespace {

using test::TemporaryFolder;

struct Outcome {
    std::optional<std::string> error; // what() of the error thrown, if any
    // Taken from state after the last chunk or after the throw. A cut stream therefore shows as
    // false with no error.
    bool complete = false;
    // Starts at the caller's startTotal, so it is that value plus the bytes unpacked.
    std::uint64_t total = 0;
    std::string sha256;
    // The member count the state had reached when unpacking stopped, whether it finished or
    // failed.
    std::uint64_t members = 0;
};

// Feeds the file in chunks of the given size, as an image preparer would.
Outcome unpack(const std::filesystem::path& file, const std::filesystem::path& out,
               std::size_t chunkSize, std::uint64_t startTotal = 0) {
    Outcome outcome;
    GzipUnpackState state;
    SHA256Hasher hasher;
    outcome.total = startTotal;
    // O_TRUNC gives each unpack an empty output file, even when an earlier case used the same
    // path.
    FileHandle output(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    FileHandle input = FileHandle::openForReading(file);
    std::vector<std::byte> chunk(chunkSize);
    try {
        // The loop ends on a zero-byte read and never tells gunzipImage the input is over. A
        // stream that is cut short is left incomplete instead of raising an error.
        for (std::size_t n; (n = input.read(chunk)) > 0;)
            gunzipImage(std::span(chunk).first(n), state, hasher, outcome.total, output);
    } catch (const FlashError& error) {
        EXPECT_EQ(error.kind(), FlashError::Kind::image);
        outcome.error = error.what();
    } catch (const PackageError& error) {
        outcome.error = error.what();
    }
    outcome.complete = state.complete();
    outcome.members = state.members;
    // The digest is finished even after an error, and covers whatever had been hashed by then.
    outcome.sha256 = sha256DigestHex(hasher.finish());
    return outcome;
}

// Public: the case tables make their files through it.
class GzipImageTest : public ::testing::Test {
public:
    void SetUp() override {
        // Noise, a long run of zeros and text: several inflater buffers' worth.
        std::string data = test::noiseBytes(300'000, 11) + std::string(1'500'000, '\0');
        // Numbered text lines are appended until the data reaches at least 2,600,000 bytes, so the
        // file ends in text.
        for (int i = 0; data.size() < 2'600'000; ++i)
            data += "line " + std::to_string(i) + " of the card image\n";
        test::writeFile(folder / "data.img", data);
        // 70,003 bytes: 70,000 bytes of noise followed by "end".
        test::writeFile(folder / "other.img", test::noiseBytes(70'000, 12) + "end");
    }

    std::filesystem::path gzip(const std::string& command, const std::string& name) {
        std::filesystem::path file = folder / name;
        // Runs in folder with its output sent to folder/name, so commands name their inputs
        // relative to folder.
        test::runChecked("cd " + test::shellQuote(folder.path().string()) + " && " + command +
                         " > " + test::shellQuote(file.string()));
        return file;
    }

    // What gzip itself unpacks from the file, whatever it thinks of trailing bytes.
    std::string peerDigest(const std::filesystem::path& file) {
        // stderr is dropped, and the first 64 characters of sha256sum's output are the hex digest.
        return test::runCommand("gzip -dc " + test::shellQuote(file.string()) +
                                " 2>/dev/null | sha256sum")
            .output.substr(0, 64);
    }

    TemporaryFolder folder;
};

std::string bytesOf(const std::filesystem::path& file) {
    return test::readFile(file);
}

TEST_F(GzipImageTest, UnpacksWhatGzipWroteOrFailsAsItShould) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path(GzipImageTest&)> make;
        std::optional<std::string> error; // none: unpacks, complete, with gzip's digest
        // Checked only when no error is expected. Incomplete cases stop after that check, since
        // their output is partial.
        bool complete = true;
    };
    // Makes a case builder: compress data.img with -n (no name or time in the header), change the
    // bytes with edit, and write them under name.
    auto edited = [](const char* name, std::function<void(std::string&)> edit) {
        return [=](GzipImageTest& t) {
            std::string bytes = bytesOf(t.gzip("gzip -n -c data.img", "plain.gz"));
            edit(bytes);
            std::filesystem::path file = t.folder / name;
            test::writeFile(file, bytes);
            return file;
        };
    };
    const Case cases[] = {
        {"with the name field",
         [](GzipImageTest& t) { return t.gzip("gzip -c data.img", "named.gz"); }, std::nullopt},
        {"without the name field",
         [](GzipImageTest& t) { return t.gzip("gzip -n -9 -c data.img", "unnamed.gz"); },
         std::nullopt},
        {"compressed fast from a pipe",
         [](GzipImageTest& t) { return t.gzip("gzip -1 < data.img", "piped.gz"); }, std::nullopt},
        {"two members",
         [](GzipImageTest& t) {
             t.gzip("gzip -c data.img", "a.gz");
             t.gzip("gzip -n -c other.img", "b.gz");
             return t.gzip("cat a.gz b.gz", "both.gz");
         },
         std::nullopt},
        {"an empty member between two",
         [](GzipImageTest& t) {
             t.gzip("gzip -c data.img", "a.gz");
             t.gzip("printf '' | gzip -c", "empty.gz");
             t.gzip("gzip -c other.img", "b.gz");
             return t.gzip("cat a.gz empty.gz b.gz", "three.gz");
         },
         std::nullopt},
        {"zeros after the end",
         edited("zeros.gz", [](std::string& b) { b += std::string(5000, '\0'); }), std::nullopt},
        {"header with extra field, comment and header CRC",
         edited("fields.gz",
                [](std::string& b) {
                    // A hand-built 10-byte header whose flag byte asks for an extra field, a
                    // comment and a header CRC. It replaces the tool's own 10-byte header, while
                    // the deflate body after it is kept.
                    std::string header("\x1f\x8b\x08\x16\0\0\0\0\0\x03", 10);
                    // The extra field is a 2-byte little-endian length of 3 followed by "abc". The
                    // comment follows with its terminating zero.
                    header += std::string("\x03\0abc", 5) + std::string("made by hand\0", 13);
                    // gzip checks the header's CRC-16: the low half of its CRC-32.
                    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()),
                                      static_cast<uInt>(header.size()));
                    // The CRC-16 is stored little-endian, low byte first.
                    header += static_cast<char>(crc & 0xFF);
                    header += static_cast<char>((crc >> 8) & 0xFF);
                    b.replace(0, 10, header);
                }),
         std::nullopt},
        {"one stray byte after the end", edited("stray.gz", [](std::string& b) { b += '\x01'; }),
         "The image has data after its end"},
        {"zeros then another member",
         [](GzipImageTest& t) {
             t.gzip("gzip -n -c data.img", "a.gz");
             t.gzip("head -c 100 /dev/zero", "zeros");
             // The 100 zeros are followed by more data, so they cannot count as end padding; the
             // same zeros at the very end are accepted in the "zeros after the end" case.
             return t.gzip("cat a.gz zeros a.gz", "padded.gz");
         },
         "The image has data after its end"},
        {"a damaged CRC", edited("crc.gz", [](std::string& b) { b[b.size() - 8] ^= 1; }),
         "The image is corrupt (CRC mismatch)"},
        {"a damaged length", edited("length.gz", [](std::string& b) { b[b.size() - 1] ^= 0x40; }),
         "The image is corrupt (length mismatch)"},
        {"another magic", edited("magic.gz", [](std::string& b) { b[1] = 'x'; }),
         "The image is not gzip"},
        {"another method", edited("method.gz", [](std::string& b) { b[2] = 7; }),
         "The image is not gzip"},
        {"a reserved flag", edited("flag.gz", [](std::string& b) { b[3] |= 0x20; }),
         "The image uses unknown gzip flags"},
        {"damaged deflate data", edited("deflate.gz", [](std::string& b) { b[10] |= 0x06; }),
         "Not a valid package: damaged compressed data"},
        {"cut short", edited("cut.gz", [](std::string& b) { b.resize(b.size() - 100); }),
         std::nullopt, false},
        {"cut in the trailer",
         edited("cut-trailer.gz", [](std::string& b) { b.resize(b.size() - 3); }), std::nullopt,
         false},
        {"cut in the header", edited("cut-header.gz", [](std::string& b) { b.resize(9); }),
         std::nullopt, false},
        {"a lone 1F after the end", edited("lone.gz", [](std::string& b) { b += '\x1f'; }),
         std::nullopt, false},
        {"nothing at all", edited("nothing.gz", [](std::string& b) { b.clear(); }), std::nullopt,
         false},
    };
    // Whole reads, reads that cut members and headers anywhere, and tiny reads.
    const std::size_t chunkSizes[] = {4 << 20, (1 << 16) + 3, 7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path file = c.make(*this);
        for (std::size_t chunkSize : chunkSizes) {
            SCOPED_TRACE(chunkSize);
            // The same card.img is truncated and rewritten by every unpack.
            Outcome outcome = unpack(file, folder / "card.img", chunkSize);
            EXPECT_EQ(outcome.error, c.error);
            if (c.error)
                continue;
            EXPECT_EQ(outcome.complete, c.complete);
            if (!c.complete)
                continue;
            // The digest must equal gzip's own output, and the written file must match both that
            // digest and the total.
            EXPECT_EQ(outcome.sha256, peerDigest(file));
            EXPECT_EQ(test::fileSHA256(folder / "card.img"), outcome.sha256);
            EXPECT_EQ(outcome.total, std::filesystem::file_size(folder / "card.img"));
        }
    }
}

TEST_F(GzipImageTest, EveryMemberIsCheckedAgainstItsOwnTrailer) {
    gzip("gzip -c data.img", "a.gz");
    gzip("gzip -c other.img", "b.gz");
    std::string second = bytesOf(folder / "b.gz");
    // Breaks only the CRC of the last member, other.img's.
    second[second.size() - 8] ^= 1;
    test::writeFile(folder / "b.gz", second);
    std::filesystem::path file = gzip("cat a.gz a.gz b.gz", "three.gz");
    Outcome outcome = unpack(file, folder / "card.img", 1 << 20);
    EXPECT_EQ(outcome.error, "The image is corrupt (CRC mismatch)");
    // Only the two good copies of data.img are counted, since the third member fails its own
    // trailer check before counting.
    EXPECT_EQ(outcome.members, 2u);
    // The broken member's data was written before its trailer could be checked.
    EXPECT_EQ(std::filesystem::file_size(folder / "card.img"),
              2 * std::filesystem::file_size(folder / "data.img") +
                  std::filesystem::file_size(folder / "other.img"));
}

// Zeros after a member followed by another member are refused, wherever the chunk boundaries fall.
// This includes the case where the padding arrives alone and the next member starts a fresh call.
TEST_F(GzipImageTest, ZeroPaddingEndsTheStreamHoweverTheInputIsSplit) {
    const std::string member = bytesOf(gzip("gzip -n -c other.img", "a.gz"));
    // The member followed by 100 zero bytes, to which each case then adds a second member.
    const std::string padded = member + std::string(100, '\0');
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {"one chunk", {padded + member}},
        {"the next member in its own chunk", {padded, member}},
        {"the padding in its own chunk", {member, std::string(100, '\0'), member}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GzipUnpackState state;
        SHA256Hasher hasher;
        std::uint64_t total = 0;
        // Truncated for each case, so cases do not see each other's output.
        FileHandle output(
            ::open((folder / "card.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        try {
            for (const std::string& chunk : c.chunks)
                gunzipImage(std::as_bytes(std::span(chunk)), state, hasher, total, output);
            // Reached only if every chunk was accepted, which is the failure this test looks for.
            ADD_FAILURE() << "accepted";
        } catch (const FlashError& error) {
            EXPECT_STREQ(error.what(), "The image has data after its end");
        }
    }
}

TEST_F(GzipImageTest, StopsAtThirtyTwoDecimalGigabytes) {
    // The running total is the caller's: start it just below the bound.
    std::filesystem::path file = gzip("gzip -c data.img", "a.gz");
    const std::uint64_t size = std::filesystem::file_size(folder / "data.img");

    // The start is the bound minus data.img's size, so the unpack ends exactly on
    // maximumUnpackedImageSize, which is 32,000,000,000 by the next check.
    Outcome exact = unpack(file, folder / "card.img", 4 << 20, maximumUnpackedImageSize - size);
    EXPECT_EQ(exact.error, std::nullopt);
    EXPECT_EQ(exact.total, 32'000'000'000u);

    // One byte higher, so the unpack's last byte would cross the bound.
    Outcome over = unpack(file, folder / "card.img", 4 << 20, maximumUnpackedImageSize - size + 1);
    EXPECT_EQ(over.error, "The image unpacks to more than 32 GB, larger than any R36S card image");
    // The block that crossed the bound was not written.
    EXPECT_LT(std::filesystem::file_size(folder / "card.img"), size);
}

TEST_F(GzipImageTest, AFailedWriteOfTheUnpackedImagePassesThroughUnchanged) {
    std::filesystem::path file = gzip("gzip -c data.img", "a.gz");
    const std::string bytes = bytesOf(file);
    GzipUnpackState state;
    SHA256Hasher hasher;
    std::uint64_t total = 0;
    // Every write to /dev/full fails with ENOSPC. The test expects that system_error to reach the
    // caller as it was, not wrapped in a FlashError.
    FileHandle full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    // Stops the test if /dev/full cannot be opened, rather than testing a null handle.
    ASSERT_TRUE(full);
    try {
        gunzipImage(std::as_bytes(std::span(bytes)), state, hasher, total, full);
        ADD_FAILURE() << "the write went ahead";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOSPC);
    }
}

TEST_F(GzipImageTest, RefusesHeadersLongerThanOneMebibyte) {
    // A header whose flag byte asks only for a name field.
    std::string bytes("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10);
    bytes += std::string(3 << 20, 'n'); // a name field without its end
    test::writeFile(folder / "endless.gz", bytes);
    // With 1 MiB and with 4 MiB chunks, the limit must trip whether the header arrives over
    // several reads or in one.
    for (std::size_t chunkSize : {std::size_t{1} << 20, std::size_t{4} << 20}) {
        Outcome outcome = unpack(folder / "endless.gz", folder / "card.img", chunkSize);
        EXPECT_EQ(outcome.error, "The image has a gzip header longer than 1 MiB");
    }
    // The same with the name's end in sight: one read or many, it is refused.
    bytes += '\0';
    // Adds other.img's compressed body without its 10-byte header, making a well-formed member
    // whose header is still over 3 MiB.
    bytes += bytesOf(gzip("gzip -n -c other.img", "a.gz")).substr(10);
    test::writeFile(folder / "long-name.gz", bytes);
    for (std::size_t chunkSize : {std::size_t{1} << 20, std::size_t{4} << 20}) {
        Outcome outcome = unpack(folder / "long-name.gz", folder / "card.img", chunkSize);
        EXPECT_EQ(outcome.error, "The image has a gzip header longer than 1 MiB");
    }
}

TEST_F(GzipImageTest, HeadersFedOneByteAtATimeGiveTheSameImage) {
    // Every optional field, with a long name, so that a scan resuming in the
    // wrong place would miss or misplace a field's end.
    std::string header("\x1f\x8b\x08\x1e\0\0\0\0\0\x03", 10);
    // Flags ask for the extra field, name, comment and header CRC. The extra field holds a zero
    // byte ("a\0c") that must not be taken for the name's end, and the name is 64 KiB long.
    header += std::string("\x03\0a\0c", 5) + std::string(64 << 10, 'n') + '\0';
    header += std::string("made by hand") + '\0';
    uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
    header += static_cast<char>(crc & 0xFF);
    header += static_cast<char>((crc >> 8) & 0xFF);
    const std::string body = bytesOf(gzip("gzip -n -c other.img", "a.gz")).substr(10);
    const std::string member = header + body;
    // Two copies of the same member, so the second header is parsed from a state left by a
    // finished member.
    test::writeFile(folder / "two.gz", member + member);

    GzipUnpackState state;
    SHA256Hasher hasher;
    std::uint64_t total = 0;
    FileHandle output(
        ::open((folder / "card.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    for (int i = 0; i < 2; ++i) {
        for (std::size_t j = 0; j < header.size(); ++j) {
            // One header byte per call.
            gunzipImage(std::as_bytes(std::span(header).subspan(j, 1)), state, hasher, total,
                        output);
            // The header ends with its last byte, not before.
            ASSERT_EQ(state.stage == GzipUnpackState::Stage::header, j + 1 < header.size()) << j;
        }
        // The whole body in one call.
        gunzipImage(std::as_bytes(std::span(body)), state, hasher, total, output);
    }
    EXPECT_TRUE(state.complete());
    EXPECT_EQ(state.members, 2u);
    EXPECT_EQ(sha256DigestHex(hasher.finish()), peerDigest(folder / "two.gz"));
    // Twice other.img's 70,003 bytes: 140,006.
    EXPECT_EQ(total, 2 * std::filesystem::file_size(folder / "other.img"));
}

TEST_F(GzipImageTest, RecognisesTheR36SBootRecord) {
    // Builds `size` zero bytes with `signature` stored little-endian at bytes 440-443. Bytes
    // 510-511 get 0x55 0xAA when asked for and when there is room.
    auto record = [](std::size_t size, std::uint32_t signature, bool bootSignature) {
        std::string bytes(size, '\0');
        // The bound on 440+i lets short buffers take only as much of the signature as fits.
        for (std::size_t i = 0; i < 4 && 440 + i < size; ++i)
            bytes[440 + i] = static_cast<char>(signature >> (8 * i));
        if (bootSignature && size >= 512) {
            bytes[510] = '\x55';
            bytes[511] = '\xAA';
        }
        return bytes;
    };
    // A real disk made by sfdisk with label-id 0x36335030, the signature of the accepted cases,
    // checked at the end.
    test::runChecked("cd " + test::shellQuote(folder.path().string()) +
                     " && truncate -s 8M disk.img && printf 'label: dos\\nlabel-id: "
                     "0x36335030\\n\\nstart=2048, size=4096, type=e\\n' | sfdisk -q disk.img");
    struct Case {
        const char* name;
        std::optional<std::string> bytes; // none: the file is not there
        bool expected;
    };
    const Case cases[] = {
        {"an OS image", record(4096, 0x36335030, true), true},
        {"exactly its boot record", record(512, 0x36335030, true), true},
        {"511 bytes", record(511, 0x36335030, true), false},
        {"another disk signature", record(512, 0x36335031, true), false},
        {"no boot signature", record(512, 0x36335030, false), false},
        {"no file", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path file = folder / "image";
        // Removed first, so the "no file" case finds nothing left from the case before.
        std::filesystem::remove(file);
        if (c.bytes)
            test::writeFile(file, *c.bytes);
        EXPECT_EQ(isR36SImage(file), c.expected);
    }
    EXPECT_TRUE(isR36SImage(folder / "disk.img"));
    EXPECT_FALSE(isR36SImage(folder.path())) << "a folder";
}

} // namespace
} // namespace morvex
