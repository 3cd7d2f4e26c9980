/*
 * Checks FileHandle opened with openForReading. readAt at a given offset returns how many bytes it
 * got, short or zero at and past the end, and does not move the position that read uses. Opening
 * anything but a regular file fails at once with a std::system_error.
 */
#include "MorvexCore/System/FileHandle.h"
#include "tests/support/Fifos.h"
#include "tests/support/TemporaryFolder.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <system_error>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;

// Lets a call fill the string's own storage; the string must already have the wanted size.
std::span<std::byte> bytes(std::string& s) {
    return std::as_writable_bytes(std::span(s.data(), s.size()));
}

TEST(FileHandle, PositionedReadsStopAtTheEnd) {
    TemporaryFolder folder;
    test::writeFile(folder / "f", "0123456789");
    FileHandle file = FileHandle::openForReading(folder / "f");
    EXPECT_EQ(file.length(), 10u);
    struct Case {
        std::uint64_t offset;
        std::size_t want;
        std::string got;
    };
    const Case cases[] = {
        {0, 4, "0123"}, {8, 4, "89"}, {10, 4, ""}, {1ull << 40, 4, ""}, {3, 0, ""},
    };
    for (const Case& c : cases) {
        std::string buffer(c.want, '\0');
        // Trimming to the returned count is how a short read shows up in the comparison.
        buffer.resize(file.readAt(c.offset, bytes(buffer)));
        EXPECT_EQ(buffer, c.got) << c.offset;
    }
    // Positioned reads leave the file position alone.
    std::string buffer(3, '\0');
    EXPECT_EQ(file.read(bytes(buffer)), 3u);
    EXPECT_EQ(buffer, "012");
}

TEST(FileHandle, OpenFailureIsTheSystemError) {
    TemporaryFolder folder;
    try {
        FileHandle::openForReading(folder / "missing");
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

// Only regular files are read: a FIFO would wait for a writer, a device may
// never end. Both are refused at once, like a folder.
TEST(FileHandle, AnythingButARegularFileIsRefusedWithoutWaiting) {
    TemporaryFolder folder;
    test::makeFifo(folder / "fifo");
    fs::create_directory(folder / "folder");
    fs::create_symlink("/dev/zero", folder / "device");
    struct Case {
        const char* name;
        int error;
    };
    // A FIFO and a device both give EINVAL, a folder EISDIR.
    for (const Case& c : {Case{"fifo", EINVAL}, Case{"device", EINVAL}, Case{"folder", EISDIR}}) {
        int error = 0;
        bool returned = test::returnsWithoutAWriter(folder / "fifo", [&] {
            try {
                FileHandle::openForReading(folder / c.name);
            } catch (const std::system_error& e) {
                error = e.code().value();
            }
        });
        EXPECT_TRUE(returned) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

} // namespace
} // namespace morvex
