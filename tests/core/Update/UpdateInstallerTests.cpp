#include "MorvexCore/System/Error.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/Update/UpdateError.h"
#include "MorvexCore/Update/UpdateInstaller.h"
#include "tests/core/Update/UpdateFixtures.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/Command.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestStore.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace morvex;
using morvex::test::readFile;
using morvex::test::runChecked;
using morvex::test::shellQuote;
using morvex::test::SSHKeyPair;
using morvex::test::TemporaryFolder;
using morvex::test::TestStore;
using morvex::test::writeFile;
namespace fs = std::filesystem;

namespace {

// Runs the action and returns the ErrorType it threw, or nullopt if it threw nothing; any other
// exception propagates. Comparing the result with an expected error with EXPECT_EQ therefore
// checks both that it threw and what it threw.
template <class ErrorType> std::optional<ErrorType> failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const ErrorType& error) {
        return error;
    }
    return std::nullopt;
}

// Lists a folder's entry names in sorted order. The error_code overloads make a missing or
// unreadable folder yield an empty list instead of throwing, so "leaves nothing" checks pass
// whether the work folder is empty or was never made.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The verification error that signature failures are expected to carry, with the reason in
// parentheses after the fixed text.
UpdateError notMorvex(const std::string& reason) {
    return UpdateError::verification("the code signature is not Morvex's (" + reason + ")");
}

// Member order matters: the key files go inside `folder`, `feed` needs the store's URL, and
// `installer` needs `feed` and `work`, so each member must follow what it uses.
class UpdateInstallerTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    SSHKeyPair key{folder.path(), "release"};
    TestStore store;
    HttpSession session;
    // The feed reads latest.json from the test store and trusts the fixture key's public line, so
    // releases built with `key` open without error.
    UpdateFeed feed{store.url() + "/files/latest.json", store.url() + "/files/releases/",
                    key.publicKeyLine(), session};
    fs::path work = folder / "data" / "device" / "launcher" / "updates";
    UpdateInstaller installer{
        feed, work, UpdateInstaller::requirementFor("io.morvex.launcher", key.publicKeyLine())};
    // This script is packaged as Contents/Linux/morvex, as the first test checks byte for byte.
    fs::path program = test::writeScript(folder / "morvex", "echo launcher\n");
    // Counts every build, unpack, rezip and reseal, so each makes a fresh folder name; the first
    // build always lands in "out-1".
    int builds = 0;

    // Builds a release with the packaging script and serves its archive.
    // Returns the output folder; the release is in `built`.
    fs::path build(const std::string& version, const std::string& options = "",
                   const SSHKeyPair* signer = nullptr, const std::string& umask = "") {
        // With no signer given, the release is signed with the fixture key.
        const SSHKeyPair& by = signer ? *signer : key;
        fs::path out = test::makeRelease(folder / ("out-" + std::to_string(++builds)), version, by,
                                         program, options, umask);
        // The envelope is opened with a feed that trusts the signer, so even a release signed by a
        // stranger yields a `built` that the installer can download. Only the bundle check can
        // then refuse it.
        built = UpdateFeed(feed.url(), feed.releases(), by.publicKeyLine(), session)
                    .openEnvelope(readFile(out / "latest.json"));
        // The copy returned by `serve` is dropped, so `built` keeps the digest and size read from
        // the envelope.
        serve(built, out / "releases" / built.tag / built.archive.path);
        return out;
    }

    // Serves the archive for the release, which then names its digest and size.
    LauncherRelease serve(LauncherRelease release, const fs::path& archive) {
        // The digest and size are taken from the archive actually served, so a tampered archive
        // still passes the download checks and reaches unpacking and verification.
        release.archive.sha256 = sha256OfFile(archive);
        release.archive.bytes = fs::file_size(archive);
        // The store path mirrors the feed's releases URL, e.g. "releases/v1.2.3/Morvex-1.2.3.zip",
        // which the store serves under "/files/".
        store.addFileFrom("releases/" + release.tag + "/" + release.archive.path, archive);
        return release;
    }

    // The built archive unpacked into a folder of its own, to change it.
    fs::path unpacked(const fs::path& out) {
        fs::path tree = folder / ("tree-" + std::to_string(++builds));
        fs::create_directories(tree);
        // Unpacks the archive that `built` names inside the given output folder. Every release in
        // these tests is 1.2.3, so "out-1" resolves even after `built` has been replaced by a
        // later build.
        runChecked("unzip -q " +
                   shellQuote((out / "releases" / built.tag / built.archive.path).string()) +
                   " -d " + shellQuote(tree.string()));
        return tree;
    }

    // Zips what the folder holds, as the release's archive, and serves it.
    LauncherRelease rezip(const fs::path& tree) {
        fs::path zip = folder / ("rezipped-" + std::to_string(++builds) + ".zip");
        // The cd keeps entry names relative to the tree. -y stores symbolic links as links instead
        // of following them, and -X leaves out extra file attributes.
        runChecked("cd " + shellQuote(tree.string()) + " && zip -q -r -y -X " +
                   shellQuote(zip.string()) + " .");
        // Serves the new zip under `built`'s tag and archive name, with the rezipped file's own
        // digest and size.
        return serve(built, zip);
    }

    // A change that gives a file of the bundle the mode and signs the file
    // list anew with it, as a bundle sealed that way would be.
    std::function<void(const fs::path&)> signedWithMode(const std::string& path, unsigned mode) {
        return [this, path, mode](const fs::path& bundle) {
            const fs::path list = bundle / "Contents/CodeSignature/files";
            std::string text = readFile(list);
            // "<sha256>  <octal mode>  <path>"
            const std::size_t pathAt = text.find("  " + path + "\n");
            // An ASSERT inside this void lambda only ends the lambda, not the test; the failure is
            // still recorded.
            ASSERT_NE(pathAt, std::string::npos) << path;
            // Searches back from just before the path's separator to the separator before the
            // mode; +2 steps past it. For "…  644  Contents/Info.json\n", modeAt lands on '6' and
            // the replaced span is the three characters "644".
            const std::size_t modeAt = text.rfind("  ", pathAt - 1) + 2;
            // Eight bytes hold up to seven octal digits and the terminator; the widest mode used
            // here, 04755, needs four.
            char octal[8];
            // %o writes no leading zero, so 0666 becomes "666" and 04755 becomes "4755", the same
            // form as the list's other modes.
            std::snprintf(octal, sizeof octal, "%o", mode);
            text.replace(modeAt, pathAt - modeAt, octal);
            writeFile(list, text);
            // Signing the edited list again under the bundle namespace keeps the signature valid,
            // so only the mode rules can object.
            writeFile(bundle / "Contents/CodeSignature/files.sig",
                      key.sign(text, UpdateInstaller::bundleNamespace));
            // The file on disk gets the same mode the list now names, so the two agree.
            fs::permissions(bundle / path, fs::perms(mode));
        };
    }

    // The last release built or served. It is written only by `build`, and `serve` and `rezip`
    // read it.
    LauncherRelease built;
};

} // namespace

TEST_F(UpdateInstallerTest, StagesAndChecksABuiltRelease) {
    build("1.2.3");
    // Collects every (received, total) pair the progress callback reports.
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    UpdateInstaller::Staged staged =
        installer.stage(built, [&](std::uint64_t received, std::optional<std::uint64_t> total) {
            reports.emplace_back(received, total);
        });

    EXPECT_EQ(staged.release, built);
    EXPECT_EQ(staged.app.filename(), "Morvex.app");
    // The staging folder sits directly under the work folder, with the bundle inside it.
    EXPECT_EQ(staged.app.parent_path().parent_path(), work);
    const std::string stagingName = staged.app.parent_path().filename().string();
    EXPECT_TRUE(stagingName.starts_with("staged-1.2.3-")) << stagingName;
    // The name is the prefix plus a suffix of exactly 36 characters.
    EXPECT_EQ(stagingName.size(), std::string("staged-1.2.3-").size() + 36);
    EXPECT_EQ(readFile(staged.app / "Contents/Linux/morvex"), readFile(program));
    // Masking drops the file-type bits so only the permission bits are compared.
    EXPECT_EQ(fs::status(staged.app / "Contents/Linux/morvex").permissions() & fs::perms::mask,
              fs::perms(0755));
    // The archive is gone once staged.
    EXPECT_EQ(entriesOf(work), std::vector<std::string>{stagingName});
    ASSERT_FALSE(reports.empty());
    // The last report must carry the full archive size both as received and as the known total.
    EXPECT_EQ(reports.back().first, built.archive.bytes);
    EXPECT_EQ(reports.back().second, built.archive.bytes);
    // Exactly one request proves the archive was fetched once, with no retry.
    EXPECT_EQ(store.requests("/files/releases/v1.2.3/Morvex-1.2.3.zip").size(), 1u);

    // A second stage starts by removing every staging folder, this one included.
    UpdateInstaller::Staged again = installer.stage(built, {});
    EXPECT_EQ(entriesOf(work),
              std::vector<std::string>{again.app.parent_path().filename().string()});
    // The new staging folder has a different name, so the earlier path is no longer valid.
    EXPECT_NE(again.app, staged.app);
}

// Metadata folders beside the bundle, such as "__MACOSX", must not count as a second top-level
// entry.
TEST_F(UpdateInstallerTest, AnArchiveWithMacMetadataBesideTheBundleIsAccepted) {
    fs::path tree = unpacked(build("1.2.3"));
    fs::create_directories(tree / "__MACOSX" / "Morvex.app");
    writeFile(tree / "__MACOSX" / "Morvex.app" / "._Info.json", "metadata");
    UpdateInstaller::Staged staged = installer.stage(rezip(tree), {});
    EXPECT_TRUE(fs::exists(staged.app / "Contents/Info.json"));
}

TEST_F(UpdateInstallerTest, RefusesWhatIsNotTheSignedBundleAndLeavesNothing) {
    SSHKeyPair stranger(folder.path(), "stranger");
    // Reseals a changed copy of the built bundle as it stands, Info.json included.
    auto resealed = [&](const std::function<void(const fs::path&)>& change) {
        fs::path out = folder / ("out-" + std::to_string(++builds));
        fs::path bundle = folder / ("bundle-" + std::to_string(builds)) / "Morvex.app";
        fs::create_directories(bundle.parent_path());
        // out.parent_path() is the shared test folder, so this always copies the bundle from the
        // first build in "out-1".
        runChecked("cp -a " + shellQuote((out.parent_path() / "out-1" / "Morvex.app").string()) +
                   " " + shellQuote(bundle.string()));
        change(bundle);
        build("1.2.3", "--from-bundle " + shellQuote(bundle.string()));
        return built;
    };
    // Changes the first build's bundle after signing, without sealing it again, and serves the
    // result.
    auto changed = [&](const std::function<void(const fs::path&)>& change) {
        fs::path tree = unpacked(folder / "out-1");
        change(tree / "Morvex.app");
        return rezip(tree);
    };
    // Writes an Info.json holding only the identifier and the version string.
    auto setInfo = [](const std::string& identifier, const std::string& version) {
        return [=](const fs::path& bundle) {
            writeFile(bundle / "Contents/Info.json",
                      nlohmann::json{{"CFBundleIdentifier", identifier},
                                     {"CFBundleShortVersionString", version}}
                          .dump());
        };
    };
    const struct {
        const char* name;
        std::function<LauncherRelease()> prepare;
        UpdateError expected;
    } cases[] = {
        {"a second entry",
         [&] {
             fs::path tree = unpacked(folder / "out-1");
             writeFile(tree / "README", "hello");
             return rezip(tree);
         },
         UpdateError::verification("the archive does not hold Morvex.app alone")},
        {"a bundle of another name",
         [&] {
             fs::path tree = unpacked(folder / "out-1");
             fs::rename(tree / "Morvex.app", tree / "Other.app");
             return rezip(tree);
         },
         UpdateError::verification("the archive does not hold Morvex.app alone")},
        {"a link to a signed bundle",
         [&] {
             // The archive holds only a symbolic link named Morvex.app that points at a properly
             // signed bundle. The test expects it to be refused as not being Morvex 1.2.3.
             fs::path tree = folder / ("link-" + std::to_string(++builds));
             fs::create_directories(tree);
             fs::create_directory_symlink(folder / "out-1" / "Morvex.app", tree / "Morvex.app");
             return rezip(tree);
         },
         UpdateError::verification("the app is not Morvex 1.2.3")},
        {"another identifier", [&] { return resealed(setInfo("io.example.other", "1.2.3")); },
         UpdateError::verification("the app is not Morvex 1.2.3")},
        {"another version text", [&] { return resealed(setInfo("io.morvex.launcher", "v1.2.3")); },
         UpdateError::verification("the app is not Morvex 1.2.3")},
        {"no Info.json",
         [&] { return changed([](const fs::path& b) { fs::remove(b / "Contents/Info.json"); }); },
         UpdateError::verification("the app is not Morvex 1.2.3")},
        {"a file changed after signing",
         [&] {
             return changed([](const fs::path& b) {
                 writeFile(b / "Contents/Linux/morvex", "#!/bin/sh\necho other\n");
             });
         },
         notMorvex("Contents/Linux/morvex was changed")},
        {"a file added after signing",
         [&] {
             return changed([](const fs::path& b) {
                 fs::create_directories(b / "Contents/Resources");
                 writeFile(b / "Contents/Resources/extra", "x");
             });
         },
         notMorvex("Contents/Resources/extra is not signed")},
        {"a file removed after signing",
         [&] {
             return changed([](const fs::path& b) { fs::remove(b / "Contents/Linux/morvex"); });
         },
         notMorvex("Contents/Linux/morvex is missing")},
        {"a mode changed after signing",
         [&] {
             return changed([](const fs::path& b) {
                 fs::permissions(b / "Contents/Linux/morvex", fs::perms(0777));
             });
         },
         notMorvex("Contents/Linux/morvex has another mode")},
        // The signed list names no folders, and any mode it is given.
        {"a folder any user can write",
         [&] {
             return changed(
                 [](const fs::path& b) { fs::permissions(b / "Contents/Linux", fs::perms(0777)); });
         },
         notMorvex("Contents/Linux can be written by others")},
        {"the app folder writable by its group",
         [&] { return changed([](const fs::path& b) { fs::permissions(b, fs::perms(0775)); }); },
         notMorvex("the app folder can be written by others")},
        {"a file signed as writable by any user",
         [&] { return changed(signedWithMode("Contents/Info.json", 0666)); },
         notMorvex("Contents/Info.json can be written by others")},
        {"the file list writable by its group",
         [&] {
             return changed([](const fs::path& b) {
                 fs::permissions(b / "Contents/CodeSignature/files", fs::perms(0664));
             });
         },
         notMorvex("Contents/CodeSignature/files can be written by others")},
        {"a symbolic link added",
         [&] {
             return changed([](const fs::path& b) {
                 fs::create_symlink("/etc/passwd", b / "Contents/passwd");
             });
         },
         notMorvex("Contents/passwd is not a regular file")},
        {"another signer",
         [&] {
             // The release envelope is signed by the stranger too, so the download passes and only
             // the bundle's signer is wrong.
             build("1.2.3", "", &stranger);
             return built;
         },
         notMorvex("The signature is not from the Morvex release key")},
        {"a file list signed for another purpose",
         [&] {
             return changed([&](const fs::path& b) {
                 // A valid signature over the unchanged list, but made under another namespace, so
                 // only the purpose check fails.
                 writeFile(
                     b / "Contents/CodeSignature/files.sig",
                     key.sign(readFile(b / "Contents/CodeSignature/files"), "morvex-macos-update"));
             });
         },
         notMorvex("The signature is for another purpose")},
        {"a file list changed after signing",
         [&] {
             return changed([](const fs::path& b) {
                 // A single appended newline changes the signed bytes.
                 writeFile(b / "Contents/CodeSignature/files",
                           readFile(b / "Contents/CodeSignature/files") + "\n");
             });
         },
         notMorvex("The signature does not match")},
        {"no signature",
         [&] {
             return changed(
                 [](const fs::path& b) { fs::remove(b / "Contents/CodeSignature/files.sig"); });
         },
         UpdateError::verification("the app's code cannot be read")},
    };
    // The cases refer to "out-1", so this build must be the first. The ASSERT guards that building
    // the table of cases ran no build.
    build("1.2.3");
    ASSERT_EQ(builds, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases run in order and some rebuild, which replaces `built`; each case prepares its own
        // release before staging it.
        LauncherRelease release = c.prepare();
        EXPECT_EQ(failure<UpdateError>([&] { installer.stage(release, {}); }), c.expected);
        // Every refusal must leave the work folder empty, including the downloaded archive and the
        // staging folder.
        EXPECT_EQ(entriesOf(work), std::vector<std::string>{});
    }
}

// Bits that lend a program other rights, or let others remove a folder's
// files, are refused wherever they are. Unpacking the archive drops them, but
// a bundle is checked again once it is copied beside the launcher.
TEST_F(UpdateInstallerTest, SetIDAndStickyBitsAreRefused) {
    // `build` returns its output folder, and the signed bundle sits beside latest.json there.
    const fs::path signedBundle = build("1.2.3") / "Morvex.app";
    const std::string bits = " has a set-user-id, set-group-id or sticky bit";
    // Changes only the mode on disk, without re-signing; the signed list names no folders, so this
    // suits folder cases.
    auto setMode = [](const std::string& path, unsigned mode) {
        return [=](const fs::path& bundle) { fs::permissions(bundle / path, fs::perms(mode)); };
    };
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::optional<UpdateError> expected;
    } cases[] = {
        {"as built", [](const fs::path&) {}, std::nullopt},
        {"a program signed as set-user-id", signedWithMode("Contents/Linux/morvex", 04755),
         notMorvex("Contents/Linux/morvex" + bits)},
        {"a file signed as set-group-id", signedWithMode("Contents/Info.json", 02644),
         notMorvex("Contents/Info.json" + bits)},
        {"a set-group-id folder", setMode("Contents", 02755), notMorvex("Contents" + bits)},
        {"a sticky folder", setMode("Contents/Linux", 01755), notMorvex("Contents/Linux" + bits)},
        {"the app folder set-group-id", setMode(".", 02755), notMorvex("the app folder" + bits)},
    };
    int copies = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = folder / ("copy-" + std::to_string(++copies)) / "Morvex.app";
        fs::create_directories(copy.parent_path());
        // cp -a keeps the modes of the signed bundle, so the copy starts out identical to it.
        runChecked("cp -a " + shellQuote(signedBundle.string()) + " " + shellQuote(copy.string()));
        c.change(copy);
        // Each copy is checked against `built`, the 1.2.3 release just made.
        EXPECT_EQ(failure<UpdateError>([&] { installer.checkApp(copy, built); }), c.expected);
    }
}

// What the packaging script packs does not depend on the umask it runs under
// or on the modes of a bundle it seals as it stands: the staged copy has
// folders and programs of mode 0755 and other files of 0644.
TEST_F(UpdateInstallerTest, ReleasesHaveTheSameModesWhateverTheUmask) {
    // A bundle given loose and tight modes on purpose: a 0700 program, a 0666 file, a 0777 folder
    // and a 0700 app folder. Packing it must normalise them.
    const fs::path odd = folder / "odd" / "Morvex.app";
    fs::create_directories(odd.parent_path());
    runChecked("cp -a " + shellQuote((build("1.2.3") / "Morvex.app").string()) + " " +
               shellQuote(odd.string()));
    test::writeScript(odd / "Contents/Linux/tool", "exit 0\n");
    fs::permissions(odd / "Contents/Linux/tool", fs::perms(0700));
    writeFile(odd / "Contents/Resources/notes.txt", "notes");
    fs::permissions(odd / "Contents/Resources/notes.txt", fs::perms(0666));
    fs::permissions(odd / "Contents/Linux", fs::perms(0777));
    fs::permissions(odd, fs::perms(0700));
    // Only these paths are programs and should be 0755; every other file should be 0644.
    const std::set<std::string> programs = {"Contents/Linux/morvex", "Contents/Linux/tool"};

    const struct {
        const char* name;
        std::string umask;
        std::string options;
    } cases[] = {
        {"umask 000", "000", ""},
        {"umask 077", "077", ""},
        {"a bundle sealed as it stands, under umask 000", "000",
         "--from-bundle " + shellQuote(odd.string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds again under its own umask, and for the last case from the odd bundle.
        build("1.2.3", c.options, nullptr, c.umask);
        const UpdateInstaller::Staged staged = installer.stage(built, {});
        std::vector<std::string> wrong;
        // Folders and listed programs must be 0755 and everything else 0644. A mismatched path is
        // collected, so a failure shows every wrong entry at once.
        auto judge = [&](const std::string& path, const fs::file_status& status) {
            const fs::perms expected = fs::is_directory(status) || programs.contains(path)
                                           ? fs::perms(0755)
                                           : fs::perms(0644);
            if ((status.permissions() & fs::perms::mask) != expected)
                wrong.push_back(path);
        };
        // The app folder itself is judged too, under the name ".".
        judge(".", fs::symlink_status(staged.app));
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(staged.app))
            judge(entry.path().lexically_relative(staged.app).string(), entry.symlink_status());
        EXPECT_EQ(wrong, std::vector<std::string>{});
        // "tool" exists only in the bundle sealed as it stands; the plain builds never add it.
        EXPECT_EQ(fs::exists(staged.app / "Contents/Linux/tool"), !c.options.empty());
    }
}

TEST_F(UpdateInstallerTest, ADamagedArchiveIsAnUnpackFailureAndLeavesNothing) {
    build("1.2.3");
    fs::path junk = folder / "junk.zip";
    writeFile(junk, "this is no zip archive");
    // Served with its own digest, so the download checks pass and the failure comes from
    // unpacking.
    LauncherRelease release = serve(built, junk);
    std::optional<PackageError> error =
        failure<PackageError>([&] { installer.stage(release, {}); });
    ASSERT_TRUE(error);
    // Unpacking failures surface as an io PackageError, not as an UpdateError.
    EXPECT_EQ(error->kind(), PackageError::Kind::io);
    EXPECT_TRUE(error->payload().starts_with("unzip failed: ")) << error->payload();
    EXPECT_EQ(entriesOf(work), std::vector<std::string>{});
}

TEST_F(UpdateInstallerTest, DownloadFailuresAreVerificationFailures) {
    build("1.2.3");
    LauncherRelease missing = built;
    // A name the store does not serve, so the download gets a 404.
    missing.archive.path = "Morvex-missing.zip";
    EXPECT_EQ(failure<UpdateError>([&] { installer.stage(missing, {}); }),
              UpdateError::verification("The download failed (HTTP 404)"));

    LauncherRelease wrongDigest = built;
    // The digest of other bytes, so the archive downloads in full but fails the SHA-256 check.
    wrongDigest.archive.sha256 = sha256Hex(std::string_view("other bytes"));
    EXPECT_EQ(failure<UpdateError>([&] { installer.stage(wrongDigest, {}); }),
              UpdateError::verification("The download is damaged (SHA-256 mismatch); try again"));
    // The download target is named after the expected digest, and a mismatched download must not
    // be left under that name.
    EXPECT_FALSE(fs::exists(work / (wrongDigest.archive.sha256 + ".zip")));
}

TEST_F(UpdateInstallerTest, ASecondStageResumesACutDownload) {
    // Random bytes do not compress, so the archive spans several MiB.
    runChecked("head -c 4194304 /dev/urandom > " + shellQuote(program.string()));
    build("1.2.3");
    const std::string path = "/files/releases/v1.2.3/Morvex-1.2.3.zip";
    // Slows the archive's delivery so the stop lands partway through the transfer.
    store.addFault(path, TestStore::Fault::slow(64 * 1024, std::chrono::milliseconds(5)));

    std::stop_source stop;
    EXPECT_THROW(installer.stage(
                     built,
                     [&](std::uint64_t received, std::optional<std::uint64_t>) {
                         // Stops once at least 1 MiB (1 << 20 = 1048576 bytes) has arrived.
                         if (received >= (1u << 20))
                             stop.request_stop();
                     },
                     stop.get_token()),
                 Cancelled);
    // The partial file belongs to the same target the installer downloads to, work/<sha256>.zip.
    const fs::path partial = Downloader::partialPath(work / (built.archive.sha256 + ".zip"));
    ASSERT_TRUE(fs::exists(partial));
    const std::uint64_t kept = fs::file_size(partial);
    ASSERT_GT(kept, 0u);
    // The kept part lies strictly between empty and complete, so the second stage has something to
    // resume.
    ASSERT_LT(kept, built.archive.bytes);

    UpdateInstaller::Staged staged = installer.stage(built, {});
    EXPECT_TRUE(fs::exists(staged.app / "Contents/Info.json"));
    std::vector<TestStore::Request> requests = store.requests(path);
    ASSERT_EQ(requests.size(), 2u);
    // The second request must ask for the rest, starting at the kept size. For example, 1114112
    // kept bytes give "bytes=1114112-".
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(UpdateInstallerTest, TheRequirementNamesTheIdentifierAndTheKey) {
    fs::path bundle = build("1.2.3") / "Morvex.app";
    // The fixture's own requirement accepts the bundle, so each case below fails only because of
    // its requirement.
    installer.checkApp(bundle, built);

    const struct {
        const char* name;
        std::string requirement;
        UpdateError expected;
    } cases[] = {
        {"not a requirement", "anything",
         UpdateError::verification("the signing requirement cannot be read")},
        {"an unreadable key",
         UpdateInstaller::requirementFor("io.morvex.launcher", "ssh-ed25519 x"),
         UpdateError::verification("the signing requirement cannot be read")},
        {"another identifier", UpdateInstaller::requirementFor("io.example", key.publicKeyLine()),
         UpdateError::verification(
             "the code signature is not Morvex's (the identifier is not io.example)")},
        {"the launcher's own key", UpdateInstaller::launcherRequirement(),
         UpdateError::verification("the code signature is not Morvex's (The signature is not "
                                   "from the Morvex release key)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each installer shares the feed and work folder and differs only in its requirement.
        UpdateInstaller other(feed, work, c.requirement);
        EXPECT_EQ(failure<UpdateError>([&] { other.checkApp(bundle, built); }), c.expected);
    }
}

TEST_F(UpdateInstallerTest, ToolFailuresCarryTheToolsOutput) {
    // Standard output and standard error come back together in one string.
    EXPECT_EQ(UpdateInstaller::runTool("/bin/sh", {"-c", "echo out; echo err >&2"}), "out\nerr\n");
    EXPECT_EQ(failure<PackageError>([] {
                  UpdateInstaller::runTool("/bin/sh", {"-c", "printf 'bad \\377 byte'; exit 3"});
              }),
              PackageError::io("sh failed: bad \xEF\xBF\xBD byte"));
    // A program that cannot be started throws std::system_error instead of a PackageError.
    EXPECT_THROW(UpdateInstaller::runTool(folder / "no-such-tool", {}), std::system_error);
}

TEST(UpdateInstallerLocation, RemovableAndReadOnlyMountsAreNoPlaceForUpdates) {
    TemporaryFolder folder;
    // Lines in the format of /proc/self/mountinfo. "\040" is that format's escape for a space, so
    // the USB mount point is expected to be read as "USB STICK".
    const std::string table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/alice/USB\\040STICK rw,nosuid shared:2 - vfat /dev/sdb1 rw\n"
        "41 22 8:33 / /run/media/bob/CARD rw shared:3 - exfat /dev/sdc1 rw\n"
        "42 22 8:49 / /mnt rw shared:4 - ext4 /dev/sdd1 rw\n"
        "43 22 8:65 / /opt/apps ro,relatime shared:5 - ext4 /dev/sde1 rw\n"
        "44 43 0:50 / /opt/apps/writable rw shared:6 - tmpfs tmpfs rw\n"
        "45 22 8:81 / /media2 rw shared:7 - ext4 /dev/sdf1 rw\n";
    // The table is passed as a file instead of the real one, so the cases do not depend on the
    // machine's mounts.
    writeFile(folder / "mountinfo", table);
    const std::string move = "Move Morvex to a folder of your own to install updates";
    const struct {
        std::string app;
        std::optional<std::string> expected;
    } cases[] = {
        {"/media/alice/USB STICK/Morvex.app", move},
        {"/run/media/bob/CARD/apps/Morvex.app", move},
        {"/mnt/Morvex.app", move},
        {"/opt/apps/Morvex.app", move},
        {"/opt/apps/../apps/./Morvex.app", move},
        // Judged by the mount that holds it, not by a name that looks alike.
        {"/media2/nothing/Morvex.app", "Morvex's folder cannot be written; move Morvex to a folder "
                                       "of your own to install updates"},
        {(folder / "Morvex.app").string(), std::nullopt},
    };
    // The temporary case must have a real folder, so the writability check passes and no problem
    // is reported.
    fs::create_directories(folder / "Morvex.app");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        EXPECT_EQ(UpdateInstaller::locationProblem(c.app, folder / "mountinfo"), c.expected);
    }
    // The real mount table: a temporary folder is a fine place.
    EXPECT_EQ(UpdateInstaller::locationProblem(folder / "Morvex.app"), std::nullopt);
}

TEST(UpdateInstallerLocation, AFolderTheUserCannotWriteIsNoPlaceForUpdates) {
    const std::string unwritable =
        "Morvex's folder cannot be written; move Morvex to a folder of your own to install updates";
    TemporaryFolder folder;
    // Lets other users enter the temporary folder, which the unprivileged child needs in order to
    // reach its subfolders.
    fs::permissions(folder.path(), fs::perms(0755));
    for (const char* name : {"locked", "locked-bundle", "open"})
        fs::create_directories(folder / name / "Morvex.app");
    // In "locked" the parent is read-only; in "locked-bundle" the bundle itself is. The test
    // expects both to count as unwritable.
    fs::permissions(folder / "locked", fs::perms(0555));
    fs::permissions(folder / "locked-bundle" / "Morvex.app", fs::perms(0555));
    const std::vector<std::pair<fs::path, std::optional<std::string>>> cases = {
        {folder / "locked" / "Morvex.app", unwritable},
        {folder / "locked-bundle" / "Morvex.app", unwritable},
        {folder / "open" / "Morvex.app", std::nullopt},
    };
    // Root writes anywhere: judge as an ordinary user in a child process.
    const bool root = ::geteuid() == 0;
    if (root) {
        // Hands the open folders and the "locked-bundle" parent to uid and gid 65534, so the child
        // running as that id can write exactly where the cases expect.
        for (const char* name : {"open", "open/Morvex.app", "locked-bundle"})
            ASSERT_EQ(::chown((folder / name).c_str(), 65534, 65534), 0);
    }
    int failures = 0;
    // As root the checks run in a forked child. Otherwise child stays 0 and the same branch runs
    // in this process.
    pid_t child = root ? ::fork() : 0;
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 100 marks a failed switch of ids, and the parent's count then fails the test.
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        for (const auto& [app, expected] : cases)
            failures += UpdateInstaller::locationProblem(app) != expected;
        if (root)
            ::_exit(failures);
    } else {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        failures = WEXITSTATUS(status);
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(UpdateInstallerTest, AFailedCopyChangesNothing) {
    build("1.2.3");
    UpdateInstaller::Staged staged = installer.stage(built, {});
    fs::path apps = folder / "apps";
    fs::create_directories(apps / "Morvex.app");
    // The staged bundle gains an unsigned file, so installing it must fail its check again after
    // the copy.
    writeFile(staged.app / "Contents/extra", "added after staging");

    // The verification error is wrapped in the copy error. The test expects the apps folder
    // unchanged and the staged bundle kept.
    EXPECT_EQ(failure<UpdateError>([&] { installer.install(staged, apps / "Morvex.app", 1); }),
              UpdateError::notInstallable(
                  "The update could not be copied beside Morvex; nothing was changed (The update "
                  "failed verification and was not installed: the code signature is not "
                  "Morvex's (Contents/extra is not signed))"));
    EXPECT_EQ(entriesOf(apps), std::vector<std::string>{"Morvex.app"});
    EXPECT_TRUE(fs::exists(staged.app));

    // A target that does not exist is expected to be refused as an unwritable folder, and nothing
    // is added beside it.
    EXPECT_EQ(failure<UpdateError>([&] { installer.install(staged, apps / "Gone.app", 1); }),
              UpdateError::notInstallable("Morvex's folder cannot be written; move Morvex to a "
                                          "folder of your own to install updates"));
    EXPECT_EQ(entriesOf(apps), std::vector<std::string>{"Morvex.app"});
}

TEST(UpdateInstallerSwap, SwapsOrRollsBackAndStartsWhatStands) {
    // Bundles whose program writes its name into a file when started.
    TemporaryFolder folder;
    // Each bundle's program appends its name to "started", which shows which bundle the script
    // launched.
    auto bundle = [&](const fs::path& path, const std::string& name) {
        fs::create_directories(path / "Contents/Linux");
        test::writeScript(path / "Contents/Linux/morvex",
                          "echo " + name + " >> " + shellQuote((folder / "started").string()) +
                              "\n");
    };
    const struct {
        const char* name;
        bool copyGone;   // the copy vanished before the swap
        bool bundleGone; // the running bundle cannot be moved aside
        std::optional<std::string> standing;
        std::string started;
    } cases[] = {
        {"a swap", false, false, "new", "new\n"},
        {"a copy that cannot be moved in", true, false, "old", "old\n"},
        {"a bundle that cannot be moved aside", false, true, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder / "apps");
        fs::remove(folder / "started");
        fs::path app = folder / "apps" / "Morvex.app";
        // The copy sits beside the app under a hidden name, as the installer leaves it before the
        // swap.
        fs::path copy = folder / "apps" / ".Morvex-2.0.0-X.app";
        fs::path staging = folder / "updates" / "staged-2.0.0-X";
        bundle(app, "old");
        bundle(copy, "new");
        fs::create_directories(staging / "Morvex.app");
        if (c.copyGone)
            fs::remove_all(copy);
        if (c.bundleGone)
            fs::remove_all(app);

        // A process that already ended: the script does not wait.
        test::CommandResult result = test::runCommand(
            "sh -c " + shellQuote(UpdateInstaller::swapScript) + " morvex-update " +
            std::to_string(999999999) + " " + shellQuote(app.string()) + " " +
            shellQuote(copy.string()) + " " + shellQuote(staging.string()) + " 2>&1");
        // The script must exit 0 even when it cannot swap or restart.
        EXPECT_EQ(result.status, 0) << result.output;

        // The file exists from the moment echo opens it: wait for its line.
        if (!c.started.empty())
            EXPECT_TRUE(test::waitUntil(
                [&] {
                    return fs::exists(folder / "started") &&
                           readFile(folder / "started").ends_with('\n');
                },
                std::chrono::seconds(10)));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(fs::exists(folder / "started") ? readFile(folder / "started") : "", c.started);
        if (c.standing) {
            EXPECT_NE(readFile(app / "Contents/Linux/morvex").find("echo " + *c.standing),
                      std::string::npos);
        }
        // Only the standing bundle may remain: no hidden copy or set-aside old bundle, and nothing
        // at all when the bundle was gone.
        EXPECT_EQ(entriesOf(folder / "apps"),
                  c.standing ? std::vector<std::string>{"Morvex.app"} : std::vector<std::string>{});
        // The staging folder is removed in every case.
        EXPECT_FALSE(fs::exists(staging));
    }
}

namespace {

// A launcher bundle of version 1.0.0 in a folder of its own and a feed on
// 127.0.0.1 offering 2.0.0, both built by the packaging script from the
// stand-in launcher and signed with a test key that the stand-in trusts.
class SelfUpdateTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    SSHKeyPair key{folder.path(), "release"};
    TestStore store;
    fs::path apps = folder / "apps";
    fs::path work = folder / "updates";
    fs::path report = folder / "report";
    fs::path control = folder / "control";

    void SetUp() override {
        fs::path a = test::makeRelease(folder / "a", "1.0.0", key, MORVEX_UPDATE_STANDIN);
        fs::path b = test::makeRelease(folder / "b", "2.0.0", key, MORVEX_UPDATE_STANDIN);
        fs::create_directories(apps);
        runChecked("cp -a " + shellQuote((a / "Morvex.app").string()) + " " +
                   shellQuote((apps / "Morvex.app").string()));
        store.addFile("latest.json", readFile(b / "latest.json"));
        store.addFileFrom("releases/v2.0.0/Morvex-2.0.0.zip",
                          b / "releases/v2.0.0/Morvex-2.0.0.zip");
        // A named pipe becomes the launcher's standard input, so the test decides when it reaches
        // end of input.
        runChecked("mkfifo " + shellQuote(control.string()));
    }

    std::string reported() const { return fs::exists(report) ? readFile(report) : ""; }

    // Starts the installed launcher with "update"; it runs until `beforeQuit`
    // has run and the control pipe is closed. Returns what it reported by then.
    std::string runUpdate(const std::function<void()>& beforeQuit) {
        test::CommandResult result;
        // Runs the installed launcher with "update", pointing it at the test feed, trusted key,
        // work folder and report file through environment variables.
        std::thread launcher([&] {
            result = test::runCommand(
                "MORVEX_UPDATE_FEED=" + shellQuote(store.url() + "/files/latest.json") +
                " MORVEX_STANDIN_KEY=" + shellQuote(key.publicKeyLine()) +
                " MORVEX_STANDIN_WORK=" + shellQuote(work.string()) +
                " MORVEX_STANDIN_REPORT=" + shellQuote(report.string()) + " exec " +
                shellQuote((apps / "Morvex.app/Contents/Linux/morvex").string()) + " update < " +
                shellQuote(control.string()) + " 2>&1");
        });
        {
            // Opening a FIFO for writing blocks until the launcher's shell opens it for reading.
            // Closing it at the end of this block gives the launcher end of input.
            std::ofstream pipe(control);
            // Waits up to a minute for the launcher to report "installed" or "failed".
            EXPECT_TRUE(test::waitUntil(
                [&] {
                    std::string text = reported();
                    return text.find("installed") != std::string::npos ||
                           text.find("failed") != std::string::npos;
                },
                std::chrono::seconds(60)))
                << reported();
            // Runs while the launcher is still waiting on the pipe, so it can change the apps
            // folder before the launcher quits.
            beforeQuit();
        }
        launcher.join();
        EXPECT_EQ(result.status, 0) << result.output;
        return reported();
    }

    std::string standingVersion() const {
        return nlohmann::json::parse(
            readFile(apps / "Morvex.app/Contents/Info.json"))["CFBundleShortVersionString"];
    }
};

} // namespace

TEST_F(SelfUpdateTest, TheLauncherUpdatesItselfAndStartsTheNewVersion) {
    // The old launcher reports its version and then "installed"; the runUpdate result stops there
    // because the restarted version reports later.
    EXPECT_EQ(runUpdate([] {}), "1.0.0\ninstalled\n");

    // The restarted launcher appends its own version, here 2.0.0, after the swap.
    EXPECT_TRUE(test::waitUntil([&] { return reported() == "1.0.0\ninstalled\n2.0.0\n"; },
                                std::chrono::seconds(30)))
        << reported();
    EXPECT_EQ(standingVersion(), "2.0.0");
    EXPECT_EQ(entriesOf(apps), std::vector<std::string>{"Morvex.app"});
    // The staging folder and downloaded archive are gone once the update completes.
    EXPECT_EQ(entriesOf(work), std::vector<std::string>{});
}

TEST_F(SelfUpdateTest, ASwapWhoseMoveFailsKeepsAndRestartsTheOldVersion) {
    runUpdate([&] {
        // The copy vanishes before the launcher quits, so it cannot be moved in.
        std::vector<std::string> entries = entriesOf(apps);
        // The hidden copy sorts first because '.' comes before 'M', so entries[0] is the copy
        // beside Morvex.app.
        ASSERT_EQ(entries.size(), 2u);
        ASSERT_TRUE(entries[0].starts_with(".Morvex-2.0.0-")) << entries[0];
        fs::remove_all(apps / entries[0]);
    });

    // The swap falls back to the old bundle and restarts it, so 1.0.0 is reported a second time.
    EXPECT_TRUE(test::waitUntil([&] { return reported() == "1.0.0\ninstalled\n1.0.0\n"; },
                                std::chrono::seconds(30)))
        << reported();
    EXPECT_EQ(standingVersion(), "1.0.0");
    EXPECT_EQ(entriesOf(apps), std::vector<std::string>{"Morvex.app"});
    EXPECT_EQ(entriesOf(work), std::vector<std::string>{});
}

TEST_F(UpdateInstallerTest, TheInstallStepPutsTheBundleInTheUsersFolders) {
    // The bundle carries the desktop entry, MIME type and icon of the packaging folder.
    const fs::path packaging = MORVEX_PACKAGING_DIR;
    const fs::path withResources = build("1.0.0");
    const LauncherRelease first = built;

    // A space in the data folder's name checks that the install script quotes its paths.
    const fs::path data = folder / "home data";
    // Runs the packaging install script with XDG_DATA_HOME pointed at the test folder and returns
    // its output.
    auto install = [&](const fs::path& source) {
        return runChecked("XDG_DATA_HOME=" + shellQuote(data.string()) + " " +
                          shellQuote(MORVEX_PACKAGING_DIR "/install-bundle") + " " +
                          shellQuote(source.string()));
    };
    const fs::path home = data / "io.morvex.launcher";
    const fs::path program = home / "Morvex.app/Contents/Linux/morvex";

    // The archive is accepted as the source, and the script prints the installed bundle's path.
    EXPECT_EQ(install(withResources / "releases/v1.0.0/Morvex-1.0.0.zip"),
              (home / "Morvex.app").string() + "\n");
    // Installed as signed: modes and files exactly as listed.
    installer.checkApp(home / "Morvex.app", first);
    const std::string entry = readFile(data / "applications/io.morvex.launcher.desktop");
    // Exec quotes the program path and passes the opened file, while TryExec gives the bare path.
    EXPECT_NE(entry.find("\nExec=\"" + program.string() + "\" %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nTryExec=" + program.string() + "\n"), std::string::npos) << entry;
    EXPECT_EQ(readFile(data / "mime/packages/io.morvex.launcher.xml"),
              readFile(packaging / "io.morvex.launcher-mime.xml"));
    EXPECT_EQ(readFile(data / "icons/hicolor/scalable/apps/io.morvex.launcher.svg"),
              readFile(packaging / "io.morvex.launcher.svg"));

    // A newer bundle, from its folder, replaces the installed one whole.
    fs::path second = build("1.1.0");
    // This time the bundle folder is the source instead of the archive, and only one Morvex.app
    // may remain afterwards.
    install(second / "Morvex.app");
    installer.checkApp(home / "Morvex.app", built);
    EXPECT_EQ(entriesOf(home), std::vector<std::string>{"Morvex.app"});

    // A folder that holds no bundle must make the script fail and leave the installed 1.1.0 bundle
    // untouched.
    EXPECT_NE(test::runCommand("XDG_DATA_HOME=" + shellQuote(data.string()) + " " +
                               shellQuote(MORVEX_PACKAGING_DIR "/install-bundle") + " " +
                               shellQuote(folder.path().string()) + " 2>&1")
                  .status,
              0);
    installer.checkApp(home / "Morvex.app", built);
    EXPECT_EQ(entriesOf(home), std::vector<std::string>{"Morvex.app"});
}
