/*
 * Tests how DataRoot picks its root folder from an environment map, and how it compares and
 * composes paths under that root without touching the disk. It also tests the free helpers
 * cachesFolder and createDirectoryWithIntermediates. The root comes from MORVEX_PREFIX, then an
 * absolute XDG_DATA_HOME, then the home folder, and it is normalized lexically.
 */
#include "MorvexCore/Shared/DataRoot.h"
#include "tests/support/TemporaryFolder.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;

TEST(DataRoot, RootFromTheEnvironment) {
    const fs::path cwd = fs::current_path();
    struct Case {
        const char* what;
        DataRoot::Environment environment;
        fs::path root;
    };
    // Worked cases: "/tmp/a/../b/" becomes "/tmp/b" by lexical normalization; "~/games" and
    // "data/../root" are relative, so they join the working directory; an empty MORVEX_PREFIX
    // counts as unset; XDG_DATA_HOME is used only when absolute, with Morvex appended.
    const Case cases[] = {
        {"prefix", {{"MORVEX_PREFIX", "/r"}, {"HOME", "/home/u"}}, "/r"},
        {"prefix with . and .. parts and a trailing slash",
         {{"MORVEX_PREFIX", "/tmp/a/../b/"}},
         "/tmp/b"},
        {"prefix with repeated slashes", {{"MORVEX_PREFIX", "/r//s///"}}, "/r/s"},
        {"prefix used unchanged: no tilde expansion",
         {{"MORVEX_PREFIX", "~/games"}, {"HOME", "/home/u"}},
         cwd / "~/games"},
        {"prefix used unchanged: no trimming", {{"MORVEX_PREFIX", "/r "}}, "/r "},
        {"relative prefix", {{"MORVEX_PREFIX", "data/../root"}}, cwd / "root"},
        {"symbolic links are not resolved",
         {{"MORVEX_PREFIX", "/proc/self/cwd/x"}},
         "/proc/self/cwd/x"},
        {"no prefix", {{"HOME", "/home/u"}}, "/home/u/.local/share/Morvex"},
        {"empty prefix",
         {{"MORVEX_PREFIX", ""}, {"HOME", "/home/u"}},
         "/home/u/.local/share/Morvex"},
        {"XDG data folder", {{"XDG_DATA_HOME", "/x/data/"}, {"HOME", "/home/u"}}, "/x/data/Morvex"},
        {"relative XDG data folder is ignored",
         {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/u"}},
         "/home/u/.local/share/Morvex"},
        {"empty XDG data folder is ignored",
         {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u/"}},
         "/home/u/.local/share/Morvex"},
        {"prefix wins over the XDG data folder",
         {{"MORVEX_PREFIX", "/r"}, {"XDG_DATA_HOME", "/x"}},
         "/r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DataRoot(c.environment).url(), c.root);
    }
}

TEST(DataRoot, WithoutHomeTheUserDatabaseNamesTheHomeFolder) {
    // With HOME absent from an empty environment, the home folder comes from the user database
    // entry for the real user id.
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(DataRoot(DataRoot::Environment{}).url(),
              fs::path(user->pw_dir) / ".local/share/Morvex");
}

TEST(DataRoot, EqualRootsFromEquivalentPrefixes) {
    // Equality follows the normalized path, so "/r/./" and "/r/x/.." both equal "/r", while case
    // still tells "/r" from "/R".
    EXPECT_EQ(DataRoot(DataRoot::Environment{{"MORVEX_PREFIX", "/r"}}),
              DataRoot(DataRoot::Environment{{"MORVEX_PREFIX", "/r/./"}}));
    EXPECT_EQ(DataRoot(fs::path("/r/x/..")), DataRoot(fs::path("/r")));
    EXPECT_NE(DataRoot(fs::path("/r")), DataRoot(fs::path("/R")));
}

TEST(DataRoot, Accessors) {
    DataRoot root(fs::path("/r/"));
    const std::pair<fs::path, const char*> cases[] = {
        {root.url(), "/r"},
        {root.device(), "/r/device"},
        {root.device("store"), "/r/device/store"},
        {root.apps(), "/r/device/packages/apps"},
        {root.store(), "/r/device/store"},
        {root.launcher(), "/r/device/launcher"},
        {root.profiles(), "/r/profiles"},
        {root.currentProfileFile(), "/r/device/current-profile"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(path, fs::path(expected));
}

TEST(DataRoot, ComposesPathsWithoutTouchingTheDisk) {
    TemporaryFolder folder;
    DataRoot root(DataRoot::Environment{{"MORVEX_PREFIX", (folder / "root").string()}});
    (void)root.apps();
    (void)root.currentProfileFile();
    // None of the accessors creates a folder, so the root is still missing afterwards.
    EXPECT_FALSE(fs::exists(folder / "root"));
}

TEST(DataRoot, ProcessEnvironment) {
    ASSERT_EQ(::setenv("MORVEX_TEST_VALUE", "a=b", 1), 0);
    // The value holds an equals sign, which must stay in the value rather than end the name; the
    // unsetenv before the check shows the map is a snapshot taken at the call.
    DataRoot::Environment environment = DataRoot::processEnvironment();
    ::unsetenv("MORVEX_TEST_VALUE");
    EXPECT_EQ(environment["MORVEX_TEST_VALUE"], "a=b");
}

TEST(DataRoot, CachesFolder) {
    EXPECT_EQ(cachesFolder({{"HOME", "/home/u"}}), fs::path("/home/u/.cache"));
    // Unlike the data folder, an absolute XDG_CACHE_HOME is used as is, without Morvex appended; a
    // relative one falls back to HOME/.cache.
    EXPECT_EQ(cachesFolder({{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/c"}}), fs::path("/c"));
    EXPECT_EQ(cachesFolder({{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "c"}}),
              fs::path("/home/u/.cache"));
}

TEST(DataRoot, CreateDirectoryWithIntermediates) {
    TemporaryFolder folder;
    createDirectoryWithIntermediates(folder / "a/b/c");
    EXPECT_TRUE(fs::is_directory(folder / "a/b/c"));
    // Existing folders, with or without a trailing slash, are not an error.
    EXPECT_NO_THROW(createDirectoryWithIntermediates(folder / "a/b/c"));
    EXPECT_NO_THROW(createDirectoryWithIntermediates(folder / "a/b/"));

    test::writeFile(folder / "file", "x");
    // A regular file in the way, as the target or as a parent, raises system_error and leaves the
    // file's content intact.
    EXPECT_THROW(createDirectoryWithIntermediates(folder / "file"), std::system_error);
    EXPECT_THROW(createDirectoryWithIntermediates(folder / "file/sub"), std::system_error);
    EXPECT_EQ(test::readFile(folder / "file"), "x");
}

} // namespace
} // namespace morvex
