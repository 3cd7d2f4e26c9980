/*
 * Tests LoginItem, which turns an autostart desktop entry in the XDG config folder on and off for
 * one program path, and desktopEntryExec, which builds that entry's Exec value. Each test passes
 * an environment map pointing XDG_CONFIG_HOME and HOME into a temporary folder, so no real
 * settings are touched. The checks cover where the file goes, how Exec is quoted for both its
 * string and command-line readings, the refusal of paths no entry can hold, and reading the
 * enabled state from Hidden and X-GNOME-Autostart-enabled in the [Desktop Entry] group only.
 * End-to-end tests install a bundle with packaging/install-bundle and then start both entries
 * through desktop-file-validate and gio launch.
 */
#include "MorvexCore/Shared/LoginItem.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TemporaryFolder;

// The value of `key` in a desktop entry's text, or "<missing>".
std::string valueOf(const std::string& entry, const std::string& key) {
    // Matches an exact "key=" prefix and returns the first match, so it suits the Exec lines
    // written here but would miss "Hidden = true".
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    return "<missing>";
}

// std::getline yields no empty line after a final newline, so a count of seven means exactly seven
// written lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// folder is declared before environment, so it already exists when environment builds its paths
// from it; reordering the members would read an unconstructed folder.
struct LoginItemTest : ::testing::Test {
    TemporaryFolder folder;
    DataRoot::Environment environment{{"XDG_CONFIG_HOME", (folder / "config").string()},
                                      {"HOME", (folder / "home").string()}};
    // Lets a test put arbitrary entry text in place, because enabled() reads whatever file sits at
    // the entry path.
    void writeEntry(const std::string& text) {
        fs::create_directories(folder / "config" / "autostart");
        test::writeFile(folder / "config" / "autostart" / LoginItem::entryName, text);
    }
};

TEST_F(LoginItemTest, WritesAndRemovesTheAutostartEntry) {
    LoginItem item(environment, "/opt/My Games/Morvex.app/morvex");
    // The file name is fixed, not derived from the program, so every LoginItem in one config
    // folder writes the same file.
    EXPECT_EQ(item.file(), folder / "config" / "autostart" / "io.morvex.launcher.desktop");
    EXPECT_FALSE(item.enabled());
    item.setEnabled(true);
    EXPECT_TRUE(item.enabled());
    const std::string entry = readFile(item.file());
    // rfind with position 0 matches only at the start, so this checks that the entry begins with
    // the group header.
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

// Exec is read twice: as a string value (\\ and \t escapes), then as a
// command line (quotes, escapes inside them, %% for a literal %).
TEST_F(LoginItemTest, ExecNamesTheProgramForBothReadingsOfTheEntry) {
    struct Case {
        std::string program;
        std::string exec;
    };
    const Case cases[] = {
        {"/usr/bin/morvex", "/usr/bin/morvex"},
        {"/opt/My Games/morvex", R"("/opt/My Games/morvex")"},
        {"/opt/a#b;c&d|e*f?g(h)i<j>k~l=m/morvex", R"("/opt/a#b;c&d|e*f?g(h)i<j>k~l=m/morvex")"},
        {"/opt/it's/morvex", R"("/opt/it's/morvex")"},
        {"/opt/$HOME/morvex", R"("/opt/\\$HOME/morvex")"},
        {R"(/opt/back\slash/morvex)", R"("/opt/back\\\\slash/morvex")"},
        {R"(/opt/"quoted"/morvex)", R"("/opt/\\"quoted\\"/morvex")"},
        {"/opt/`id`/morvex", R"("/opt/\\`id\\`/morvex")"},
        {"/opt/a\tb/morvex", R"("/opt/a\tb/morvex")"},
        {"/opt/ゲーム/morvex", R"("/opt/ゲーム/morvex")"},
        // GLib looks for the program under its written name, %% and all:
        // such a path is started through sh.
        {"/opt/100%f/morvex", R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" "/opt/100%%f/morvex")"},
    };
    for (const Case& c : cases) {
        LoginItem item(environment, c.program);
        item.setEnabled(true);
        const std::string entry = readFile(item.file());
        // The file's value and desktopEntryExec must agree, since the installed entry is checked
        // against the same function below.
        EXPECT_EQ(valueOf(entry, "Exec"), c.exec) << c.program;
        EXPECT_EQ(desktopEntryExec(c.program), c.exec) << c.program;
        // Seven lines for every path shows that no quoting or escape adds a line or a key.
        EXPECT_EQ(linesOf(entry).size(), 7u) << entry;
        EXPECT_TRUE(item.enabled()) << c.program;
    }
}

// A path no desktop entry can hold is refused, and an entry already there stays.
TEST_F(LoginItemTest, APathNoEntryCanNameIsRefused) {
    LoginItem good(environment, "/usr/bin/morvex");
    good.setEnabled(true);
    const std::string before = readFile(good.file());
    // The paths carry a newline, a carriage return, a control byte and invalid UTF-8. Because
    // every item shares the one entry file, an unchanged file and a true enabled() show that the
    // earlier good entry survived each refusal.
    for (const char* program : {"/opt/a\nHidden=true\n/morvex", "/opt/a\rb/morvex",
                                "/opt/a\001b/morvex", "/opt/\xff\xfe/morvex"}) {
        LoginItem item(environment, program);
        try {
            item.setEnabled(true);
            ADD_FAILURE() << "accepted " << program;
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::invalid_argument) << program;
            EXPECT_NE(std::string(error.what()).find("autostart entry"), std::string::npos);
        }
        EXPECT_EQ(readFile(item.file()), before) << program;
        EXPECT_TRUE(item.enabled());
    }
}

// With no XDG_CONFIG_HOME, the entry goes under HOME/.config.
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
    // One item is reused for every case, so enabled() has to read the file again on each call
    // rather than cache the state.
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
    // A directory at the entry path reads as disabled. Disabling must throw rather than delete the
    // directory, which is still there afterwards.
    EXPECT_THROW(item.setEnabled(false), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(item.file()));
}

// The installed desktop entry (packaging/install-bundle, in shell) and the
// autostart entry name the program by the same rules: both pass
// desktop-file-validate and start the program, with the file handed to it,
// through gio launch, wherever the launcher is installed.
TEST(DesktopEntries, StartTheProgramFromAnyInstallPath) {
    // Skipped, not failed, when either tool is absent, since only this test needs them.
    if (test::runCommand("command -v desktop-file-validate && command -v gio").status != 0)
        GTEST_SKIP() << "desktop-file-validate or gio is missing (scripts/setup installs "
                        "desktop-file-utils and libglib2.0-bin)";
    const fs::path packaging = fs::path(MORVEX_SOURCE_DIR) / "packaging";
    // The names hold quotes, %, backslashes, shell metacharacters, a tab, non-ASCII text, and %f
    // and %%, which field-code expansion would otherwise change.
    for (const std::string name : {
             "plain",
             R"(My "Games" 100% back\slash it's)",
             "$HOME `id` #;&|*?()<>~ a=b\ttab ü %f %%",
             R"(no percent \ " ` $)",
         }) {
        SCOPED_TRACE(name);
        TemporaryFolder folder;
        // A bundle whose program records how it was started.
        const fs::path bundle = folder / "bundle" / "Morvex.app";
        fs::create_directories(bundle / "Contents/Linux");
        fs::create_directories(bundle / "Contents/Resources");
        test::writeFile(bundle / "Contents/Info.json",
                        R"({"CFBundleIdentifier": "io.morvex.launcher", )"
                        R"("CFBundleShortVersionString": "1.0.0"})");
        // The fake program writes $0 and its arguments NUL-separated to a temporary file, then
        // renames it, so the waiting test never reads a half-written record.
        test::writeFile(bundle / "Contents/Linux/morvex",
                        "#!/bin/sh\n"
                        "printf '%s\\0' \"$0\" \"$@\" >\"$MORVEX_RECORD.new\"\n"
                        "mv \"$MORVEX_RECORD.new\" \"$MORVEX_RECORD\"\n");
        fs::permissions(bundle / "Contents/Linux/morvex", fs::perms(0755));
        for (const char* file : {"io.morvex.launcher.desktop", "io.morvex.launcher-mime.xml",
                                 "io.morvex.launcher.svg"})
            fs::copy_file(packaging / file, bundle / "Contents/Resources" / file);

        const fs::path data = folder / name;
        // install-bundle places the bundle under XDG_DATA_HOME, so the installed program path
        // contains the odd folder name under test.
        const fs::path program = data / "io.morvex.launcher/Morvex.app/Contents/Linux/morvex";
        const fs::path installed = data / "applications/io.morvex.launcher.desktop";
        const std::string environment =
            "HOME=" + test::shellQuote((folder / "home").string()) +
            " XDG_DATA_HOME=" + test::shellQuote(data.string()) +
            " MORVEX_RECORD=" + test::shellQuote((folder / "record").string()) + " ";
        ASSERT_EQ(test::runCommand(environment +
                                   test::shellQuote((packaging / "install-bundle").string()) + " " +
                                   test::shellQuote(bundle.string()) + " 2>&1")
                      .status,
                  0);
        const std::string entry = readFile(installed);
        // The installed entry adds the %f field code so that the opened file is passed as one
        // argument.
        EXPECT_EQ(valueOf(entry, "Exec"), desktopEntryExec(program.string()) + " %f");
        // GLib refuses an entry whose TryExec names no program, so the
        // starts below check TryExec as well.

        LoginItem item({{"XDG_CONFIG_HOME", (folder / "config").string()}}, program);
        // Only XDG_CONFIG_HOME is given, so the autostart entry lands in the test folder.
        item.setEnabled(true);

        struct Start {
            fs::path entry;
            std::string file;
            std::vector<std::string> arguments;
        };
        // The blank and "100%" in the package name check that %f substitution passes it through
        // unchanged as one argument.
        const std::string package = (folder / "a 100% b.mvx").string();
        // The installed entry, opened with the package, must start [program, package]; the
        // autostart entry, started with no file, must start [program] alone.
        for (const Start& start : {Start{installed, package, {program.string(), package}},
                                   Start{item.file(), "", {program.string()}}}) {
            SCOPED_TRACE(start.entry.string());
            const auto validation = test::runCommand(
                "desktop-file-validate " + test::shellQuote(start.entry.string()) + " 2>&1");
            EXPECT_EQ(validation.status, 0) << validation.output << readFile(start.entry);
            // Removing the old record makes the wait below see only this launch.
            fs::remove(folder / "record");
            const auto launch = test::runCommand(
                environment + "gio launch " + test::shellQuote(start.entry.string()) +
                (start.file.empty() ? "" : " " + test::shellQuote(start.file)) + " 2>&1");
            ASSERT_EQ(launch.status, 0) << launch.output << readFile(start.entry);
            // gio launch can return before the program has run, so the test waits up to 30 seconds
            // for the record to appear.
            ASSERT_TRUE(test::waitUntil([&] { return fs::exists(folder / "record"); },
                                        std::chrono::seconds(30)));
            std::vector<std::string> arguments;
            std::istringstream record(readFile(folder / "record"));
            for (std::string argument; std::getline(record, argument, '\0');)
                arguments.push_back(argument);
            EXPECT_EQ(arguments, start.arguments);
        }
    }
}

// install-bundle refuses an install folder no desktop entry can name, before it copies anything.
TEST(DesktopEntries, TheInstallStepRefusesAFolderNoEntryCanName) {
    TemporaryFolder folder;
    // Each name has a newline, a carriage return, a control byte or invalid UTF-8. The bundle path
    // does not exist, yet the name error is what is reported and the data folder is never created,
    // so the name check comes before any other work.
    for (const std::string name : {"a\nHidden=true", "a\rb", "a\001b", "a\xff"}) {
        const fs::path data = folder / name;
        const auto result =
            test::runCommand("XDG_DATA_HOME=" + test::shellQuote(data.string()) + " " +
                             test::shellQuote(MORVEX_SOURCE_DIR "/packaging/install-bundle") + " " +
                             test::shellQuote((folder / "missing").string()) + " 2>&1");
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find("cannot name a program"), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(data));
    }
}

} // namespace
} // namespace morvex
