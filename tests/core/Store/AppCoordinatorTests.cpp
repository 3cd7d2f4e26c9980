/*
 * Exercises AppCoordinator against real library, profile and running-app stores kept in a
 * temporary folder. The fixture wires these stores together, counts observer notifications, and
 * kills every recorded process group on teardown so no sleeping child outlives a test. Job tests
 * walk the beginJob, runJob and endJob sequence and check the download rows, the busy set and the
 * RunningApps reservation at each step. The remaining tests check that install, uninstall and
 * profile changes are refused while an app is reserved or running, and that a launch under a
 * profile that is no longer current is dropped.
 */
#include "MorvexCore/Library/ProcessGroup.h"
#include "MorvexCore/Library/ProfileStore.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/Store/AppCoordinator.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/TemporaryFolder.h"

#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using Download = AppCoordinator::Download;
using Refusal = AppCoordinator::ProfileRefusal;

constexpr const char* appID = "com.example.game";

// Passed to library.install as its running check; it reports every app as not running.
bool notRunning(const std::string&) {
    return false;
}

// Members are initialised in declaration order, so folder must come before root, and root before
// the stores built on it; coordinator holds profiles and running, so it is declared after them.
class AppCoordinatorTest : public ::testing::Test {
protected:
    test::TemporaryFolder folder;
    DataRoot root{folder / "root"};
    AppLibrary library{root};
    Profiles profiles{root};
    RunningApps running{root};
    AppCoordinator coordinator{profiles, running};
    // Never asked: the operations below do not reach the Store.
    StoreInstaller installer{library, StoreClient("http://localhost:9/api", Platform::current())};
    // Counts observer calls; OneJobPerAppID expects exactly three, from two accepted beginJob
    // calls and one endJob, so a refused beginJob must not notify.
    int changes = 0;

    void SetUp() override {
        coordinator.setObserver([this] { ++changes; });
    }

    void TearDown() override { killChildren(); }

    // A negative pid makes kill signal the whole process group whose id is record.pid, not just
    // that single process.
    void killChildren() {
        for (const RunningApps::Record& record : running.snapshot())
            ::kill(-record.pid, SIGKILL);
    }

    // Copies the rows out of a jobState snapshot, so later coordinator changes do not alter a
    // result already taken.
    std::vector<Download> rows() const { return coordinator.jobState().downloads; }

    // Starts a sleeping child registered under the profile.
    void runUnder(const std::string& profileID, const std::string& id = appID) {
        // exec replaces the shell with sleep, so the registered process is the sleeper itself, and
        // 30 seconds outlasts any test.
        const fs::path script = test::writeScript(folder / ("sleep-" + id), "exec sleep 30\n");
        running.launch(id, profileID, [&] {
            return ProcessGroup::spawn(script, {}, {{"PATH", "/usr/bin:/bin"}}, folder.path());
        });
    }
};

// Of the launcher's eight variables, PATH and MORVEX_ALLOW_DISK_IMAGES pass through, and PREFIX,
// STORE_API, UPDATE_FEED and PAGE are dropped. LANG (fr to zh-TW) and SWAP_AB (1 to 0) are
// overwritten, and four app-specific variables are added. The trailing slash on the save directory
// does not appear in MORVEX_SAVE_DIR.
TEST_F(AppCoordinatorTest, TheChildEnvironmentSetsSixVariablesAndDropsFour) {
    InstalledApp app;
    app.directory = root.apps() / appID;
    app.manifest.id = appID;
    const AppCoordinator::Environment launcher = {
        {"PATH", "/bin"},           {"MORVEX_PREFIX", "/data"},
        {"MORVEX_STORE_API", "x"},  {"MORVEX_UPDATE_FEED", "y"},
        {"MORVEX_PAGE", "library"}, {"MORVEX_ALLOW_DISK_IMAGES", "1"},
        {"MORVEX_LANG", "fr"},      {"MORVEX_SWAP_AB", "1"}};
    const auto child = AppCoordinator::childEnvironment(
        launcher, app, folder / "profiles/p/apps/com.example.game/", "zh-TW", "0123456789abcdef");
    const AppCoordinator::Environment expected = {
        {"PATH", "/bin"},
        {"MORVEX_ALLOW_DISK_IMAGES", "1"},
        {"MORVEX_APP_ID", appID},
        {"MORVEX_APP_DIR", (root.apps() / appID).string()},
        {"MORVEX_SAVE_DIR", (folder / "profiles/p/apps/com.example.game").string()},
        {"MORVEX_LANG", "zh-TW"},
        {"MORVEX_SWAP_AB", "0"},
        {"MORVEX_PROFILE_ID", "0123456789abcdef"}};
    EXPECT_EQ(child, expected);
}

TEST_F(AppCoordinatorTest, OneJobPerAppID) {
    coordinator.beginJob(appID, "Game");
    // A second job for the same id throws Cancelled and adds no row; a different id is still
    // accepted.
    EXPECT_THROW(coordinator.beginJob(appID, "Game again"), Cancelled);
    coordinator.beginJob("com.example.other", "Other");
    // A new row has no fraction yet. The later tests show the first flag turns on once the
    // installing phase starts and the second once a cancel is marked.
    EXPECT_EQ(rows(),
              (std::vector<Download>{{appID, "Game", std::nullopt, false, false},
                                     {"com.example.other", "Other", std::nullopt, false, false}}));
    coordinator.endJob(appID);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].id, "com.example.other");
    EXPECT_EQ(changes, 3);
}

TEST_F(AppCoordinatorTest, AJobHoldsTheReservationAndTheBusyMarkWhileItRuns) {
    coordinator.beginJob(appID, "Game");
    // This handshake holds the job body open: inside signals that the body is running, and leave
    // lets it return, so the checks below see the job mid-run.
    std::promise<void> inside, leave;
    auto job = std::async(std::launch::async, [&] {
        return coordinator.runJob(appID, installer,
                                  [&](StoreInstaller&, auto&, auto&, auto&, std::stop_token) {
                                      inside.set_value();
                                      leave.get_future().wait();
                                      return InstalledApp{};
                                  },
                                  {}, {});
    });
    inside.get_future().wait();
    EXPECT_EQ(coordinator.jobState().busy, std::set<std::string>{appID});
    // While the job runs, a separate reservation of the same app is refused.
    EXPECT_THROW(running.reserve(appID), RunningApps::Refusal);
    leave.set_value();
    job.get();
    EXPECT_TRUE(coordinator.jobState().busy.empty());
    EXPECT_FALSE(running.isReserved(appID));
    // The row stays until the caller ends the job.
    EXPECT_EQ(rows().size(), 1u);
}

// The job must not start when the app is already reserved elsewhere, and its failure must not
// release that other holder's reservation.
TEST_F(AppCoordinatorTest, ARefusedReservationLeavesTheAppAlone) {
    running.reserve(appID); // an uninstall holds it
    coordinator.beginJob(appID, "Game");
    bool ran = false;
    try {
        coordinator.runJob(appID, installer,
                           [&](StoreInstaller&, auto&, auto&, auto&, std::stop_token) {
                               ran = true;
                               return InstalledApp{};
                           },
                           {}, {});
        FAIL() << "the job ran";
    } catch (const RunningApps::Refusal& refusal) {
        EXPECT_EQ(refusal, RunningApps::Refusal::busy(appID));
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(coordinator.jobState().busy.empty());
    // The other holder keeps its reservation.
    EXPECT_TRUE(running.isReserved(appID));
}

// A report with no total or a zero total gives no fraction. 5 of 10 gives 0.5, a later unusable
// report keeps the last usable fraction, and 15 of 10 is capped at 1.0.
TEST_F(AppCoordinatorTest, ProgressReportsSetTheFraction) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
        std::optional<double> fraction;
    };
    const std::vector<Case> cases = {
        {"no total", {{10, std::nullopt}}, std::nullopt},
        {"zero total", {{10, 0}}, std::nullopt},
        {"half", {{5, 10}}, 0.5},
        {"unusable after usable", {{5, 10}, {9, std::nullopt}}, 0.5},
        {"more than the total", {{15, 10}}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins and ends its own job, so the row read at index 0 always belongs to the
        // current case.
        coordinator.beginJob(appID, "Game");
        std::vector<std::uint64_t> passedOn;
        coordinator.runJob(
            appID, installer,
            [&](StoreInstaller&, auto&, auto&, const Downloader::Progress& progress,
                std::stop_token) {
                for (auto [received, total] : c.reports)
                    progress(received, total);
                return InstalledApp{};
            },
            [&](std::uint64_t received, auto) { passedOn.push_back(received); }, {});
        EXPECT_EQ(rows().at(0).fraction, c.fraction);
        // The caller's callback gets every report unchanged.
        EXPECT_EQ(passedOn.size(), c.reports.size());
        coordinator.endJob(appID);
    }
}

// Once installing() is called, markCancelling returns false, and progress(10, 10) no longer moves
// the fraction from 0.3.
TEST_F(AppCoordinatorTest, TheInstallingPhaseCannotBeCancelledAndLaterReportsChangeNothing) {
    coordinator.beginJob(appID, "Game");
    coordinator.runJob(appID, installer,
                       [&](StoreInstaller&, auto&, const StoreInstaller::Installing& installing,
                           const Downloader::Progress& progress, std::stop_token) {
                           progress(3, 10);
                           installing();
                           EXPECT_FALSE(coordinator.markCancelling(appID));
                           progress(10, 10);
                           return InstalledApp{};
                       },
                       {}, {});
    EXPECT_EQ(rows(), (std::vector<Download>{{appID, "Game", 0.3, true, false}}));
}

// The first markCancelling succeeds and the repeat returns false. The 6-of-10 report is ignored,
// so the fraction stays at 0.3, and Cancelled surfaces before committed is set.
TEST_F(AppCoordinatorTest, ACancelBeforeTheInstallingPhaseStopsTheCommit) {
    coordinator.beginJob(appID, "Game");
    bool committed = false;
    EXPECT_THROW(
        coordinator.runJob(appID, installer,
                           [&](StoreInstaller&, auto&, const StoreInstaller::Installing& installing,
                               const Downloader::Progress& progress, std::stop_token) {
                               progress(3, 10);
                               EXPECT_TRUE(coordinator.markCancelling(appID));
                               EXPECT_FALSE(coordinator.markCancelling(appID));
                               progress(6, 10);
                               installing();
                               committed = true;
                               return InstalledApp{};
                           },
                           {}, {}),
        Cancelled);
    EXPECT_FALSE(committed);
    EXPECT_EQ(rows(), (std::vector<Download>{{appID, "Game", 0.3, false, true}}));
    // Cancelling still clears the busy mark and the reservation, but the row stays with its
    // cancelling flag set.
    EXPECT_TRUE(coordinator.jobState().busy.empty());
    EXPECT_FALSE(running.isReserved(appID));
}

// The reservation is released after every outcome. That covers a refused install, a successful
// install, an uninstall refused by a running child, a successful uninstall, and an uninstall of an
// app that is already gone, which throws PackageError.
TEST_F(AppCoordinatorTest, InstallAndUninstallHoldTheReservation) {
    const fs::path package = test::PackageBuilder(appID).write(folder / "game.mvx");
    running.reserve(appID);
    EXPECT_THROW(coordinator.installFile(installer, package, appID), RunningApps::Refusal);
    EXPECT_FALSE(library.app(appID));
    running.release(appID);

    coordinator.installFile(installer, package, appID);
    EXPECT_TRUE(library.app(appID));
    EXPECT_FALSE(running.isReserved(appID));

    runUnder("0123456789abcdef");
    EXPECT_THROW(coordinator.uninstall(installer, appID), RunningApps::Refusal);
    EXPECT_FALSE(running.isReserved(appID));
    EXPECT_TRUE(library.app(appID));
    killChildren();
    // The kill does not take effect at once, so the test polls for up to five seconds before
    // trying the uninstall again.
    ASSERT_TRUE(
        test::waitUntil([&] { return !running.isRunning(appID); }, std::chrono::seconds(5)));
    coordinator.uninstall(installer, appID);
    EXPECT_FALSE(library.app(appID));
    EXPECT_THROW(coordinator.uninstall(installer, appID), PackageError);
    EXPECT_FALSE(running.isReserved(appID));
}

// A running app blocks switching to any profile, even the one it runs under, and blocks deleting
// its own profile. A profile no running app uses can still be deleted.
TEST_F(AppCoordinatorTest, ProfileChangesWaitForRunningApps) {
    const Profile first = profiles.current();
    const Profile other = profiles.create("Other");
    const Profile third = profiles.create("Third");
    runUnder(other.id);

    // This is an out-parameter; it is checked only after a switch that returns Refusal::none.
    Profile current;
    EXPECT_EQ(coordinator.switchProfile(other.id, current), Refusal::appsOpen);
    EXPECT_EQ(profiles.currentID(), first.id);
    EXPECT_EQ(coordinator.deleteProfile(other.id), Refusal::profileInUse);
    EXPECT_TRUE(profiles.load(other.id));
    // A profile no running app uses can go.
    EXPECT_EQ(coordinator.deleteProfile(third.id), Refusal::none);
    EXPECT_FALSE(profiles.load(third.id));

    killChildren();
    ASSERT_TRUE(
        test::waitUntil([&] { return running.snapshot().empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(coordinator.switchProfile(other.id, current), Refusal::none);
    EXPECT_EQ(current, other);
    EXPECT_EQ(profiles.currentID(), other.id);
}

TEST_F(AppCoordinatorTest, ALaunchUnderAProfileThatIsNoLongerCurrentIsDropped) {
    const InstalledApp app = library.install(test::PackageBuilder(appID).write(folder / "game.mvx"),
                                             std::nullopt, notRunning);
    const Profile first = profiles.current();
    const Profile other = profiles.create("Other");
    profiles.switchTo(other.id);
    // The app is not started, because first is no longer the current profile once the switch to
    // other has happened.
    EXPECT_THROW(coordinator.launch(app, first.id, "en", {{"PATH", "/usr/bin:/bin"}}), Cancelled);
    EXPECT_TRUE(running.snapshot().empty());

    // A launch under the current profile succeeds, records the app in that profile's recent list
    // and creates the app's directory in that profile.
    EXPECT_TRUE(coordinator.launch(app, other.id, "en", {{"PATH", "/usr/bin:/bin"}}));
    const auto recent = ProfileStore{profiles.directory(other.id)}.loadRecent();
    EXPECT_TRUE(recent.contains(appID));
    EXPECT_TRUE(fs::is_directory(ProfileStore{profiles.directory(other.id)}.appDirectory(appID)));
}

} // namespace
} // namespace morvex
