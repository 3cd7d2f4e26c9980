/*
 * Checks extendedAttributes read, write and remove against a real file. A missing attribute comes
 * back as nullopt, an empty value as an empty string, and failures as std::system_error carrying
 * errno. Symbolic links are never followed.
 */
#include "MorvexCore/System/ExtendedAttributes.h"
#include "tests/support/TemporaryFolder.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;

// Turns a call into its errno: the system_error code if it throws one, 0 if it returns; any other
// exception passes through.
int errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

TEST(ExtendedAttributes, ReadsWhatAnotherProgramWroteAndTellsMissingApart) {
    TemporaryFolder folder;
    fs::path file = folder / "file";
    test::writeFile(file, "");
    EXPECT_EQ(extendedAttributes::read(file, "user.io.morvex.test", 100), std::nullopt);

    // Python sets the three-byte value a, NUL, b, so the read is checked against bytes this code
    // did not write and that hold a NUL.
    test::runChecked("python3 -c \"import os, sys; os.setxattr(sys.argv[1], 'user.io.morvex.test', "
                     "b'a\\\\x00b')\" " +
                     test::shellQuote(file.string()));
    EXPECT_EQ(extendedAttributes::read(file, "user.io.morvex.test", 100), std::string("a\0b", 3));
    // A limit of 2, below the 3-byte value, is an E2BIG error rather than a cut value.
    EXPECT_EQ(errorOf([&] { extendedAttributes::read(file, "user.io.morvex.test", 2); }), E2BIG);

    extendedAttributes::write(file, "user.io.morvex.test", "");
    EXPECT_EQ(extendedAttributes::read(file, "user.io.morvex.test", 100), "");
    extendedAttributes::remove(file, "user.io.morvex.test");
    extendedAttributes::remove(file, "user.io.morvex.test"); // already gone: no error
    EXPECT_EQ(extendedAttributes::read(file, "user.io.morvex.test", 100), std::nullopt);

    // A missing file is an error from read, not nullopt; nullopt means only that the attribute is
    // missing.
    EXPECT_EQ(errorOf([&] { extendedAttributes::read(folder / "missing", "user.x", 100); }),
              ENOENT);
    EXPECT_EQ(errorOf([&] { extendedAttributes::write(folder / "missing", "user.x", "v"); }),
              ENOENT);
}

TEST(ExtendedAttributes, NeverFollowsLinks) {
    TemporaryFolder folder;
    fs::create_directory(folder / "target");
    extendedAttributes::write(folder / "target", "user.io.morvex.test", "target");
    fs::create_directory_symlink(folder / "target", folder / "link");
    // The link itself has no such attribute, and user attributes cannot be set on links.
    EXPECT_EQ(extendedAttributes::read(folder / "link", "user.io.morvex.test", 100), std::nullopt);
    EXPECT_NE(
        errorOf([&] { extendedAttributes::write(folder / "link", "user.io.morvex.test", "v"); }),
        0);
    EXPECT_EQ(extendedAttributes::read(folder / "target", "user.io.morvex.test", 100), "target");
}

} // namespace
} // namespace morvex
