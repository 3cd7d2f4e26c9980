/*
 * Runs scripts/setup with stub package tools and checks its exit status and messages for four
 * cases: apt-get succeeds, the whole package system is locked, only the package lists are locked,
 * or apt-get fails for another reason. runSetup builds a fresh stub folder for each call and runs
 * the script with that folder first on PATH. It returns the combined output together with the
 * argument lines that every apt-get call logged.
 */
#include "tests/support/ChildProcesses.h"
#include "tests/support/Command.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <string>

namespace morvex {
namespace {

using test::TemporaryFolder;

// scripts/setup with stand-ins for the package tools on its PATH: every
// package is missing, and apt-get answers as the case says and records how
// it was called.
struct SetupRun {
    int status = -1;
    std::string output; // standard output and error together
    // One line of arguments per apt-get call, in call order, read back from the calls file after
    // the script has ended.
    std::string aptCalls;
};

// The logging line comes before aptBody, so each call is recorded even when the body exits with an
// error.
SetupRun runSetup(const std::string& aptBody) {
    TemporaryFolder folder;
    const std::filesystem::path bin = folder / "bin";
    std::filesystem::create_directories(bin);
    test::writeScript(bin / "dpkg-query", "exit 1\n");
    // Runs its arguments directly, so the script's privileged apt-get calls reach the stub rather
    // than a real sudo.
    test::writeScript(bin / "sudo", "exec \"$@\"\n");
    test::writeScript(bin / "apt-get", "echo \"$*\" >> " +
                                           test::shellQuote((folder / "calls").string()) + "\n" +
                                           aptBody);
    // The stub folder comes first on PATH so it shadows the real tools, while /usr/bin and /bin
    // still supply ordinary commands; 2>&1 puts the script's error messages into the checked
    // output.
    const test::CommandResult result = test::runCommand(
        "PATH=" + test::shellQuote(bin.string()) + ":/usr/bin:/bin MORVEX_APT_LOCK_WAIT=0 " +
        test::shellQuote(MORVEX_SOURCE_DIR "/scripts/setup") + " 2>&1");
    SetupRun run{result.status, result.output, {}};
    test::CommandResult calls =
        test::runCommand("cat " + test::shellQuote((folder / "calls").string()));
    run.aptCalls = calls.output;
    return run;
}

TEST(SetupScript, SaysWhatItInstallsAndStopsClearlyWhenThePackageSystemIsLocked) {
    // The stub prints a lock error on standard error and exits 100 on every call, the install
    // included.
    const std::string locked =
        "echo 'E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 "
        "(apt-get)' >&2\nexit 100\n";
    struct Case {
        const char* name;
        std::string aptBody;
        int status;
        std::vector<std::string> said;
        std::vector<std::string> notSaid;
    };
    // The lists case fails only the update call; the last case fails with an error that is not
    // about a lock, so no text about a lock may appear.
    const Case cases[] = {
        {"installs",
         "exit 0\n",
         0,
         {"setup: installing build-essential", "setup: installed build-essential"},
         {}},
        {"locked by another process",
         locked,
         1,
         {"setup: installing build-essential", "another process holds the package system's lock",
          "It is held by process 4242 (apt-get)", "Nothing was installed"},
         {"setup: installed"}},
        {"the lists locked",
         "case \"$*\" in *update*) echo 'E: Could not get lock /var/lib/apt/lists/lock' >&2; "
         "exit 100;; esac\nexit 0\n",
         1,
         {"another process holds the package system's lock"},
         {"setup: installed"}},
        {"another failure",
         "echo 'E: Unable to locate package build-essential' >&2\nexit 100\n",
         1,
         {"setup: apt-get update failed:", "E: Unable to locate package build-essential"},
         {"setup: installed", "lock"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SetupRun run = runSetup(c.aptBody);
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const std::string& text : c.said)
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        for (const std::string& text : c.notSaid)
            EXPECT_EQ(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        // apt-get is told to wait for the dpkg lock rather than fail at once.
        EXPECT_NE(run.aptCalls.find("-o DPkg::Lock::Timeout=0 update"), std::string::npos)
            << run.aptCalls;
    }
}

} // namespace
} // namespace morvex
