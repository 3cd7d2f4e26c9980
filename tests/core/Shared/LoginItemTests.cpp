#include "MorvexCore/Shared/LoginItem.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TemporaryFolder;

struct LoginItemTest : ::testing::Test {
    TemporaryFolder folder;
    DataRoot::Environment environment{{"XDG_CONFIG_HOME", (folder / "config").string()},
                                      {"HOME", (folder / "home").string()}};
    void writeEntry(const std::string& text) {
        fs::create_directories(folder / "config" / "autostart");
        test::writeFile(folder / "config" / "autostart" / LoginItem::entryName, text);
    }
};

TEST_F(LoginItemTest, WritesAndRemovesTheAutostartEntry) {
    LoginItem item(environment, "/opt/My Games/Morvex.app/morvex");
    EXPECT_EQ(item.file(), folder / "config" / "autostart" / "io.morvex.launcher.desktop");
    EXPECT_FALSE(item.enabled());
    item.setEnabled(true);
    EXPECT_TRUE(item.enabled());
    const std::string entry = readFile(item.file());
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    // A program path with a blank is quoted, so the desktop starts that program.
    EXPECT_NE(entry.find("\nExec=\"/opt/My Games/Morvex.app/morvex\"\n"), std::string::npos);
    item.setEnabled(true); // again: still one entry
    EXPECT_TRUE(item.enabled());
    item.setEnabled(false);
    EXPECT_FALSE(fs::exists(item.file()));
    EXPECT_FALSE(item.enabled());
    item.setEnabled(false); // nothing to remove is no failure
}

TEST_F(LoginItemTest, WithoutConfigHomeTheEntryIsInTheHomeFolder) {
    LoginItem item({{"HOME", (folder / "home").string()}}, "/usr/bin/morvex");
    EXPECT_EQ(item.file(), folder / "home" / ".config" / "autostart" / LoginItem::entryName);
}

TEST_F(LoginItemTest, TheStateIsReadFromTheFile) {
    struct Case {
        const char* text;
        bool enabled;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=morvex\n", true},
        {"[Desktop Entry]\nExec=morvex\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=morvex\nHidden = true\n", false},
        {"[Desktop Entry]\nExec=morvex\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=morvex\nX-GNOME-Autostart-enabled=false\n", false},
        // Keys of another group are not the entry's.
        {"[Desktop Entry]\nExec=morvex\n[Desktop Action x]\nHidden=true\n", true},
        {"# Hidden=true\n[Desktop Entry]\nExec=morvex\n", true},
    };
    LoginItem item(environment, "/usr/bin/morvex");
    for (const Case& c : cases) {
        writeEntry(c.text);
        EXPECT_EQ(item.enabled(), c.enabled) << c.text;
    }
}

TEST_F(LoginItemTest, AFolderInTheWayIsAnError) {
    LoginItem item(environment, "/usr/bin/morvex");
    fs::create_directories(item.file() / "inside");
    EXPECT_FALSE(item.enabled());
    EXPECT_THROW(item.setEnabled(false), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(item.file()));
}

} // namespace
} // namespace morvex
