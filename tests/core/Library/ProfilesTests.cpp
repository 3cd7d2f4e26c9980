/*
 * Tests Profiles and DataRoot. Covered are finding or creating the current profile, listing,
 * creating, renaming, switching and deleting profiles, the profile.ini text format, the name and
 * id rules, and the start-up sweep of leftovers. The fixture tests share one Profiles bound to a
 * DataRoot in a temporary folder and inspect the files directly. Profiles live in
 * root.profiles()/<id>/ with profile.ini, launcher/ and apps/, and the current id is kept in
 * root.currentProfileFile() under root.device(). Faults are planted by putting files where folders
 * belong or by setting the immutable flag; cases that cannot set the flag are skipped.
 */
#include "MorvexCore/Library/Profiles.h"
#include "tests/support/TemporaryFolder.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <linux/fs.h>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TemporaryFolder;
using test::writeFile;

// Wall-clock seconds since the epoch, truncated, used to bracket a profile's created time.
std::uint64_t nowSeconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Sets or clears the immutable flag, which stops even root from moving
// anything into or out of the folder. False where the file system or the
// process's rights do not allow it.
bool setImmutable(const fs::path& folder, bool immutable) {
    // O_DIRECTORY makes the open fail on anything but a folder.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first and only the immutable bit is changed, so other flags on the folder
    // are kept. Any failed step returns false after closing the descriptor.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

class ProfilesTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // Nothing under data/ exists yet; each test decides what is created there.
    DataRoot root{folder / "data"};
    Profiles profiles{root};

    // A profile folder written by hand, as another run of the launcher left it.
    void writeProfileFolder(const std::string& id, const std::string& text) {
        fs::create_directories(root.profiles() / id);
        writeFile(root.profiles() / id / "profile.ini", text);
    }

    std::vector<std::string> listedIDs() {
        std::vector<std::string> ids;
        for (const Profile& profile : profiles.list())
            ids.push_back(profile.id);
        return ids;
    }

    std::vector<std::string> entriesOfProfilesFolder() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root.profiles()))
            names.push_back(entry.path().filename().string());
        // directory_iterator has no set order, so the names are sorted before comparing.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ProfilesTest, FirstStartMakesAnUnnamedProfileAndRecordsItAsCurrent) {
    std::uint64_t before = nowSeconds();
    Profile profile = profiles.current();
    std::uint64_t after = nowSeconds();

    EXPECT_TRUE(Profiles::isProfileID(profile.id));
    EXPECT_EQ(profile.name, "");
    EXPECT_EQ(profile.displayName(), "Default");
    // created is in whole seconds, so it must fall between the two truncated clock readings.
    EXPECT_GE(profile.created, before);
    EXPECT_LE(profile.created, after);

    fs::path folder = root.profiles() / profile.id;
    // Creation lays out launcher/ and apps/ and leaves only the final id folder, with no staging
    // folder behind.
    EXPECT_TRUE(fs::is_directory(folder / "launcher"));
    EXPECT_TRUE(fs::is_directory(folder / "apps"));
    EXPECT_EQ(readFile(folder / "profile.ini"),
              "name = \ncreated = " + std::to_string(profile.created) + "\n");
    // The current-profile file holds the id followed by a newline.
    EXPECT_EQ(readFile(root.currentProfileFile()), profile.id + "\n");
    EXPECT_EQ(entriesOfProfilesFolder(), std::vector<std::string>{profile.id});

    // The second call finds the same profile.
    EXPECT_EQ(profiles.current(), profile);
}

TEST_F(ProfilesTest, CurrentProfileFileIsTrimmedAndRepairedWhenItNamesNoProfile) {
    // aa is both older and lower in id than bb, and it is the one chosen whenever the file names
    // no usable profile.
    writeProfileFolder("00000000000000aa", "name = Old\ncreated = 100\n");
    writeProfileFolder("00000000000000bb", "name = New\ncreated = 200\n");
    struct Case {
        const char* name;
        std::optional<std::string> file; // none: no file
        std::string expectedID;
        bool rewritten;
    };
    // Whitespace around the id, including CR LF and U+2028, is trimmed, and the file is left as
    // written. An uppercase id, an unknown id, a path and a missing file all fall back to aa and
    // rewrite the file to name it.
    const Case cases[] = {
        {"spaces and CR LF", std::string(" \t00000000000000bb  \r\n"), "00000000000000bb", false},
        {"line separator", std::string("00000000000000bb\u2028"), "00000000000000bb", false},
        {"uppercase id", std::string("00000000000000BB\n"), "00000000000000aa", true},
        {"no such profile", std::string("0123456789abcdef\n"), "00000000000000aa", true},
        {"a path", std::string("../00000000000000bb\n"), "00000000000000aa", true},
        {"missing file", std::nullopt, "00000000000000aa", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file, while the two profile folders stay across cases.
        fs::remove(root.currentProfileFile());
        if (c.file) {
            fs::create_directories(root.device());
            writeFile(root.currentProfileFile(), *c.file);
        }
        EXPECT_EQ(profiles.current().id, c.expectedID);
        // *c.file is read only in cases that are not rewritten, and each of those has a file.
        EXPECT_EQ(readFile(root.currentProfileFile()), c.rewritten ? c.expectedID + "\n" : *c.file);
    }
}

TEST_F(ProfilesTest, ListsOnlyReadableProfilesOldestFirst) {
    writeProfileFolder("000000000000000b", "name = B\ncreated = 50\n");
    writeProfileFolder("000000000000000a", "name = A\ncreated = 50\n"); // same second: id order
    writeProfileFolder("0000000000000009", "name = Oldest\ncreated = 7\n");
    // The entries from here on must all be left out: an uppercase id, ids of 15 and 17 digits, a
    // staging .new- folder, a folder without profile.ini, a profile.ini that is a folder, and a
    // plain file named like an id.
    writeProfileFolder("000000000000000C", "name = Upper\ncreated = 1\n");
    writeProfileFolder("00000000000000c", "name = Short\ncreated = 1\n");
    writeProfileFolder("00000000000000000", "name = Long\ncreated = 1\n");
    writeProfileFolder(".new-000000000000000d", "name = Half\ncreated = 1\n");
    fs::create_directories(root.profiles() / "000000000000000e"); // no profile.ini
    fs::create_directories(root.profiles() /
                           "000000000000000f/profile.ini"); // a folder, not a file
    writeFile(root.profiles() / "0000000000000001", "a file");
    // Far bigger than any profile.ini: not ours, so not read at all.
    writeProfileFolder("0000000000000002",
                       "name = Huge\ncreated = 1\n" + std::string(2 << 20, '\n'));

    // Only the three valid profiles remain, ordered by created time and then by id.
    // 0000000000000002 is excluded for its size, 2 << 20 = 2,097,152 extra newlines, not for its
    // content.
    EXPECT_EQ(listedIDs(), (std::vector<std::string>{"0000000000000009", "000000000000000a",
                                                     "000000000000000b"}));
}

TEST_F(ProfilesTest, ListOfAMissingFolderIsEmpty) {
    // With no profiles folder, listing, reading the current id and loading all come back empty
    // rather than throwing.
    EXPECT_TRUE(profiles.list().empty());
    EXPECT_FALSE(profiles.currentID());
    EXPECT_FALSE(profiles.load("0123456789abcdef"));
}

TEST(ProfileTextTest, ParsesLenientlyAndWritesExactly) {
    // Writing always gives both lines, name first, even when the name is empty.
    EXPECT_EQ(profileText("", 0), "name = \ncreated = 0\n");
    EXPECT_EQ(profileText("Ann", 1700000000), "name = Ann\ncreated = 1700000000\n");

    struct Case {
        const char* name;
        std::string text;
        std::string expectedName;
        std::uint64_t expectedCreated;
    };
    // Each line is split at its first '=', with spaces around key and value trimmed. A name longer
    // than 24 characters or an empty one is ignored, keeping the previous value. created takes
    // decimal digits with an optional '+', up to 2^64 - 1; anything else leaves 0. CR and NEL
    // (bytes C2 85) end lines like LF, and an already-present U+FFFD is kept.
    const Case cases[] = {
        {"written form", "name = Ann\ncreated = 12\n", "Ann", 12},
        {"no spaces around =", "name=Ann\ncreated=12", "Ann", 12},
        {"= inside the name", "name = a = b\n", "a = b", 0},
        {"25 characters ignored", "name = " + std::string(25, 'x') + "\n", "", 0},
        {"24 characters kept", "name = " + std::string(24, 'x') + "\n", std::string(24, 'x'), 0},
        {"bad later name keeps the earlier", "name = Ann\nname = \n", "Ann", 0},
        {"later name wins", "name = Ann\nname = Bob\n", "Bob", 0},
        {"letters in created", "created = 12a\n", "", 0},
        {"plus sign", "created = +12\n", "", 12},
        {"negative", "created = -12\n", "", 0},
        {"largest value", "created = 18446744073709551615\n", "", 18446744073709551615ull},
        {"out of range", "created = 18446744073709551616\n", "", 0},
        {"keys are case-sensitive", "Name = Ann\nCREATED = 5\n", "", 0},
        {"lines without =, other keys", "junk\ncolour = red\nname = Ann\n", "Ann", 0},
        {"CR line ends and NEL", "name = Ann\rcreated = 3\xC2\x85", "Ann", 3},
        {"invalid UTF-8 was replaced before",
         "name = A\xEF\xBF\xBD"
         "B\n",
         "A\uFFFDB", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id is passed in, not read from the text.
        Profile profile = parseProfileText("0123456789abcdef", c.text);
        EXPECT_EQ(profile.id, "0123456789abcdef");
        EXPECT_EQ(profile.name, c.expectedName);
        EXPECT_EQ(profile.created, c.expectedCreated);
    }
}

TEST_F(ProfilesTest, LoadRepairsInvalidUTF8) {
    // A raw 0xFF byte is not valid UTF-8; load replaces it with U+FFFD.
    writeProfileFolder("0123456789abcdef", "name = A\xFF"
                                           "B\ncreated = 1\n");
    EXPECT_EQ(profiles.load("0123456789abcdef")->name, "A\uFFFDB");
}

TEST(ProfileNameTest, NamesAreMeasuredInUserPerceivedCharacters) {
    // The exact texts nameProblem returns, one for each rule.
    const std::string needsName = "A profile needs a name";
    const std::string space = "A profile name cannot start or end with a space";
    const std::string tooLong = "A profile name has at most 24 characters";
    const std::string control = "A profile name cannot hold control characters";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> problem;
    };
    // A name of nothing but whitespace needs a name, while a lone line feed counts as a control
    // character. Leading or trailing whitespace, including tab and no-break space, is a space
    // problem. Length is counted in graphemes: e with a combining accent, a flag pair, an emoji
    // with skin tone, a keycap and a jamo syllable each count as one. Over 24 is too long, even
    // when a control character follows. Zero-width joiners, inner line breaks and invalid UTF-8
    // count as control characters.
    const Case cases[] = {
        {"empty", "", needsName},
        {"spaces only", "   ", needsName},
        {"tab and ideographic space only", "\t\u3000", needsName},
        {"leading space", " Ann", space},
        {"trailing tab", "Ann\t", space},
        {"trailing no-break space", "Ann\u00A0", space},
        {"24 ASCII", std::string(24, 'a'), std::nullopt},
        {"25 ASCII", std::string(25, 'a'), tooLong},
        // e + combining acute: 48 scalars, 24 characters.
        {"24 with combining marks", repeat("e\u0301", 24), std::nullopt},
        {"25 with combining marks", repeat("e\u0301", 25), tooLong},
        {"stacked marks are one character", "a" + repeat("\u0301\u0308\u0323", 30), std::nullopt},
        // Flags are two regional indicators each.
        {"24 flags", repeat("\U0001F1EF\U0001F1F5", 24), std::nullopt},
        {"25 flags", repeat("\U0001F1EF\U0001F1F5", 25), tooLong},
        {"24 emoji with skin tones", repeat("\U0001F44D\U0001F3FD", 24), std::nullopt},
        {"keycaps", repeat("1\uFE0F\u20E3", 24), std::nullopt},
        {"24 CJK", repeat("漢", 24), std::nullopt},
        {"25 CJK", repeat("字", 25), tooLong},
        {"Hangul jamo", repeat("\u1100\u1161\u11A8", 24), std::nullopt},
        {"zero-width joiner emoji", "\U0001F468\u200D\U0001F469\u200D\U0001F467", control},
        {"zero-width joiner", "a\u200Db", control},
        {"tab inside", "a\tb", control},
        {"line feed inside", "a\nb", control},
        {"line feed alone", "\n", control},
        {"line separator", "a\u2028b", control},
        {"next line", "a\u0085b", control},
        {"too long before control", std::string(25, 'a') + "\x01", tooLong},
        {"invalid UTF-8",
         "a\xFF"
         "b",
         control},
        {"mixed", "Ann 🎮 漢字 café", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Profiles::nameProblem(c.text), c.problem);
    }
}

TEST(ProfileIDTest, OnlySixteenLowercaseHexDigits) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Exactly 16 characters, each 0-9 or a-f; uppercase, other lengths, other letters, slashes and
    // dots are refused.
    const Case cases[] = {
        {"0123456789abcdef", true},
        {"0123456789abcdeF", false},
        {"0123456789abcde", false},
        {"0123456789abcdef0", false},
        {"../x", false},
        {"", false},
        {"0123456789abcdeg", false},
        {"01234567/9abcdef", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Profiles::isProfileID(c.text), c.valid) << c.text;
}

TEST_F(ProfilesTest, CreateRefusesBadAndTakenNamesWithoutRegardToCase) {
    // The first profile has no name and shows as Default, which is why DEFAULT counts as taken
    // below.
    Profile first = profiles.current(); // unnamed: shows as Default
    Profile ann = profiles.create("Café");
    EXPECT_EQ(ann.name, "Café");
    EXPECT_EQ(profiles.current(), first) << "a new profile does not become current";

    struct Case {
        std::string name;
        ProfileError error;
    };
    // Names clash without regard to case or Unicode normalisation: "CAFE" plus a combining acute
    // matches "Café". Names that break a rule fail with nameProblem's text.
    const Case cases[] = {
        {"DEFAULT", ProfileError::taken("DEFAULT")},
        {"café", ProfileError::taken("café")},
        {"CAFE\u0301", ProfileError::taken("CAFE\u0301")}, // decomposed spelling
        {" Bob", ProfileError::badName("A profile name cannot start or end with a space")},
        {"", ProfileError::badName("A profile needs a name")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            profiles.create(c.name);
            ADD_FAILURE() << "created";
        } catch (const ProfileError& error) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(std::string(error.what()), c.error.what());
        }
    }
    EXPECT_EQ(std::string(ProfileError::taken("DEFAULT").what()),
              "A profile is already called DEFAULT");
    // The failed creates added nothing: only the first profile and Café are listed.
    EXPECT_EQ(profiles.list().size(), 2u);
    // A name of exactly 24 characters is allowed.
    EXPECT_EQ(profiles.create(std::string(24, 'z')).name, std::string(24, 'z'));
}

TEST_F(ProfilesTest, RenameAllowsItsOwnNameInOtherCapitals) {
    Profile ann = profiles.create("Ann");
    profiles.create("Bob");

    // A profile may take its own name in other capitals, because the clash check leaves out the
    // profile being renamed.
    Profile renamed = profiles.rename(ann.id, "ANN");
    EXPECT_EQ(renamed, (Profile{ann.id, "ANN", ann.created}));
    EXPECT_EQ(profiles.load(ann.id), renamed);
    EXPECT_EQ(readFile(root.profiles() / ann.id / "profile.ini"),
              "name = ANN\ncreated = " + std::to_string(ann.created) + "\n");

    // Taking another profile's name in other capitals is refused as taken; the catch rethrows so
    // that EXPECT_THROW still sees the exception.
    EXPECT_THROW(
        {
            try {
                profiles.rename(ann.id, "bOB");
            } catch (const ProfileError& error) {
                EXPECT_EQ(error, ProfileError::taken("bOB"));
                throw;
            }
        },
        ProfileError);
    EXPECT_THROW(profiles.rename(ann.id, "a\tb"), ProfileError);
    // Neither failed rename touched the file.
    EXPECT_EQ(profiles.load(ann.id)->name, "ANN");
}

// Rename takes its id from the caller: a path in place of an id must not
// reach the file system.
TEST_F(ProfilesTest, RenameRefusesIdsThatAreNotProfileIDsBeforeTouchingAnyPath) {
    profiles.current();
    // Folders that look like profiles outside profiles/, as a path id would find them.
    writeFile(folder / "data/profile.ini", "name = Root\ncreated = 1\n");
    fs::create_directories(folder / "data/x");
    writeFile(folder / "data/x/profile.ini", "name = Outside\ncreated = 1\n");
    writeFile(folder / "profile.ini", "name = Above\ncreated = 1\n");
    fs::create_directories(root.profiles() / "0123456789ABCDEF");
    writeFile(root.profiles() / "0123456789ABCDEF/profile.ini", "name = Upper\ncreated = 1\n");

    // Every id that fails isProfileID is reported as notFound under the id as given, including an
    // absolute path and one that begins with a valid id.
    for (const std::string& id :
         std::vector<std::string>{"../x", "..", "../..", "", (folder / "data/x").string(),
                                  "0123456789ABCDEF", "0123456789abcdef/../x"}) {
        SCOPED_TRACE(id);
        try {
            profiles.rename(id, "Evil");
            ADD_FAILURE() << "renamed";
        } catch (const ProfileError& error) {
            EXPECT_EQ(error, ProfileError::notFound(id));
            EXPECT_EQ(std::string(error.what()), "No profile " + id);
        }
    }
    // All decoys are unchanged.
    EXPECT_EQ(readFile(folder / "data/profile.ini"), "name = Root\ncreated = 1\n");
    EXPECT_EQ(readFile(folder / "data/x/profile.ini"), "name = Outside\ncreated = 1\n");
    EXPECT_EQ(readFile(folder / "profile.ini"), "name = Above\ncreated = 1\n");
    EXPECT_EQ(readFile(root.profiles() / "0123456789ABCDEF/profile.ini"),
              "name = Upper\ncreated = 1\n");
    // writeProfile checks the id as well.
    EXPECT_THROW(profiles.writeProfile(Profile{"../x", "Evil", 1}), ProfileError);
    EXPECT_EQ(readFile(folder / "data/x/profile.ini"), "name = Outside\ncreated = 1\n");
}

TEST_F(ProfilesTest, RenameOfAMissingProfileIsNotFound) {
    EXPECT_THROW(profiles.rename("0123456789abcdef", "Ann"), ProfileError);
    // Renaming an unknown id creates no folder for it.
    EXPECT_FALSE(fs::exists(root.profiles() / "0123456789abcdef"));
}

TEST_F(ProfilesTest, DeleteRefusesTheCurrentProfileAndRemovesOthersWhole) {
    Profile current = profiles.current();
    Profile other = profiles.create("Other");
    // App data inside the profile must be removed along with it.
    writeFile(root.profiles() / other.id / "apps" / "save.dat", "saved");

    try {
        profiles.deleteProfile(current.id);
        ADD_FAILURE() << "deleted the current profile";
    } catch (const ProfileError& error) {
        EXPECT_EQ(error, ProfileError::isCurrent());
        EXPECT_STREQ(error.what(),
                     "The profile in use cannot be deleted; switch to another one first");
    }
    // Malformed ids and a well-formed id with no folder are reported as notFound.
    for (std::string id : {"../x", "0123456789ABCDEF", "0123456789abcdef"}) {
        try {
            profiles.deleteProfile(id);
            ADD_FAILURE() << "deleted " << id;
        } catch (const ProfileError& error) {
            EXPECT_EQ(error, ProfileError::notFound(id));
        }
    }

    profiles.deleteProfile(other.id);
    EXPECT_EQ(entriesOfProfilesFolder(), std::vector<std::string>{current.id});

    // Without a record of the current profile any profile can go.
    fs::remove(root.currentProfileFile());
    // With the record gone, no profile counts as current, so the last one can be deleted, leaving
    // the profiles folder empty.
    profiles.deleteProfile(current.id);
    EXPECT_TRUE(entriesOfProfilesFolder().empty());
}

TEST_F(ProfilesTest, DeleteThatCannotMoveTheProfileAsideIsAnIOErrorAndKeepsIt) {
    profiles.current();
    Profile other = profiles.create("Other");
    // An immutable profiles folder stops the profile from being moved out of it, which the
    // deletion needs to do.
    if (!setImmutable(root.profiles(), true))
        GTEST_SKIP() << "the immutable flag cannot be set here";
    // Clears the flag on every way out of the test, so the temporary folder can still be removed.
    struct Unlock {
        fs::path folder;
        ~Unlock() { setImmutable(folder, false); }
    } unlock{root.profiles()};

    try {
        profiles.deleteProfile(other.id);
        ADD_FAILURE() << "deleted";
    } catch (const ProfileError& error) {
        EXPECT_EQ(error.kind(), ProfileError::Kind::io);
        // The io payload is shown as it is and holds the system's message for EPERM.
        EXPECT_EQ(std::string(error.what()), error.payload()) << "shown unchanged";
        EXPECT_NE(error.payload().find(std::generic_category().message(EPERM)), std::string::npos)
            << error.payload();
    }
    setImmutable(root.profiles(), false);
    EXPECT_EQ(profiles.load(other.id), other);
    EXPECT_EQ(entriesOfProfilesFolder().size(), 2u) << "nothing moved aside";
}

// A file that cannot be written is a ProfileError.io in plain words that name
// the file, never the library's own text ("filesystem error: ...").
TEST_F(ProfilesTest, FileFailuresAreProfileErrorsInPlainWords) {
    std::vector<fs::path> locked;
    // Holds a reference to the list, so any folder still locked when the test ends gets unlocked.
    struct Unlock {
        std::vector<fs::path>& folders;
        ~Unlock() {
            for (const fs::path& folder : folders)
                setImmutable(folder, false);
        }
    } unlock{locked};
    // Declared outside the loop and reassigned for each case, so the planting lambdas, which
    // capture it by reference, see that case's root.
    DataRoot data(folder / "unused");
    // Replaces a folder with a plain file of the same name, so anything that needs the folder
    // fails.
    auto fileInPlaceOf = [](const fs::path& folder) {
        fs::remove_all(folder);
        writeFile(folder, "not a folder");
    };
    struct Case {
        const char* name;
        // Plants the fault on a root that holds one current profile; false
        // when it cannot be planted here.
        std::function<bool(Profiles&)> plant;
        std::function<void(Profiles&)> operation;
        fs::path named; // below the root: the file or folder the message names
    };
    // Each operation must fail on the planted path. create cannot add to profiles/, current on a
    // root without profiles/ cannot use device/, switchTo cannot record its choice, and rename
    // cannot place its temporary file in the locked profile folder.
    const Case cases[] = {
        {"create, profiles/ is a file",
         [&](Profiles&) {
             fileInPlaceOf(data.profiles());
             return true;
         },
         [](Profiles& p) { p.create("Ann"); }, "profiles"},
        {"current on a new root, device/ is a file",
         [&](Profiles&) {
             fs::remove_all(data.profiles());
             fileInPlaceOf(data.device());
             return true;
         },
         [](Profiles& p) { p.current(); }, "device"},
        {"switch, device/ is a file",
         [&](Profiles&) {
             fileInPlaceOf(data.device());
             return true;
         },
         [](Profiles& p) { p.switchTo(p.list().front().id); }, "device"},
        // Even root cannot add the temporary file to an immutable folder.
        {"rename, the profile folder cannot be written",
         [&](Profiles& p) {
             // The only listed profile is the current one made at the top of the loop.
             fs::path profile = p.directory(p.list().front().id);
             if (!setImmutable(profile, true))
                 return false;
             locked.push_back(profile);
             return true;
         },
         [](Profiles& p) { p.rename(p.list().front().id, "Bea"); }, "profiles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so a planted fault does not carry over to the next case.
        TemporaryFolder fresh;
        data = DataRoot(fresh / "data");
        Profiles store(data);
        // Every case starts from a root holding one current profile, which the switch and rename
        // cases act on.
        store.current();
        // Planting can fail where the flag cannot be set; the case is then noted on stdout and
        // left out rather than failed.
        if (!c.plant(store)) {
            std::cout << c.name << ": cannot be planted here, left out\n";
            continue;
        }
        try {
            c.operation(store);
            ADD_FAILURE() << "succeeded";
        } catch (const ProfileError& error) {
            EXPECT_EQ(error.kind(), ProfileError::Kind::io);
            EXPECT_TRUE(error.payload().starts_with("Cannot ")) << error.payload();
            // The message names the path below the root, such as .../data/profiles for the rename
            // case, whose locked folder lies below it.
            EXPECT_NE(error.payload().find((data.url() / c.named).string()), std::string::npos)
                << error.payload();
            EXPECT_EQ(error.payload().find("filesystem error"), std::string::npos)
                << error.payload();
        } catch (const std::exception& error) {
            // Any other exception type fails the case instead of escaping the loop.
            ADD_FAILURE() << "not a ProfileError: " << error.what();
        }
        // Unlocked inside the loop, before this case's TemporaryFolder is removed at the end of
        // the iteration.
        for (const fs::path& profile : locked)
            setImmutable(profile, false);
        locked.clear();
    }
}

TEST_F(ProfilesTest, SwitchToRecordsOnlyExistingProfiles) {
    Profile first = profiles.current();
    Profile second = profiles.create("Second");
    // The id is recorded at once, and switching to it again is harmless.
    profiles.switchTo(second.id);
    EXPECT_EQ(readFile(root.currentProfileFile()), second.id + "\n");
    EXPECT_EQ(profiles.current(), second);
    profiles.switchTo(second.id);
    EXPECT_EQ(profiles.currentID(), second.id);

    // A malformed id, an unknown well-formed one and a real id with a trailing slash are all
    // reported as notFound, and the record stays on the second profile.
    for (const std::string& id :
         std::vector<std::string>{"../x", "0123456789abcdef", first.id + "/"}) {
        try {
            profiles.switchTo(id);
            ADD_FAILURE() << "switched to " << id;
        } catch (const ProfileError& error) {
            EXPECT_EQ(error, ProfileError::notFound(id));
        }
    }
    EXPECT_EQ(profiles.current(), second);
}

// Creation builds .new-<id> and moves it into place; deletion moves the
// profile to .deleting-<id>-<UUID> and then removes it. Leave each step's
// folder behind, as a crash would, and start again.
TEST_F(ProfilesTest, InterruptedCreatesAndDeletesAreSweptAndNeverListed) {
    Profile kept = profiles.current();
    const std::string created = "created = 5\n";
    struct Step {
        std::string folder;
        std::vector<std::string> subfolders;
        bool withProfileFile;
    };
    const std::string uuid = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    // Every hidden entry in profiles/ is a leftover for the sweep: a partial .new- folder, a
    // .deleting- folder holding app data, a hidden folder with a valid profile.ini, or a hidden
    // file. Visible entries are left alone.
    const Step steps[] = {
        {".new-00000000000000a1", {}, false},
        {".new-00000000000000a2", {"launcher"}, false},
        {".new-00000000000000a3", {"launcher", "apps"}, false},
        {".new-00000000000000a4", {"launcher", "apps"}, true},
        {".deleting-00000000000000b1-" + uuid, {"launcher", "apps", "apps/com.example.game"}, true},
        {".deleting-00000000000000b2-" + uuid, {"apps"}, false},
        {".other", {}, true},
    };
    for (const Step& step : steps) {
        fs::create_directories(root.profiles() / step.folder);
        for (const std::string& sub : step.subfolders)
            fs::create_directories(root.profiles() / step.folder / sub);
        if (step.withProfileFile)
            writeFile(root.profiles() / step.folder / "profile.ini", "name = Ghost\n" + created);
    }
    writeFile(root.profiles() / ".stray-file", "x");
    fs::create_directories(root.profiles() / "notes"); // not hidden: not the sweep's business

    // Even before any sweep, list ignores all of these, and a new Profiles over the same root
    // lists the same.
    EXPECT_EQ(listedIDs(), std::vector<std::string>{kept.id});
    Profiles restarted(root);
    EXPECT_EQ(restarted.list(), profiles.list());

    restarted.sweepLeftovers();
    // Only the kept profile and notes remain.
    EXPECT_EQ(entriesOfProfilesFolder(), (std::vector<std::string>{kept.id, "notes"}));
    EXPECT_EQ(restarted.current(), kept);
    EXPECT_TRUE(fs::exists(root.profiles() / kept.id / "launcher"));
}

// Atomic writes go through ".<name>.tmp-XXXXXX" beside the file; a power cut
// leaves that behind. The start-up sweep removes such files from the profiles
// and device/, but nothing else, and no write of this run that may be under way.
TEST_F(ProfilesTest, TemporaryFilesOfInterruptedWritesAreSwept) {
    Profile profile = profiles.current();
    const fs::path folder = root.profiles() / profile.id;
    fs::create_directories(folder / "launcher");
    fs::create_directories(folder / "apps/com.example.game");
    // Files written just now are kept by the sweep, so files from an earlier run are dated a year
    // back.
    const auto lastYear = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    struct Case {
        fs::path file;
        bool fromAnEarlierRun; // else written just now, as a write under way would be
        bool swept;
    };
    // A file is swept only if it is old and named a dot, the target's name, ".tmp-" and six
    // letters or digits, and only if it lies in device/ (including subfolders such as store/) or
    // in a profile folder outside apps/. Five-character suffixes, a missing dot or name, extra
    // suffixes and files in app folders are kept.
    const Case cases[] = {
        {root.device() / ".current-profile.tmp-Ab3xZ9", true, true},
        {root.device() / ".running.json.tmp-000000", true, true},
        {folder / ".profile.ini.tmp-qwerty", true, true},
        {folder / "launcher/.settings.ini.tmp-a1B2c3", true, true},
        {folder / "launcher/.recent.ini.tmp-ZZZZZZ", true, true},
        {root.device() / "store/.mirror.tmp-a1B2c3", true, true},
        {folder / "launcher/.settings.ini.tmp-fresh1", false, false},
        // Not of our making: other names, and what an app keeps in its own folder.
        {folder / "launcher/.settings.ini.tmp-short", true, false},
        {folder / "launcher/settings.ini.tmp-a1B2c3", true, false},
        {folder / "launcher/.settings.ini.tmp-a1B2c3.bak", true, false},
        {folder / "launcher/.tmp-a1B2c3", true, false},
        {folder / "apps/com.example.game/.save.tmp-a1B2c3", true, false},
        {root.device() / "launcher.lock", true, false},
    };
    for (const Case& c : cases) {
        fs::create_directories(c.file.parent_path());
        writeFile(c.file, "partial");
        if (c.fromAnEarlierRun)
            fs::last_write_time(c.file, lastYear);
    }
    // A folder with a matching name is kept; only files are swept.
    fs::create_directories(root.device() / ".folder.tmp-a1B2c3"); // a folder is not a write's file

    profiles.sweepLeftovers();
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(c.file), !c.swept) << c.file;
    EXPECT_TRUE(fs::exists(root.device() / ".folder.tmp-a1B2c3"));
    EXPECT_EQ(profiles.current(), profile);
}

// After a power cut a profile is either whole or still a .new- folder that
// the sweep removes: profile.ini is synced, then the .new- folder that names
// it, before the folder is moved into place; then the move itself. Watched
// from outside with strace, on a program that creates one profile.
TEST_F(ProfilesTest, ANewProfileIsOnDiskBeforeItIsMovedIntoPlace) {
    // command -v exits with status 0 only if strace can be found.
    if (test::runCommand("command -v strace").status != 0)
        GTEST_SKIP() << "strace is not installed";
    const fs::path calls = folder / "calls";
    // LeakSanitizer cannot run under a tracer.
    test::CommandResult created = test::runCommand(
        "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -e trace=fsync,fdatasync,rename,renameat,"
        "renameat2 -o " +
        test::shellQuote(calls.string()) + " " + test::shellQuote(MORVEX_CREATE_PROFILE) + " " +
        test::shellQuote(root.url().string()) + " Ann");
    // On failure, the trace is printed to show what happened.
    ASSERT_EQ(created.status, 0) << readFile(calls);
    // The helper program prints the new id on the first line of its output.
    const std::string id = created.output.substr(0, created.output.find('\n'));
    ASSERT_TRUE(Profiles::isProfileID(id)) << created.output;
    EXPECT_EQ(profiles.load(id)->name, "Ann");

    // strace names a descriptor by its resolved path, a renamed file as passed.
    const std::string staging = (root.profiles() / (".new-" + id)).string();
    const fs::path resolved = fs::canonical(root.profiles());
    const std::string resolvedStaging = (resolved / (".new-" + id)).string();
    // The four calls must appear in this order: sync the file, sync the staging folder that holds
    // it, move the folder, then sync the profiles folder that records the move.
    const std::string wanted[] = {
        "fsync(<" + resolvedStaging + "/profile.ini>)",
        "fsync(<" + resolvedStaging + ">)",
        "rename(" + staging + ")",
        "fsync(<" + resolved.string() + ">)",
    };
    // Each call as "name(<path>)" for a descriptor, or "name(first path)".
    std::vector<std::string> seen;
    std::istringstream lines(readFile(calls));
    // With -f, each line starts with a pid and spaces, which find_first_not_of skips. A line with
    // no '(' or with the name found after it is skipped.
    for (std::string line; std::getline(lines, line);) {
        std::size_t open = line.find('(');
        std::size_t name = line.find_first_not_of("0123456789 ");
        if (open == std::string::npos || name == std::string::npos || name > open)
            continue;
        std::string call = line.substr(name, open - name);
        std::string arguments = line.substr(open + 1);
        // For rename, renameat and renameat2, the first quoted argument is the source path. For
        // the syncs, it is the <path> that -y prints after the descriptor.
        if (call.starts_with("rename")) {
            std::size_t quote = arguments.find('"');
            std::size_t end = arguments.find('"', quote + 1);
            if (quote != std::string::npos && end != std::string::npos)
                seen.push_back("rename(" + arguments.substr(quote + 1, end - quote - 1) + ")");
        } else {
            std::size_t start = arguments.find('<');
            std::size_t end = arguments.find('>', start);
            if (start != std::string::npos && end != std::string::npos)
                seen.push_back(call + "(" + arguments.substr(start, end - start + 1) + ")");
        }
    }
    std::vector<std::size_t> order;
    for (const std::string& call : wanted) {
        // find takes the first occurrence of each call; a call that is missing fails here.
        auto at = std::find(seen.begin(), seen.end(), call);
        EXPECT_NE(at, seen.end()) << call << " not in " << ::testing::PrintToString(seen);
        order.push_back(static_cast<std::size_t>(at - seen.begin()));
    }
    // Non-decreasing positions mean each call came no earlier than the one listed before it.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << ::testing::PrintToString(seen);
}

TEST_F(ProfilesTest, SweepOfAMissingFolderDoesNothing) {
    profiles.sweepLeftovers();
    // Sweeping does not create the folder.
    EXPECT_FALSE(fs::exists(root.profiles()));
}

TEST_F(ProfilesTest, FreshIdsAreRandomAndDistinct) {
    std::set<std::string> ids;
    // Twenty creates with distinct names must give twenty distinct, well-formed ids and twenty
    // listed profiles.
    for (int i = 0; i < 20; ++i)
        ids.insert(profiles.create("P" + std::to_string(i)).id);
    EXPECT_EQ(ids.size(), 20u);
    for (const std::string& id : ids)
        EXPECT_TRUE(Profiles::isProfileID(id)) << id;
    EXPECT_EQ(profiles.list().size(), 20u);
}

} // namespace
} // namespace morvex
