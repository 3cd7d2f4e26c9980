/*
 * Tests AppLibrary's install, listing, removal and leftover sweeping against real folders, along
 * with the store-origin record kept in an extended attribute on each app folder. Each test gets a
 * fresh TemporaryFolder, a DataRoot inside it, and an AppLibrary over that root. Packages are
 * written by PackageBuilder into the temporary folder and then installed from there. Tests that
 * expect a refusal take a snapshot of the apps folder before and after the attempt, so any staged,
 * partly written or lost entry shows up as a difference. Some tests read the attribute back
 * through python3, which checks the stored bytes independently of AppLibrary's own reader.
 */
#include "MorvexCore/Library/AppLibrary.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/System/ExtendedAttributes.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/TemporaryFolder.h"

#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>
#include <thread>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::PackageBuilder;
using test::TemporaryFolder;

// A running test that answers false for every id, so an install or removal is never stopped by the
// running check.
const AppLibrary::RunningTest nothingRuns = [](const std::string&) { return false; };

// A fixed store origin whose last field is 64 characters long; it is used to check that the
// attribute round-trips exactly.
const StoreOrigin storeOrigin{"example/game", 42, "1.0", "v1.0", std::string(64, 'a')};

// Everything below a folder, links not followed: type, mode, bytes and the
// store-origin attribute of each entry, by relative path.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Keys are paths relative to the folder, so two snapshots of the same tree compare equal; each
    // value is "mode|bytes|attribute".
    std::map<std::string, std::string> state;
    // The iterator does not follow folder links by default, and lstat below does not follow file
    // links, so a planted link is recorded as a link rather than as its target.
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        struct stat info {};
        // A failed lstat marks the test as failed but does not stop the walk; the entry is then
        // recorded with a zero mode.
        EXPECT_EQ(::lstat(it->path().c_str(), &info), 0);
        std::string value = std::to_string(info.st_mode) + "|";
        // Only regular files add their bytes; folders and links contribute only their mode and
        // attribute.
        if (S_ISREG(info.st_mode))
            value += test::readFile(it->path());
        try {
            value += "|" +
                     extendedAttributes::read(it->path(), AppLibrary::storeOriginAttribute, 1 << 20)
                         .value_or("<none>");
        } catch (const std::system_error&) {
            value += "|<unreadable>";
        }
        state[fs::relative(it->path(), folder).string()] = value;
    }
    return state;
}

// The store-origin attribute of a folder as python3 reads it, written to standard output as is.
std::string pythonGetxattr(const fs::path& folder) {
    // Runs python3's os.getxattr on the folder without following links and returns its raw output,
    // so the test checks the bytes on disk rather than what AppLibrary decodes from them.
    return test::runChecked("python3 -c " +
                            test::shellQuote("import os, sys; sys.stdout.buffer.write(os.getxattr("
                                             "sys.argv[1], 'user.io.morvex.store-origin', "
                                             "follow_symlinks=False))") +
                            " " + test::shellQuote(folder.string()));
}

// Members are built in declaration order: folder first, then root inside it, then library over
// root. Moving a declaration above the one it uses would build it from an unconstructed member.
class AppLibraryTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    DataRoot root{folder / "data"};
    AppLibrary library{root};

    // Without a name every call writes "p.mvx", so a later call overwrites the previous package
    // file.
    fs::path package(const PackageBuilder& builder, const std::string& name = "p.mvx") {
        return builder.write(folder / name);
    }

    // "" on success, else the error's kind and payload.
    std::string installOutcome(const fs::path& file,
                               std::optional<std::string> expectedID = std::nullopt,
                               const AppLibrary::RunningTest& isRunning = nothingRuns) {
        // Flattens a refusal into one "kind: payload" string, so a table of cases can be compared
        // with a single EXPECT_EQ; any other exception propagates and fails the test.
        try {
            library.install(file, expectedID, isRunning);
            return "";
        } catch (const PackageError& error) {
            // The array is indexed by the kind's integer value, so its order must follow the order
            // of PackageError::Kind's enumerators.
            static const char* kinds[] = {"invalid", "unsupported", "running", "notInstalled",
                                          "io"};
            return std::string(kinds[static_cast<int>(error.kind())]) + ": " + error.payload();
        }
    }
};

// Installs with no expected id and no store origin, using the three-argument overload.
TEST_F(AppLibraryTest, InstallsAFileWithANullOriginThatPythonReads) {
    PackageBuilder builder;
    builder.file("data/level.txt", "1");
    // Comparing against now minus two seconds accepts an installedAt up to two seconds earlier
    // than the call.
    auto before = InstalledApp::Clock::now() - std::chrono::seconds(2);
    InstalledApp app = library.install(package(builder), std::nullopt, nothingRuns);

    // The default PackageBuilder yields id com.example.game with entry bin/game and no icon, as
    // these expectations show.
    EXPECT_EQ(app.directory, root.apps() / "com.example.game");
    EXPECT_EQ(app.id(), "com.example.game");
    EXPECT_EQ(app.entryURL(), root.apps() / "com.example.game/bin/game");
    EXPECT_EQ(app.iconURL(), std::nullopt);
    EXPECT_EQ(app.originRecord, AppOriginRecord::recorded());
    EXPECT_GE(app.installedAt, before);
    EXPECT_EQ(test::readFile(app.directory / "data/level.txt"), "1");
    // Without a store origin the attribute holds the text "null", which reads back as recorded()
    // with no origin, not as legacy.
    EXPECT_EQ(pythonGetxattr(app.directory), "null");
    // Listing and lookup by id return a value equal to the one install returned.
    EXPECT_EQ(library.apps(), std::vector<InstalledApp>{app});
    EXPECT_EQ(library.app("com.example.game"), app);
}

TEST_F(AppLibraryTest, RecordsTheStoreOriginAsPythonReadsIt) {
    // The four-argument overload also takes an expected id and the store origin to record.
    InstalledApp app =
        library.install(package(PackageBuilder()), "com.example.game", storeOrigin, nothingRuns);
    EXPECT_EQ(app.originRecord, AppOriginRecord::recorded(storeOrigin));
    // The attribute holds exactly what encodeStoreOrigin produces, byte for byte.
    EXPECT_EQ(pythonGetxattr(app.directory), encodeStoreOrigin(storeOrigin));

    // Reinstalling from a file replaces the folder and the record as a whole.
    PackageBuilder next;
    next.manifest["version"] = "2.0";
    // The three-argument reinstall records no origin, so the earlier store origin is not carried
    // over.
    app = library.install(package(next, "next.mvx"), std::nullopt, nothingRuns);
    EXPECT_EQ(app.originRecord, AppOriginRecord::recorded());
    EXPECT_EQ(app.manifest.version, "2.0");
}

// Every case is one change to an otherwise valid package; each must be refused with its exact
// text, without consulting the running test and without changing anything under the apps folder.
TEST_F(AppLibraryTest, HostilePackagesLeaveTheAppsFolderAsItWas) {
    PackageBuilder installed;
    installed.file("saves/keep.txt", "old version").file("only-in-old.txt", "x");
    // The installed version carries a store origin, so the final check can tell whether its record
    // survived all the refused installs.
    library.install(package(installed, "old.mvx"), std::nullopt, storeOrigin, nothingRuns);
    // A folder belonging to no app, so the snapshot also covers entries that an install must never
    // touch.
    fs::create_directories(root.apps() / "other.folder");
    test::writeFile(root.apps() / "other.folder/file", "untouched");
    const auto before = snapshot(root.apps());

    struct Case {
        std::string label;
        std::function<void(PackageBuilder&)> change;
        std::string expected;
        std::optional<std::string> expectedID = std::nullopt;
    };
    // The "colliding names" case clashes only when case is ignored, and it is reported at the
    // second name. "file and folder" clashes with bin/game. "other id expected" also carries a
    // wrong target, yet expects the id error, so the id check runs before the target check.
    const Case cases[] = {
        {"climbs out", [](PackageBuilder& b) { b.file("../x", "x"); },
         "invalid: ../x has an empty, . or .. part"},
        {"absolute", [](PackageBuilder& b) { b.file("/tmp/x", "x"); },
         "invalid: /tmp/x is not a relative path"},
        {"backslash", [](PackageBuilder& b) { b.file("a\\..\\..\\x", "x"); },
         "invalid: a\\..\\..\\x is not a relative path"},
        {"drive letter", [](PackageBuilder& b) { b.file("C:/x", "x"); },
         "invalid: C:/x is not a relative path"},
        {"symlink", [](PackageBuilder& b) { b.symlink("saves", "/"); },
         "invalid: saves is a link or a device"},
        {"setuid",
         [](PackageBuilder& b) { b.entry("bin/game", PackageBuilder::script(), 0104755); },
         "invalid: bin/game is setuid or setgid"},
        {"setgid",
         [](PackageBuilder& b) { b.entry("bin/game", PackageBuilder::script(), 0102755); },
         "invalid: bin/game is setuid or setgid"},
        {"unlisted", [](PackageBuilder& b) { b.file("zz.txt", "x").unlisted("zz.txt"); },
         "invalid: zz.txt is not listed in CHECKSUMS"},
        {"listed but absent",
         [](PackageBuilder& b) { b.checksumLine(std::string(64, '0') + "  ghost"); },
         "invalid: ghost is listed in CHECKSUMS but missing"},
        {"wrong digest",
         [](PackageBuilder& b) {
             // 2 << 20 = 2,097,152 bytes, so the mismatch has to be found in a 2 MiB file rather
             // than a short one.
             b.file("big.bin", std::string(2 << 20, 'b')).wrongDigest("big.bin");
         },
         "invalid: big.bin does not match its checksum"},
        {"oversized manifest",
         [](PackageBuilder& b) { b.manifestBytes = b.manifest.dump() + std::string(70000, ' '); },
         "invalid: manifest.json is larger than 64 KiB"},
        {"oversized CHECKSUMS",
         [](PackageBuilder& b) { b.checksumsBytes = b.checksums() + std::string(4 << 20, '\n'); },
         "invalid: CHECKSUMS is larger than 4 MiB"},
        {"colliding names",
         [](PackageBuilder& b) { b.file("Docs/readme", "1").file("docs/README", "2"); },
         "invalid: docs/README appears twice"},
        {"file and folder", [](PackageBuilder& b) { b.file("bin", "1"); },
         "invalid: bin is both a file and a folder"},
        {"Mach-O library",
         [](PackageBuilder& b) { b.file("bin/game", PackageBuilder::machO(0x01000007, 6), 0755); },
         "unsupported: bin/game is not a macOS executable"},
        {"Mach-O for Arm",
         [](PackageBuilder& b) { b.file("bin/game", PackageBuilder::machO(0x0100000C), 0755); },
         "unsupported: bin/game is not an executable for x86_64-apple-darwin"},
        {"ELF program",
         [](PackageBuilder& b) {
             // The literal is split because a hex escape keeps consuming hex digits; "\x7FELF"
             // would read E and F as part of the escape.
             b.file("bin/game",
                    "\x7F"
                    "ELF" +
                        std::string(60, '\0'),
                    0755);
         },
         "unsupported: bin/game is not a macOS executable"},
        {"other target", [](PackageBuilder& b) { b.manifest["target"] = "aarch64-apple-darwin"; },
         "unsupported: Game is built for aarch64-apple-darwin (full); this Mac runs "
         "x86_64-apple-darwin"},
        {"service",
         [](PackageBuilder& b) {
             // Schema 2 with kind service passes manifest validation (see ManifestTests), so this
             // refusal comes from the library, not from parsing.
             b.manifest["schema"] = 2;
             b.manifest["kind"] = "service";
         },
         "unsupported: Game is a background service; services run on Morvex OS handhelds"},
        {"other id expected",
         [](PackageBuilder& b) { b.manifest["target"] = "aarch64-apple-darwin"; },
         "invalid: the package is com.example.game, not com.example.other", "com.example.other"},
        {"invalid manifest", [](PackageBuilder& b) { b.manifest["tier"] = "pro"; },
         "invalid: tier pro must be lite or full"},
        {"entry missing", [](PackageBuilder& b) { b.remove("bin/game"); },
         "invalid: no entry file bin/game"},
    };
    // All packages are written at once: one start of the zip writer, not one per case.
    std::vector<PackageBuilder> builders(std::size(cases));
    // Pointers into builders stay valid because the vector is sized once above and never grows
    // afterwards.
    std::vector<std::pair<const PackageBuilder*, fs::path>> packages;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each hostile package also carries the installed app's saves/keep.txt with new contents,
        // so any partial write over the old app changes the snapshot.
        builders[i].file("saves/keep.txt", "new version");
        cases[i].change(builders[i]);
        packages.emplace_back(&builders[i], folder / ("hostile-" + std::to_string(i) + ".mvx"));
    }
    PackageBuilder::writeAll(packages);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Counts calls to the running test; every refusal here must happen before that test is
        // consulted.
        int asked = 0;
        EXPECT_EQ(installOutcome(packages[i].second, c.expectedID,
                                 [&](const std::string&) { return ++asked, false; }),
                  c.expected)
            << c.label;
        EXPECT_EQ(asked, 0) << c.label;
        // An unchanged snapshot means nothing staged was left behind and the old app, other.folder
        // and their attributes are untouched.
        EXPECT_EQ(snapshot(root.apps()), before) << c.label;
    }
    // The old install's store origin is still readable after all the refusals.
    EXPECT_EQ(library.app("com.example.game")->originRecord,
              AppOriginRecord::recorded(storeOrigin));
}

TEST_F(AppLibraryTest, InstallOverARunningAppIsRefusedAndChangesNothing) {
    // Installs version 1.0 from a separate file, so package(next) below does not overwrite it.
    library.install(package(PackageBuilder(), "old.mvx"), std::nullopt, nothingRuns);
    const auto before = snapshot(root.apps());
    PackageBuilder next;
    next.manifest["version"] = "2.0";
    std::vector<std::string> asked;
    EXPECT_EQ(installOutcome(package(next), std::nullopt,
                             [&](const std::string& id) {
                                 asked.push_back(id);
                                 return true;
                             }),
              "running: com.example.game");
    // The running test is asked exactly once, with the package's id.
    EXPECT_EQ(asked, std::vector<std::string>{"com.example.game"});
    EXPECT_EQ(snapshot(root.apps()), before);

    // The same package file installs once nothing reports the app as running.
    EXPECT_EQ(installOutcome(package(next)), "");
    EXPECT_EQ(library.app("com.example.game")->manifest.version, "2.0");
}

// Shows that a refusal coming after the running check still leaves the earlier version and its
// origin record in place.
TEST_F(AppLibraryTest, AFailureAfterTheRunningTestStillLeavesTheOldVersion) {
    library.install(package(PackageBuilder(), "old.mvx"), std::nullopt, storeOrigin, nothingRuns);
    const auto before = snapshot(root.apps());
    StoreOrigin huge = storeOrigin;
    // A 70,000-character repo makes the encoded record too large, so the failure comes at the
    // attribute write, after validation.
    huge.repo = std::string(70000, 'r');
    PackageBuilder next;
    next.manifest["version"] = "2.0";
    int asked = 0;
    try {
        library.install(package(next), "com.example.game", huge,
                        [&](const std::string&) { return ++asked, false; });
        FAIL() << "an oversized origin was written";
    } catch (const PackageError& error) {
        EXPECT_EQ(error, PackageError::invalid("the app source record is too large"));
    }
    // One call proves the running check was already passed when the write failed.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(snapshot(root.apps()), before);
}

// A plain file standing at the app's path is replaced by the app folder, and no other entry
// remains afterwards.
TEST_F(AppLibraryTest, InstallReplacesWhateverStandsInTheAppsPlace) {
    fs::create_directories(root.apps());
    test::writeFile(root.apps() / "com.example.game", "a stray file");
    InstalledApp app = library.install(package(PackageBuilder()), std::nullopt, nothingRuns);
    EXPECT_TRUE(fs::is_directory(app.directory));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.apps()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"com.example.game"});
}

// A reinstall swaps in the new folder as a whole rather than merging files into the old one.
TEST_F(AppLibraryTest, ReinstallReplacesTheWholeFolder) {
    PackageBuilder old;
    old.file("only-in-old.txt", "x");
    library.install(package(old, "old.mvx"), std::nullopt, nothingRuns);
    PackageBuilder next;
    next.file("only-in-new.txt", "y");
    InstalledApp app = library.install(package(next), std::nullopt, nothingRuns);
    EXPECT_FALSE(fs::exists(app.directory / "only-in-old.txt"));
    EXPECT_TRUE(fs::exists(app.directory / "only-in-new.txt"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.apps()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names,
              std::vector<std::string>{"com.example.game"}); // nothing staged or replaced is left
}

// The default library accepts both tiers; a platform with tier "lite" refuses a full package even
// though one of its targets matches.
TEST_F(AppLibraryTest, LiteAndFullPackagesFitTheHostButNotALitePlatform) {
    PackageBuilder lite("com.example.lite");
    lite.manifest["tier"] = "lite";
    EXPECT_EQ(installOutcome(package(lite, "lite.mvx")), "");
    EXPECT_EQ(installOutcome(package(PackageBuilder("com.example.full"), "full.mvx")), "");

    // Platform takes a list of target triples and a tier; the refusal text joins all of the
    // targets with ", ".
    AppLibrary handheld(root,
                        Platform{{"aarch64-unknown-linux-gnu", "x86_64-apple-darwin"}, "lite"});
    try {
        handheld.install(package(PackageBuilder("com.example.other"), "other.mvx"), std::nullopt,
                         nothingRuns);
        FAIL() << "a full package installed on a lite platform";
    } catch (const PackageError& error) {
        EXPECT_EQ(error.payload(), "Game is built for x86_64-apple-darwin (full); this Mac runs "
                                   "aarch64-unknown-linux-gnu, x86_64-apple-darwin");
    }
}

// Checks that a fat executable is accepted when one of its listed CPUs fits the target, and that
// install makes the entry executable.
TEST_F(AppLibraryTest, AcceptsFatMachOWithTheTargetsCPU) {
    // The bytes form a hand-built fat header with two architecture entries, each followed by 16
    // zero bytes.
    std::string fat = std::string("\xCA\xFE\xBA\xBE\0\0\0\2", 8) + std::string("\x01\0\0\x0C", 4) +
                      std::string(16, '\0') + std::string("\x01\0\0\x07", 4) +
                      std::string(16, '\0');
    PackageBuilder builder;
    builder.file("bin/game", fat, 0755);
    EXPECT_EQ(installOutcome(package(builder)), "");
    PackageBuilder thin("com.example.thin");
    // The package gives the entry mode 0644; after install it reads as 0755.
    thin.file("bin/game", PackageBuilder::machO(0x01000007), 0644);
    EXPECT_EQ(installOutcome(package(thin, "thin.mvx")), "");
    EXPECT_EQ(fs::status(root.apps() / "com.example.thin/bin/game").permissions() & fs::perms::all,
              static_cast<fs::perms>(0755));
}

// Only folders whose name is a valid id matching their manifest's id are listed, sorted by name as
// shown below.
TEST_F(AppLibraryTest, ListsOnlyAppsInFileManagerOrder) {
    EXPECT_TRUE(library.apps().empty());
    // Listing an empty library creates no folders under the data root.
    EXPECT_FALSE(fs::exists(root.device())); // listing creates nothing

    // The expected order Alpha, game 2, Game 10 ignores case and compares 2 before 10 as numbers.
    for (auto [id, name] :
         {std::pair{"com.example.ten", "Game 10"}, std::pair{"com.example.two", "game 2"},
          std::pair{"com.example.alpha", "Alpha"}}) {
        PackageBuilder builder(id);
        builder.manifest["name"] = name;
        library.install(package(builder, std::string(id) + ".mvx"), std::nullopt, nothingRuns);
    }
    // Folders that are not apps.
    fs::copy(root.apps() / "com.example.two", root.apps() / "Com.Example.Upper",
             fs::copy_options::recursive);
    fs::copy(root.apps() / "com.example.two", root.apps() / "game", fs::copy_options::recursive);
    fs::copy(root.apps() / "com.example.two", root.apps() / ".staging-1234",
             fs::copy_options::recursive);
    fs::copy(root.apps() / "com.example.two", root.apps() / "com.example.mismatch",
             fs::copy_options::recursive);
    fs::create_directories(root.apps() / "com.example.empty");
    test::writeFile(root.apps() / "com.example.file", "not a folder");

    std::vector<std::string> names;
    for (const InstalledApp& app : library.apps())
        names.push_back(app.manifest.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "game 2", "Game 10"}));
    EXPECT_EQ(library.app("com.example.mismatch"), std::nullopt);
    EXPECT_EQ(library.app("Com.Example.Upper"), std::nullopt);
    // A lookup with a path-like id finds nothing rather than resolving outside the apps folder.
    EXPECT_EQ(library.app("../data"), std::nullopt);
}

// An absent attribute reads as legacy. Any present value that is not a valid record — "null",
// broken JSON, an empty value or 65,537 bytes — reads as recorded() with no origin.
TEST_F(AppLibraryTest, OriginRecordTellsMissingFromUnreadable) {
    fs::path dir = library.install(package(PackageBuilder()), std::nullopt, nothingRuns).directory;
    struct Case {
        std::optional<std::string> attribute; // none: removed
        AppOriginRecord expected;
    };
    // The last case pads a valid record with one leading space and trailing spaces to exactly
    // 65,536 bytes (1 + size + 65,536 − 1 − size), and it is still read.
    const Case cases[] = {
        {std::nullopt, AppOriginRecord::legacy()},
        {"null", AppOriginRecord::recorded()},
        {"{not json", AppOriginRecord::recorded()},
        {"", AppOriginRecord::recorded()},
        {std::string(65537, ' '), AppOriginRecord::recorded()},
        {encodeStoreOrigin(storeOrigin), AppOriginRecord::recorded(storeOrigin)},
        {" " + encodeStoreOrigin(storeOrigin) +
             std::string(65536 - 1 - encodeStoreOrigin(storeOrigin).size(), ' '),
         AppOriginRecord::recorded(storeOrigin)},
    };
    for (const Case& c : cases) {
        if (!c.attribute) {
            // Removing the attribute gives the "missing" case.
            extendedAttributes::remove(dir, AppLibrary::storeOriginAttribute);
        } else {
            try {
                extendedAttributes::write(dir, AppLibrary::storeOriginAttribute, *c.attribute);
            } catch (const std::system_error& error) {
                // ext4 without large attributes holds at most a block.
                std::cout << "skipped a value of " << c.attribute->size()
                          << " bytes: " << error.what() << "\n";
                // A value the filesystem cannot store skips both checks for that case instead of
                // failing the test.
                continue;
            }
        }
        EXPECT_EQ(readStoreOrigin(dir), c.expected)
            << c.attribute.value_or("<removed>").substr(0, 20);
        // Lookup through the library reports the same record as readStoreOrigin.
        EXPECT_EQ(library.app("com.example.game")->originRecord, c.expected);
    }
    // A folder that does not exist reads as recorded() with no origin, not as legacy.
    EXPECT_EQ(readStoreOrigin(folder / "missing"), AppOriginRecord::recorded());
}

// An oversized record is refused with PackageError and nothing is written, so the folder still
// reads as legacy. Writing to a missing folder throws system_error instead.
TEST_F(AppLibraryTest, WriteStoreOriginRefusesAnOversizedRecord) {
    fs::create_directories(folder / "app");
    StoreOrigin huge = storeOrigin;
    huge.repo = std::string(70000, 'r');
    try {
        writeStoreOrigin(huge, folder / "app");
        FAIL();
    } catch (const PackageError& error) {
        EXPECT_EQ(error.payload(), "the app source record is too large");
    }
    EXPECT_EQ(readStoreOrigin(folder / "app"), AppOriginRecord::legacy());
    EXPECT_THROW(writeStoreOrigin(std::nullopt, folder / "missing"), std::system_error);
}

// Removing an app that is not installed throws before the running test is asked. A running app is
// refused with its message and nothing changes. A removal that succeeds asks once and empties the
// apps folder, and a second removal reports notInstalled.
TEST_F(AppLibraryTest, RemovesOnlyAnInstalledAppThatIsNotRunning) {
    int asked = 0;
    auto counting = [&](const std::string&) { return ++asked, false; };
    EXPECT_THROW(library.remove("com.example.game", counting), PackageError);
    EXPECT_EQ(asked, 0);

    library.install(package(PackageBuilder()), std::nullopt, nothingRuns);
    const auto before = snapshot(root.apps());
    try {
        library.remove("com.example.game", [](const std::string&) { return true; });
        FAIL();
    } catch (const PackageError& error) {
        EXPECT_EQ(std::string(error.what()), "com.example.game is running; quit it first");
    }
    EXPECT_EQ(snapshot(root.apps()), before);

    library.remove("com.example.game", counting);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(fs::is_empty(root.apps()));
    try {
        library.remove("com.example.game", counting);
        FAIL();
    } catch (const PackageError& error) {
        EXPECT_EQ(error, PackageError::notInstalled("com.example.game"));
    }
}

// Entries named with the ".staging-" or ".removing-" prefix are deleted, whether folders with
// contents or plain files; other dot-names and apps stay.
TEST_F(AppLibraryTest, SweepDeletesOnlyLeftovers) {
    library.install(package(PackageBuilder()), std::nullopt, nothingRuns);
    for (std::string name : {".staging-A", ".removing-B"}) {
        fs::create_directories(root.apps() / name / "deep");
        test::writeFile(root.apps() / name / "deep/file", "x");
    }
    test::writeFile(root.apps() / ".staging-file", "x");
    fs::create_directories(root.apps() / ".other");
    library.sweepLeftovers();
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.apps()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{".other", "com.example.game"}));
    // Sweeping a root that has no apps folder returns without throwing.
    AppLibrary(DataRoot(folder / "nowhere")).sweepLeftovers(); // no apps folder: nothing to do
}

// Reading a package's manifest needs no CHECKSUMS and creates nothing under the data root. A
// package without manifest.json, or a file that is absent, throws PackageError.
TEST_F(AppLibraryTest, PackageManifestReadsWithoutWriting) {
    PackageBuilder builder;
    builder.manifest["name"] = "Shown";
    builder.remove("CHECKSUMS");
    EXPECT_EQ(library.packageManifest(package(builder)).name, "Shown");
    EXPECT_FALSE(fs::exists(root.device()));
    builder.remove("manifest.json");
    try {
        library.packageManifest(package(builder, "none.mvx"));
        FAIL();
    } catch (const PackageError& error) {
        EXPECT_EQ(error, PackageError::invalid("no manifest.json"));
    }
    EXPECT_THROW(library.packageManifest(folder / "absent.mvx"), PackageError);
}

// Four installers race while a reader lists repeatedly. i % 2 picks second (2.0) for even i and
// first (1.0) for odd i, so both versions replace each other.
TEST_F(AppLibraryTest, ConcurrentInstallsAndListingsSeeAWholeApp) {
    fs::path first = package(PackageBuilder(), "a.mvx");
    PackageBuilder other;
    other.manifest["version"] = "2.0";
    fs::path second = package(other, "b.mvx");
    // Atomic so the reader thread reliably sees the store made after the writers join.
    std::atomic<bool> done = false;
    std::thread reader([&] {
        while (!done) {
            for (const InstalledApp& app : library.apps())
                EXPECT_TRUE(app.manifest.version == "1.0" || app.manifest.version == "2.0");
        }
    });
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back(
            [&, i] { library.install(i % 2 ? first : second, std::nullopt, nothingRuns); });
    for (std::thread& t : writers)
        t.join();
    done = true;
    reader.join();
    // Once all writers finish, exactly one app is listed and no staged or removed folder is left
    // beside it.
    EXPECT_EQ(library.apps().size(), 1u);
    for (const auto& entry : fs::directory_iterator(root.apps()))
        EXPECT_EQ(entry.path().filename(), "com.example.game");
}

} // namespace
} // namespace morvex
