/*
 * Checks the hashing helpers against outside references: file digests against the sha256sum tool,
 * buffer digests against fixed known vectors, and a one-byte-per-update SHA256Hasher against the
 * one-shot sha256Hex. For sha256OfFile the tests also pin the progress callback. It must report
 * cumulative byte totals at each 1 MiB boundary and at the end of the file, and it must not be
 * called before an open error is thrown. The remaining tests tabulate accepted and rejected inputs
 * for checkIdentifier, checkRelativePath, containsNonHexDigit and isSHA256Hex.
 */
#include "MorvexCore/Shared/Hashing.h"
#include "tests/support/TemporaryFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;

// sha256sum prints the 64 hex digits first and the file name after them, so the first 64
// characters are the digest alone. The path is shell-quoted so that a name with blanks stays one
// argument.
std::string sha256sum(const fs::path& file) {
    std::string line = test::runChecked("sha256sum " + test::shellQuote(file.string()));
    return line.substr(0, 64);
}

// The bytes depend only on the index, so the same size always gives the same content, and the
// writer and the checker of a test agree without sharing any state.
std::string bytePattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return s;
}

// Progress is a running total, not a per-read size: one call per full 1 MiB chunk plus one for a
// partial tail, and none for an empty file. For example, MiB + 1 gives {MiB, MiB + 1}, while
// exactly MiB gives only {MiB}, with no extra call for an empty tail.
TEST(Hashing, FileDigestsMatchSha256sumAndProgressCountsWholeChunks) {
    constexpr std::uint64_t MiB = 1048576;
    struct Case {
        std::uint64_t size;
        std::vector<std::uint64_t> progress;
    };
    // The sizes straddle both SHA-256 block edges (55, 64) and the 1 MiB chunk edges (MiB - 1,
    // MiB, MiB + 1), where padding or chunk counting could slip by one.
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {55, {55}}, // the longest input that fits one SHA-256 block with its padding
        {64, {64}},
        {MiB - 1, {MiB - 1}},
        {MiB, {MiB}},
        {MiB + 1, {MiB, MiB + 1}},
        {2 * MiB + MiB / 2, {MiB, 2 * MiB, 2 * MiB + MiB / 2}},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        fs::path file = folder / ("file-" + std::to_string(c.size));
        test::writeFile(file, bytePattern(c.size));
        std::vector<std::uint64_t> progress;
        std::string digest = sha256OfFile(file, [&](std::uint64_t n) { progress.push_back(n); });
        EXPECT_EQ(digest, sha256sum(file));
        EXPECT_EQ(progress, c.progress);
        // The callback is optional, and leaving it out must not change the digest.
        EXPECT_EQ(sha256OfFile(file), digest); // no callback at all
    }
}

// A FIFO hands the reader at most what the writer has written, here 4096-byte pieces, so progress
// must still be counted per whole 1 MiB: 2621440 bytes give 1048576, 2097152 and 2621440.
TEST(Hashing, PipeDeliveringSmallPiecesStillReportsWholeChunks) {
    TemporaryFolder folder;
    fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string data = bytePattern(2621440);
    // Opening a FIFO for writing blocks until a reader opens it, and that happens inside
    // sha256OfFile, so the writer needs its own thread.
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < data.size(); at += 4096) {
            if (::write(fd, data.data() + at, std::min<std::size_t>(4096, data.size() - at)) < 0)
                break;
        }
        ::close(fd);
    });
    std::vector<std::uint64_t> progress;
    std::string digest = sha256OfFile(fifo, [&](std::uint64_t n) { progress.push_back(n); });
    // The reader sees end of file only after the writer closes its end, so hashing finishes first
    // and the join cannot wait forever.
    writer.join();
    EXPECT_EQ(digest, sha256Hex(data));
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{1048576, 2097152, 2621440}));
}

// A missing file and a directory must both surface as std::system_error carrying the errno value,
// with no progress reported first.
TEST(Hashing, FileErrorsAreSystemErrorsBeforeAnyProgress) {
    TemporaryFolder folder;
    struct Case {
        const char* what;
        fs::path path;
        int error;
    };
    const Case cases[] = {
        {"missing file", folder / "missing", ENOENT},
        {"folder", folder.path(), EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        try {
            sha256OfFile(c.path, [&](std::uint64_t) { ++calls; });
            FAIL() << "no error";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), c.error);
        }
        EXPECT_EQ(calls, 0);
    }
}

// The single NUL case checks that an embedded zero byte is hashed as data and does not end the
// input.
TEST(Hashing, BufferDigestsAreLowercaseHex) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string("\0", 1), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha256Hex(c.input), c.digest);
        // Feeding one byte per update must match the one-shot digest, so the hasher has to carry
        // partial 64-byte blocks across calls.
        SHA256Hasher hasher;
        for (char ch : c.input)
            hasher.update(std::string_view(&ch, 1));
        EXPECT_EQ(sha256DigestHex(hasher.finish()), c.digest);
    }
}

TEST(Hashing, CheckIdentifier) {
    // 63 + 1 + 64 = 128 bytes is the longest accepted identifier; one more byte is refused. By the
    // cases, an identifier needs at least two non-empty dot-separated parts made of lowercase
    // ASCII letters, digits, '-' and '_'.
    std::string valid128 = std::string(63, 'a') + "." + std::string(64, 'b');
    std::string valid129 = valid128 + "c";
    ASSERT_EQ(valid128.size(), 128u);
    const std::pair<std::string, bool> cases[] = {
        {"com.example.game", true},
        {"a.b-c_d.9", true},
        {"a.b", true},
        {valid128, true},
        {valid129, false},
        {"", false},
        {"example", false},
        {"com..example", false},
        {".com.example", false},
        {"com.example.", false},
        {".", false},
        {"com.Example", false},
        {"com.exämple", false},
        {"com.example game", false},
        {"com.example/game", false},
        {"com.example+game", false},
        {std::string("com.ex\0ample", 12), false},
    };
    for (const auto& [text, accepted] : cases)
        EXPECT_EQ(checkIdentifier(text), accepted) << text;
}

// nullopt means the path is accepted; otherwise the text is the reason. Backslashes, colons, NUL
// bytes and a leading slash count as not relative, while empty, "." or ".." parts are a separate
// reason. Names that merely start with dots, such as "..." or "..app", pass.
TEST(Hashing, CheckRelativePath) {
    const std::string notRelative = "is not a relative path";
    const std::string badPart = "has an empty, . or .. part";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", "is empty"},
        {"/bin/app", notRelative},
        {"bin\\app", notRelative},
        {"c:app", notRelative},
        {"bin/app:1", notRelative},
        {std::string("bin/a\0pp", 8), notRelative},
        {"//x", notRelative},
        {"bin//app", badPart},
        {"bin/./app", badPart},
        {"bin/../app", badPart},
        {"bin/", badPart},
        {"./bin", badPart},
        {"..", badPart},
        {".", badPart},
        {"bin/app", std::nullopt},
        {"...", std::nullopt},
        {".hidden/app", std::nullopt},
        {"bin/..app", std::nullopt},
        {"名前/ファイル", std::nullopt},
    };
    for (const auto& [text, reason] : cases)
        EXPECT_EQ(checkRelativePath(text), reason) << text;
}

// Only lowercase digits count as hex, so any uppercase letter is reported as non-hex. A digest
// must be exactly 64 such characters, counted in bytes.
TEST(Hashing, HexDigitRules) {
    const std::string digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    std::string upper = digest;
    upper[10] = 'F';
    struct Case {
        std::string text;
        bool nonHex;
        bool isDigest;
    };
    const Case cases[] = {
        {"", false, false},
        {"0123456789abcdef", false, false},
        {"A", true, false},
        {"abcdeF", true, false},
        {"g", true, false},
        {" 0", true, false},
        {digest, false, true},
        {digest.substr(0, 63), false, false},
        {digest + "0", false, false},
        {upper, true, false},
        {digest.substr(0, 62) + "é", true, false}, // 64 bytes, not 64 digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(containsNonHexDigit(c.text), c.nonHex);
        EXPECT_EQ(isSHA256Hex(c.text), c.isDigest);
    }
}

} // namespace
} // namespace morvex
