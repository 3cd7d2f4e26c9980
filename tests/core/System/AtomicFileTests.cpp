/*
 * Checks writeFileAtomically in a TemporaryFolder. The bytes land exactly, and the file gets mode
 * 0644 whatever the umask. A reader that already has the file open keeps the old contents after a
 * replacement. Failures throw std::system_error and leave the folder as it was. Each test ends by
 * listing the folder with namesIn, so a leftover temporary file beside the target fails it.
 */
#include "MorvexCore/System/AtomicFile.h"
#include "tests/support/TemporaryFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TemporaryFolder;

// Sorted because directory_iterator yields entries in no set order, and the tests compare whole
// lists.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, WritesTheBytesWithMode0644) {
    TemporaryFolder folder;
    // With umask 0077 a plain create at 0644 would come out 0600 (0644 & ~0077), so the 0644
    // checked below shows the mode is set regardless of the umask.
    mode_t old = ::umask(0077);
    // The explicit length 14 keeps the NUL and the "tail" after it; built from the bare literal,
    // the string would stop at the NUL after 9 bytes.
    writeFileAtomically(folder / "settings.ini", std::string("name = a\n\0tail", 14));
    ::umask(old);
    EXPECT_EQ(readFile(folder / "settings.ini"), std::string("name = a\n\0tail", 14));
    struct stat st {};
    ASSERT_EQ(::stat((folder / "settings.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"settings.ini"});

    writeFileAtomically(folder / "empty", "");
    EXPECT_EQ(fs::file_size(folder / "empty"), 0u);
}

TEST(AtomicFile, ReplacesTheTargetWithoutDisturbingItsReaders) {
    TemporaryFolder folder;
    fs::path target = folder / "running.json";
    writeFileAtomically(target, "old contents");
    int reader = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    writeFileAtomically(target, "new");
    EXPECT_EQ(readFile(target), "new");
    // A reader that opened the old file still sees all of it: the new file
    // took the old one's place rather than overwriting it.
    char buffer[64] = {};
    ssize_t n = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "old contents");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"running.json"});
}

TEST(AtomicFile, FailureLeavesTheTargetAndNoTemporaryFile) {
    TemporaryFolder folder;
    fs::create_directories(folder / "taken/inside");
    struct Case {
        const char* what;
        fs::path target;
        int error;
    };
    const Case cases[] = {
        {"missing folder", folder / "missing/file", ENOENT},
        {"target is a folder", folder / "taken", EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            writeFileAtomically(c.target, "bytes");
            FAIL() << "no error";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), c.error);
        }
    }
    // Only the folder remains, with its content intact: neither failed call left a temporary file
    // or replaced the folder.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"taken"});
    EXPECT_TRUE(fs::is_directory(folder / "taken/inside"));
}

} // namespace
} // namespace morvex
