/*
 * Runs packaging/install-helper as root against a temporary destination and checks what it writes
 * and says. InstallStep copies the script, the polkit policy, the built helper and the test build
 * of the bundle check into a folder every user may enter. run() keeps standard output and standard
 * error apart, and contentsOf snapshots a tree so that a refused install can be shown to have
 * changed nothing. The fixture builds one signed release with make-release per test and hands out
 * fresh copies of its bundle or of the build folder for each case to tamper with.
 */
#include "MorvexCore/Flash/AuthOpen.h"
#include "MorvexCore/Shared/Hashing.h"
#include "tests/core/Disks/DiskFixtures.h"
#include "tests/support/SigningHelpers.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace morvex {
namespace {

using test::shellQuote;
using test::TemporaryFolder;

// Used as the uid and gid of another user, the owner of folders the step must not accept.
const uid_t nobody = 65534;

// The install step as an administrator finds it, copied to a folder every
// user may enter (the checkout may sit in one that only its owner can): the
// script and the policy in packaging/, and beside them build-release/ with
// the helper as built and the bundle check, the tests' build of it that
// trusts the tests' release key.
class InstallStep {
public:
    explicit InstallStep(const fs::path& top) : top_(top) {
        fs::create_directories(top / "packaging");
        fs::create_directories(top / "build-release" / "Morvex");
        // Only the script and the policy come from the source tree; the helper and the bundle
        // check come from the build.
        for (const char* name : {"install-helper", "io.morvex.launcher.policy"})
            fs::copy_file(fs::path(MORVEX_SOURCE_DIR) / "packaging" / name,
                          top / "packaging" / name);
        fs::copy_file(MORVEX_AUTHOPEN_PATH, helper());
        fs::copy_file(MORVEX_CHECK_BUNDLE_TEST_VARIANT,
                      top / "build-release" / "Morvex" / "morvex-check-bundle");
        // Folders are created under the umask, so modes are set explicitly; the unprivileged run
        // in the first test must be able to reach and run the script.
        for (const fs::path& folder :
             {top, top / "packaging", top / "build-release", top / "build-release" / "Morvex"})
            fs::permissions(folder, fs::perms(0755));
    }

    fs::path buildFolder() const { return top_ / "build-release"; }
    fs::path helper() const { return buildFolder() / "Morvex" / "morvex-authopen"; }

    // The command line that installs below `destination` from `source`.
    std::string command(const fs::path& destination, const fs::path& source) const {
        // The destination follows --destdir and the source is the last argument; each goes through
        // shellQuote before the line is joined.
        return shellQuote((top_ / "packaging" / "install-helper").string()) + " --destdir " +
               shellQuote(destination.string()) + " " + shellQuote(source.string());
    }

private:
    fs::path top_;
};

struct Installed {
    int status = -1;
    std::string output; // standard output
    std::string said;   // standard error
};

Installed run(const std::string& command, const fs::path& errors) {
    // Standard error goes to `errors`, which `2>` truncates on each run, and is read back, so a
    // test can demand that stdout holds only the installed path while stderr is empty or carries a
    // reason.
    test::CommandResult result = test::runCommand(command + " 2>" + shellQuote(errors.string()));
    return {result.status, result.output, test::readFile(errors)};
}

// Every path below the folder with its type and digest, links not followed.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    std::error_code error;
    // The error_code overloads keep a missing folder or an unreadable entry from throwing;
    // iteration stops at the first error, and a missing folder gives an empty map.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string path = it->path().lexically_relative(folder).string();
        // symlink_status looks at the link itself, and the iterator does not descend into linked
        // folders by default, so a link is recorded by its target text and never walked.
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status))
            contents[path] = "link to " + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(status))
            contents[path] = "file " + sha256OfFile(it->path());
        else
            contents[path] = "folder";
    }
    return contents;
}

// The install step, below a folder of the test's: the helper as built, root's
// and 0755, whatever the umask, and the policy that names exactly it.
TEST(AuthOpenTest, TheInstallStepPutsARootOwnedHelperWherePolkitNamesIt) {
    MORVEX_SKIP_UNLESS_ROOT_BECAUSE("the install step runs as root");
    TemporaryFolder folder;
    // 0755 on the temporary folder lets the unprivileged user below reach the step inside it.
    fs::permissions(folder.path(), fs::perms(0755));
    const InstallStep step(folder / "step");
    const fs::path destination = folder / "root";
    const std::string install = step.command(destination, step.buildFolder());

    // Without administrator rights it installs nothing.
    test::CommandResult unprivileged =
        test::runCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " + install + " 2>&1");
    EXPECT_NE(unprivileged.status, 0);
    EXPECT_NE(unprivileged.output.find("sudo"), std::string::npos) << unprivileged.output;
    EXPECT_FALSE(fs::exists(destination));

    // Under umask 077 anything created without an explicit mode would be 0700 or 0600, so the mode
    // checks below show that the script sets modes itself.
    Installed installed = run("umask 077; " + install, folder / "said");
    ASSERT_EQ(installed.status, 0) << installed.said;
    // helperPath() is absolute; relative_path() drops its leading root so it can be joined under
    // the destination.
    const fs::path helper = destination / AuthOpen::helperPath().relative_path();
    EXPECT_EQ(installed.output, helper.string() + "\n");
    EXPECT_EQ(AuthOpen::helperCheck(helper, destination), std::nullopt);
    struct stat status {};
    ASSERT_EQ(::lstat(helper.c_str(), &status), 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so any of them being set fails
    // the 0755 check.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(test::readFile(helper), test::readFile(MORVEX_AUTHOPEN_PATH));
    // A build folder carries no signature: the step says so and names what it installed.
    EXPECT_NE(installed.said.find("is not signed"), std::string::npos) << installed.said;
    EXPECT_NE(installed.said.find(sha256OfFile(MORVEX_AUTHOPEN_PATH)), std::string::npos)
        << installed.said;

    const fs::path policy = destination / "usr/share/polkit-1/actions/io.morvex.launcher.policy";
    ASSERT_EQ(::lstat(policy.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    const std::string text = test::readFile(policy);
    // The policy names the helper's final path, helperPath() without the destination prefix, and
    // demands administrator authentication whether the session is active, inactive or any.
    for (const std::string& wanted : {"<annotate key=\"org.freedesktop.policykit.exec.path\">" +
                                          AuthOpen::helperPath().string() + "</annotate>",
                                      std::string("<allow_any>auth_admin</allow_any>"),
                                      std::string("<allow_inactive>auth_admin</allow_inactive>"),
                                      std::string("<allow_active>auth_admin</allow_active>")})
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted;
}

// Bundles and releases signed with the tests' release key, as make-release
// builds them, around the helper as built.
class InstallHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        MORVEX_SKIP_UNLESS_ROOT_BECAUSE("the install step runs as root");
        fs::permissions(folder.path(), fs::perms(0755));
        test::writeFile(folder / "morvex", "#!/bin/sh\necho launcher\n");
        fs::permissions(folder / "morvex", fs::perms(0755));
        // One signed release per test, with the tests' release key; cases copy from it and never
        // change it.
        released = release(folder / "released", MORVEX_TEST_RELEASE_KEY_FILE);
        // A file of root's that no one else may read.
        fs::create_directories(folder / "secret");
        // Written as root with mode 0600, so only root may read it; cases link a helper here to
        // see whether the step follows links to root's files.
        test::writeFile(folder / "secret" / "morvex-authopen", "root's secret");
        fs::permissions(folder / "secret" / "morvex-authopen", fs::perms(0600));
    }

    fs::path release(const fs::path& out, const fs::path& key) {
        // The stub script stands in as the program and the built helper as the helper; the tool's
        // standard output is discarded.
        test::runChecked(shellQuote(std::string(MORVEX_SOURCE_DIR) + "/packaging/make-release") +
                         " --version 1.2.3 --key " + shellQuote(key.string()) + " --program " +
                         shellQuote((folder / "morvex").string()) + " --helper " +
                         shellQuote(MORVEX_AUTHOPEN_PATH) + " --out " + shellQuote(out.string()) +
                         " >/dev/null");
        return out;
    }

    // A copy of the signed bundle, for a case to change.
    fs::path bundleCopy(const std::string& name) {
        const fs::path bundle = folder / name / "Morvex.app";
        fs::create_directories(bundle.parent_path());
        // cp -a keeps modes, links and the signature folder, so the copy stays a signed bundle
        // until a case changes it.
        test::runChecked("cp -a " + shellQuote((released / "Morvex.app").string()) + " " +
                         shellQuote(bundle.string()));
        return bundle;
    }

    // A copy of the build folder, for a case to change.
    fs::path buildCopy(const std::string& name) {
        const fs::path build = folder / name;
        fs::create_directories(build / "Morvex");
        // Only the helper is copied and nothing signs it, so a build folder is installed as
        // unsigned.
        fs::copy_file(step.helper(), build / "Morvex" / "morvex-authopen");
        return build;
    }

    TemporaryFolder folder;
    // Declared after folder, and members are built in declaration order, so folder exists when
    // step is built inside it.
    InstallStep step{folder / "step"};
    fs::path released;
};

// Whatever the source or the destination holds in place of what it should,
// nothing is written: not the helper, not the policy, not a folder.
TEST_F(InstallHelperTest, RefusesHostileSourcesAndDestinationsAndWritesNothing) {
    // A key pair that is not the release key, for the case of a bundle signed with another key.
    test::SSHKeyPair stranger(folder.path(), "stranger");
    const fs::path helperInBundle = "Contents/Linux/morvex-authopen";
    const fs::path secret = folder / "secret" / "morvex-authopen";
    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directories(elsewhere);
    // Makes the source and lays out the destination; returns the source.
    using Prepare = std::function<fs::path(const std::string& name, const fs::path& destination)>;
    // Each maker returns a Prepare that builds a fresh source for the case and applies `change` to
    // its helper; `change` is captured by copy, so the returned lambda outlives this call.
    auto inSignedBundle = [&](const std::function<void(const fs::path& helper)>& change) {
        return [=, this](const std::string& name, const fs::path&) {
            fs::path bundle = bundleCopy(name);
            change(bundle / helperInBundle);
            return bundle;
        };
    };
    auto inBuildFolder = [&](const std::function<void(const fs::path& helper)>& change) {
        return [=, this](const std::string& name, const fs::path&) {
            fs::path build = buildCopy(name);
            change(build / "Morvex" / "morvex-authopen");
            return build;
        };
    };
    // The source here is the intact signed bundle, so only the destination's layout can cause the
    // refusal.
    auto inDestination = [&](const std::function<void(const fs::path& destination)>& change) {
        return [=, this](const std::string&, const fs::path& destination) {
            change(destination);
            return released / "Morvex.app";
        };
    };
    auto swapped = [](const fs::path& helper) {
        test::writeFile(helper, "#!/bin/sh\nexec /bin/sh\n");
        fs::permissions(helper, fs::perms(0755));
    };
    // Replaces the helper with a link to root's 0600 file; copying through it would expose that
    // file.
    auto linkedToSecret = [&](const fs::path& helper) {
        fs::remove(helper);
        fs::create_symlink(secret, helper);
    };
    auto folderInstead = [](const fs::path& helper) {
        fs::remove(helper);
        fs::create_directory(helper);
    };
    auto madeFolder = [](const fs::path& destination, const char* path) {
        fs::create_directories(destination / path);
        return destination / path;
    };
    struct Case {
        const char* what;
        Prepare prepare;
        std::string reason; // part of what the step says
    };
    const Case cases[] = {
        {"a swapped helper in a signed bundle", inSignedBundle(swapped),
         "Contents/Linux/morvex-authopen was changed"},
        {"a link to a file of root's in place of a signed bundle's helper",
         inSignedBundle(linkedToSecret), "Contents/Linux/morvex-authopen is not a regular file"},
        {"a folder in place of a signed bundle's helper", inSignedBundle(folderInstead),
         "Contents/Linux/morvex-authopen is missing"},
        {"a bundle signed with another key",
         [&](const std::string& name, const fs::path&) {
             // A whole release made with the stranger's key: its signature is present but not from
             // the release key.
             return release(folder / name, stranger.privateKeyPath()) / "Morvex.app";
         },
         "The signature is not from the Morvex release key"},
        {"a bundle without a signature",
         [&](const std::string& name, const fs::path&) {
             fs::path bundle = bundleCopy(name);
             // Without files.sig the bundle is not recognised as signed at all, which gives a
             // different message from a wrong signature.
             fs::remove(bundle / "Contents/CodeSignature/files.sig");
             return bundle;
         },
         "is not a signed Morvex bundle"},
        {"a release .zip whose helper is a link to a file of root's",
         [&](const std::string& name, const fs::path&) {
             fs::path bundle = bundleCopy(name);
             linkedToSecret(bundle / helperInBundle);
             const fs::path zip = folder / name / "Morvex-1.2.3.zip";
             // zip -y stores the link as a link instead of the file it points to, so the archive
             // carries the link into the step.
             test::runChecked("cd " + shellQuote(bundle.parent_path().string()) +
                              " && zip -q -r -y " + shellQuote(zip.string()) + " Morvex.app");
             return zip;
         },
         "Contents/Linux/morvex-authopen is not a regular file"},
        {"a link to a file of root's in place of a build folder's helper",
         inBuildFolder(linkedToSecret), "morvex-authopen is not a regular file"},
        {"a folder in place of a build folder's helper", inBuildFolder(folderInstead),
         "morvex-authopen is not a regular file"},
        {"a destination folder of another user", inDestination([&](const fs::path& destination) {
             // An existing folder in the install path that root does not own must be refused.
             ASSERT_EQ(::chown(madeFolder(destination, "usr/libexec").c_str(), nobody, nobody), 0);
         }),
         "libexec must be root's own folder"},
        {"a destination folder others may write", inDestination([&](const fs::path& destination) {
             // 01777 is world-writable with the sticky bit; the folder is refused even though root
             // owns it.
             fs::permissions(madeFolder(destination, "usr"), fs::perms(01777));
         }),
         "usr must be root's own folder"},
        {"a policy folder of another user", inDestination([&](const fs::path& destination) {
             ASSERT_EQ(::chown(madeFolder(destination, "usr/share/polkit-1/actions").c_str(),
                               nobody, nobody),
                       0);
         }),
         "actions must be root's own folder"},
        {"a link in the policy path", inDestination([&](const fs::path& destination) {
             madeFolder(destination, "usr/share");
             // polkit-1 is a link to `elsewhere`; writing through it would put the policy outside
             // the destination, which the check of elsewhere below would catch.
             fs::create_directory_symlink(elsewhere, destination / "usr/share/polkit-1");
         }),
         "polkit-1 must be root's own folder"},
        {"a link as the helper's folder", inDestination([&](const fs::path& destination) {
             madeFolder(destination, "usr");
             fs::create_directory_symlink(elsewhere, destination / "usr/libexec");
         }),
         "libexec must be root's own folder"},
        {"a folder in place of the installed helper",
         inDestination([&](const fs::path& destination) {
             madeFolder(destination, "usr/libexec/morvex-authopen");
         }),
         "morvex-authopen is a folder"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, case-0, case-1 and so on, so sources and destinations of
        // different cases never collide.
        const std::string name = "case-" + std::to_string(index++);
        const fs::path destination = folder / name / "root";
        fs::create_directories(destination);
        fs::permissions(destination, fs::perms(0755));
        const fs::path source = c.prepare(name, destination);
        // The snapshot is taken after prepare, so what a case laid out in the destination is the
        // baseline and only the step's own writes would show.
        const std::map<std::string, std::string> before = contentsOf(destination);

        // The same errors file serves every case; `2>` truncates it, so said holds only this
        // case's stderr.
        Installed installed = run(step.command(destination, source), folder / "said");
        EXPECT_NE(installed.status, 0);
        EXPECT_EQ(installed.output, "");
        EXPECT_NE(installed.said.find(c.reason), std::string::npos) << installed.said;
        EXPECT_NE(installed.said.find("nothing was installed"), std::string::npos)
            << installed.said;
        EXPECT_EQ(contentsOf(destination), before);
        // Any write through a link to elsewhere would leave something in it.
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}

TEST_F(InstallHelperTest, InstallsTheHelperOfASignedBundleOrReleaseWithoutAWarning) {
    // make-release places the zip of the bundle here; the bundle and the archive must install the
    // same way.
    const fs::path zip = released / "releases" / "v1.2.3" / "Morvex-1.2.3.zip";
    for (const fs::path& source : {released / "Morvex.app", zip}) {
        SCOPED_TRACE(source);
        const fs::path destination = folder / "root";
        // Over an earlier install, too.
        for (int time = 0; time < 2; ++time) {
            Installed installed = run(step.command(destination, source), folder / "said");
            ASSERT_EQ(installed.status, 0) << installed.said;
            const fs::path helper = destination / AuthOpen::helperPath().relative_path();
            EXPECT_EQ(installed.output, helper.string() + "\n");
            // A signed source draws no warning at all, unlike the build folder in the first test.
            EXPECT_EQ(installed.said, "");
            EXPECT_EQ(AuthOpen::helperCheck(helper, destination), std::nullopt);
            EXPECT_EQ(test::readFile(helper), test::readFile(MORVEX_AUTHOPEN_PATH));
            EXPECT_TRUE(fs::is_regular_file(
                destination / "usr/share/polkit-1/actions/io.morvex.launcher.policy"));
        }
        // Cleared so the zip source also starts on an empty destination.
        fs::remove_all(destination);
    }
}

} // namespace
} // namespace morvex
