/*
 * Exercises the launcher's self-update model through UpdateBench, which pairs an app model and its
 * UpdateModel with a test Store serving the update feed. Checks are driven with bench.check and
 * judged by the model's state, prompt, dismissed version and last-checked time. Install tests
 * build real release bundles, stage one while the flash model reports a card write, then move the
 * flash step and the running apps on, to see the staged update wait, install, be dropped or be
 * left alone when the launcher quits. The helpers in the anonymous namespace read a bundle's
 * version, count folder entries, stage an update during a write, wait out the worker pool and hold
 * every worker thread busy.
 */
#include "MorvexCore/Flash/FlashError.h"
#include "MorvexUI/Base/Worker.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Update/UpdateModel.h"
#include "tests/ui/support/FlashBench.h"
#include "tests/ui/support/UpdateBench.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

using namespace morvex;
using namespace morvex::test;
using State = UpdateModel::State;
using Kind = UpdateModel::State::Kind;
namespace fs = std::filesystem;

// Lets the QTest data columns carry feed set-ups and expected state kinds.
Q_DECLARE_METATYPE(std::function<void(UpdateBench&)>)
Q_DECLARE_METATYPE(UpdateModel::State::Kind)

namespace {

// Reads the version string from a bundle's Info.json; a missing or unparsable file gives an empty
// string, so a comparison fails instead of throwing.
std::string bundleVersion(const fs::path& bundle) {
    try {
        return nlohmann::json::parse(readFile(bundle / "Contents/Info.json"))
            .value("CFBundleShortVersionString", "");
    } catch (...) {
        return {};
    }
}

// Counts every entry directly inside the folder, hidden ones included; a folder holding only the
// bundle counts one.
std::size_t entriesIn(const fs::path& folder) {
    return std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The running launcher is 1.0.0, and 2.0.0 is staged and waits for the card
// write the flash model runs.
bool stageWhileWriting(UpdateBench& bench) {
    // Installs a 1.0.0 bundle as the running launcher and builds 2.0.0; any step that fails makes
    // the helper return false, so the caller's QVERIFY fails.
    const std::optional<fs::path> a = bench.build("1.0.0");
    if (!a || !bench.installBundle(*a) || !bench.build("2.0.0") || !bench.check(true) ||
        !bench.model->prompt())
        return false;
    // The caller must already have a card write running, so the download ends in waitingForFlash,
    // waited for up to 60 seconds, with a staged update kept.
    bench.model->downloadAndInstall(*bench.model->prompt());
    return waitFor([&] { return bench.model->state().kind == Kind::waitingForFlash; },
                   std::chrono::seconds(60)) &&
           bench.model->staged();
}

// Every piece of background work has ended and delivered its result.
void settle() {
    // waitForDone blocks until the pool's tasks have run, and processEvents then delivers the
    // results they posted to this thread.
    Worker::pool().waitForDone();
    QCoreApplication::processEvents();
}

// Every worker thread waits until the value goes: work started meanwhile
// has not begun.
class BusyWorkers {
public:
    // Starts one blocking task per pool thread; each counts itself in and spins while held stays
    // true, and all_ records whether every thread was taken within 20 seconds.
    BusyWorkers() {
        QThreadPool& pool = Worker::pool();
        const int threads = pool.maxThreadCount();
        for (int i = 0; i < threads; ++i)
            pool.start([held = held_, busy = busy_] {
                ++*busy;
                while (*held)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            });
        all_ = waitUntil([&] { return *busy_ == threads; }, std::chrono::seconds(20));
    }
    // Releases every held thread; work queued in the meantime can only start after this.
    ~BusyWorkers() { *held_ = false; }
    bool all() const { return all_; }

private:
    // Shared with the tasks; true keeps them spinning.
    std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(true);
    // Number of blocking tasks that have begun running.
    std::shared_ptr<std::atomic<int>> busy_ = std::make_shared<std::atomic<int>>(0);
    bool all_ = false;
};

} // namespace

class UpdateModelTests : public QObject {
    Q_OBJECT

private slots:
    void checksEndInTheirStates_data() {
        QTest::addColumn<std::function<void(UpdateBench&)>>("feed");
        QTest::addColumn<bool>("userInitiated");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("prompted");
        // The bench's own version is 1.0.0 in these rows: 1.4.0 is newer, 1.0.0 the same and 0.9.9
        // older.
        auto publish = [](LauncherRelease release) {
            return std::function<void(UpdateBench&)>(
                [release](UpdateBench& bench) { bench.publish(release); });
        };
        LauncherRelease tooNew = UpdateBench::release("2.0.0");
        // A release whose minimumMacOS is 999.0 fails the check with the message given in its row.
        tooNew.minimumMacOS = "999.0";
        for (bool user : {false, true}) {
            // The suffix keeps the background and asked variants of each row distinct.
            const QByteArray by = user ? " (asked)" : " (background)";
            QTest::newRow("newer" + by) << publish(UpdateBench::release("1.4.0")) << user
                                        << Kind::available << QString() << true;
            QTest::newRow("same" + by) << publish(UpdateBench::release("1.0.0")) << user
                                       << Kind::upToDate << QString() << false;
            QTest::newRow("older" + by) << publish(UpdateBench::release("0.9.9")) << user
                                        << Kind::upToDate << QString() << false;
            // Nothing published: the test Store answers 404.
            QTest::newRow("none" + by) << std::function<void(UpdateBench&)>([](UpdateBench&) {})
                                       << user << Kind::noRelease << QString() << false;
            // The fault makes the feed request answer 503, and that status appears in the failure
            // message.
            QTest::newRow("server error" + by)
                << std::function<void(UpdateBench&)>([](UpdateBench& bench) {
                       bench.store.addFault("/files/latest.json", TestStore::Fault::fail(503));
                   })
                << user << Kind::failed << QString("Cannot check for updates: HTTP 503") << false;
            QTest::newRow("too new for this system" + by)
                << publish(tooNew) << user << Kind::failed
                << QString("The new version needs the GNU C Library 999.0 or later") << false;
        }
    }

    void checksEndInTheirStates() {
        QFETCH(std::function<void(UpdateBench&)>, feed);
        QFETCH(bool, userInitiated);
        QFETCH(Kind, kind);
        QFETCH(QString, message);
        QFETCH(bool, prompted);
        UpdateBench bench;
        feed(bench);
        // No check has run yet, so there is no last-checked time.
        QVERIFY(!bench.model->lastChecked());
        QVERIFY(bench.check(userInitiated));
        QCOMPARE(bench.model->state().kind, kind);
        // Messages are compared only for failed kinds; the other rows carry an empty string.
        if (kind == Kind::failed)
            QCOMPARE(bench.model->state().message, message);
        QCOMPARE(bench.model->prompt().has_value(), prompted);
        if (prompted)
            QCOMPARE(bench.model->prompt()->version, std::string("1.4.0"));
        // Every check, failed or not, records its time and leaves the model idle.
        QVERIFY(bench.model->lastChecked().has_value());
        QVERIFY(!bench.model->busy());
    }

    // A failing background check does not replace an offer already shown; an asked check does, and
    // from upToDate a background failure is shown as well.
    void aBackgroundFailureKeepsTheOfferShown() {
        UpdateBench bench;
        bench.publish(UpdateBench::release("1.4.0"));
        QVERIFY(bench.check(false));
        // The whole state is saved so the background failure can be compared with it exactly.
        const State offered = bench.model->state();
        QCOMPARE(offered.kind, Kind::available);
        QVERIFY(bench.model->prompt());

        bench.store.addFault("/files/latest.json", TestStore::Fault::fail(500));
        QVERIFY(bench.check(false));
        QCOMPARE(bench.model->state(), offered);
        QVERIFY(bench.model->prompt());

        // Asked for, the same failure is shown.
        bench.store.addFault("/files/latest.json", TestStore::Fault::fail(500));
        QVERIFY(bench.check(true));
        QCOMPARE(bench.model->state().kind, Kind::failed);

        // From up to date, a background failure is shown too.
        bench.publish(UpdateBench::release("1.0.0"));
        QVERIFY(bench.check(false));
        QCOMPARE(bench.model->state().kind, Kind::upToDate);
        bench.store.addFault("/files/latest.json", TestStore::Fault::fail(500));
        QVERIFY(bench.check(false));
        QCOMPARE(bench.model->state().kind, Kind::failed);
    }

    // Dismissing records the version; background checks then withhold the prompt for it but prompt
    // for a newer one, and an asked check clears the dismissal and prompts again.
    void aDeclinedVersionIsOfferedAgainOnlyWhenAskedFor() {
        UpdateBench bench;
        bench.publish(UpdateBench::release("1.4.0"));
        QVERIFY(bench.check(false));
        bench.model->dismiss(*bench.model->prompt());
        QCOMPARE(bench.model->dismissed(), std::optional<std::string>("1.4.0"));
        QVERIFY(!bench.model->prompt());

        QVERIFY(bench.check(false));
        // The state still says available; only the prompt is withheld.
        QCOMPARE(bench.model->state().kind, Kind::available);
        QVERIFY(!bench.model->prompt());

        bench.publish(UpdateBench::release("1.4.1"));
        // A version newer than the dismissed one prompts again in the background.
        QVERIFY(bench.check(false));
        QCOMPARE(bench.model->prompt()->version, std::string("1.4.1"));
        bench.model->dismiss(*bench.model->prompt());

        QVERIFY(bench.check(true));
        // Asking clears the dismissed version.
        QVERIFY(!bench.model->dismissed());
        QCOMPARE(bench.model->prompt()->version, std::string("1.4.1"));
    }

    // A check made while another runs, or while an update is downloading, waiting or installing,
    // calls back at once with no request and no change of state.
    void checksWhileBusyChangeNothing() {
        UpdateBench bench;
        bench.publish(UpdateBench::release("1.4.0"));
        // A slow answer keeps the first check running.
        bench.store.addFault("/files/latest.json",
                             TestStore::Fault::slow(64, std::chrono::milliseconds(20)));
        bool first = false;
        bench.model->check(false, [&] { first = true; });
        // The state turns to checking before check returns.
        QCOMPARE(bench.model->state().kind, Kind::checking);
        bool second = false;
        bench.model->check(true, [&] { second = true; });
        // The second callback has already run, before the first check ends.
        QVERIFY(second);
        QVERIFY(waitFor([&] { return first; }));
        // Only one request reached the feed.
        QCOMPARE(bench.store.requests("/files/latest.json").size(), std::size_t(1));
        const auto checked = bench.model->lastChecked();

        const LauncherRelease release = UpdateBench::release("1.4.0");
        for (const State& busy :
             {State::downloading(release, 0.5), State::with(Kind::waitingForFlash, release),
              State::with(Kind::waitingForApps, release), State::with(Kind::installing, release)}) {
            // Each busy state is forced in turn, and an asked check must leave it exactly as set.
            bench.model->setState(busy);
            QVERIFY(bench.check(true));
            QCOMPARE(bench.model->state(), busy);
        }
        // No further request went out and the last-checked time did not move.
        QCOMPARE(bench.store.requests("/files/latest.json").size(), std::size_t(1));
        QCOMPARE(bench.model->lastChecked(), checked);
    }

    // startTimer makes a timer of 120000 ms and checks at once; a second call keeps the same timer
    // and sends no second request.
    void theTimerStartsOnceAndChecksAtOnce() {
        UpdateBench bench;
        bench.publish(UpdateBench::release("1.0.0"));
        bench.model->startTimer();
        QTimer* timer = bench.model->timer();
        QVERIFY(timer && timer->isActive());
        QCOMPARE(timer->interval(), 120 * 1000);
        bench.model->startTimer();
        QCOMPARE(bench.model->timer(), timer);
        QVERIFY(waitFor([&] { return bench.model->state().kind == Kind::upToDate; }));
        QVERIFY(waitIdle(*bench.app));
        // Only the immediate check has reached the feed.
        QCOMPARE(bench.store.requests("/files/latest.json").size(), std::size_t(1));
    }

    // Without a feed a check fails with the key message and records no time, and
    // downloadAndInstall clears the prompt and keeps that failure; without a bundle the install
    // fails with the not-installed text before any request.
    void withoutAFeedOrABundleNothingIsInstalled() {
        UpdateBench bench;
        // The services are copied, changed and set back on the model.
        UpdateModel::Services services = bench.model->services();
        services.feed = nullptr;
        bench.model->setServices(services);
        QVERIFY(bench.check(true));
        QCOMPARE(bench.model->state(), State::failed("The update key cannot be read"));
        QVERIFY(!bench.model->lastChecked());
        bench.model->setPrompt(UpdateBench::release("1.4.0"));
        bench.model->downloadAndInstall(UpdateBench::release("1.4.0"));
        QVERIFY(!bench.model->prompt());
        QCOMPARE(bench.model->state(), State::failed("The update key cannot be read"));

        // A program that does not run from an installed bundle says so before
        // it downloads anything.
        services.feed = std::make_shared<const UpdateFeed>(bench.store.url() + "/files/latest.json",
                                                           bench.store.url() + "/files/releases/",
                                                           bench.key.publicKeyLine());
        services.bundle.reset();
        bench.model->setServices(services);
        bench.model->downloadAndInstall(UpdateBench::release("1.4.0"));
        QCOMPARE(bench.model->state(), State::failed(UpdateModel::notInstalledText().en));
        // No request at all reached the Store.
        QVERIFY(bench.store.requests().empty());

        // As this test program does not.
        const UpdateModel::Services system = UpdateModel::Services::system(bench.environment);
        QVERIFY(!system.bundle);
        QCOMPARE(system.currentVersion, std::string("0.0.0"));
        QVERIFY(system.feed);
        QCOMPARE(system.feed->url(), bench.environment.at("MORVEX_UPDATE_FEED"));
    }

    // The whole road: the prompt's release is downloaded with progress,
    // waits for the card write and then for the open app, and is swapped in.
    // Run from a build folder the copy reads version 0.0.0: every release is
    // newer, and none can be installed. The check's result is shown, and
    // the prompt never opens, for the user or in the background.
    void aCopyThatIsNoInstalledReleaseNeverPrompts() {
        UpdateBench bench("0.0.0");
        UpdateModel::Services services = bench.model->services();
        services.bundle.reset();
        bench.model->setServices(services);
        bench.publish(UpdateBench::release("1.4.0"));
        // Both asked and background checks show the release as available, with no prompt.
        for (bool userInitiated : {true, false}) {
            QVERIFY(bench.check(userInitiated));
            QCOMPARE(bench.model->state(),
                     State::with(Kind::available, UpdateBench::release("1.4.0")));
            QVERIFY(!bench.model->prompt());
        }
        // installProblem gives the reason an install cannot happen, here the not-installed text.
        QCOMPARE(bench.model->installProblem(), UpdateModel::notInstalledText().en);

        // An installed copy is offered the same release.
        services.bundle = bench.bundle;
        bench.model->setServices(services);
        QVERIFY(!bench.model->installProblem());
        QVERIFY(bench.check(true));
        QCOMPARE(bench.model->prompt()->version, std::string("1.4.0"));
    }

    // A running game and a card write in progress make the staged update wait first for the flash
    // model, then for the apps, before it is swapped in.
    void anUpdateWaitsForTheCardAndTheAppsThenSwapsIn() {
        UpdateBench bench;
        const std::optional<fs::path> a = bench.build("1.0.0");
        QVERIFY(a);
        QVERIFY(bench.installBundle(*a));
        // Progress is reported per MiB at most ten times a second: 2.0.0 is
        // large enough, and comes slowly enough, for a few reports.
        QVERIFY(bench.enlargeProgram(5 << 20));
        QVERIFY(bench.build("2.0.0"));
        // The slow fault on the release archive spreads the download out, so that several progress
        // reports arrive.
        bench.store.addFault("/files/releases/v2.0.0/Morvex-2.0.0.zip",
                             TestStore::Fault::slow(256 << 10, std::chrono::milliseconds(40)));

        // A game runs and a card is being written.
        bench.installDirectly(bench.writeApp("io.example.game", "Game"));
        bench.app->reloadApps();
        QVERIFY(waitFor([&] { return bench.app->apps().size() == 1; }));
        bench.app->launch(bench.app->apps().front());
        QVERIFY(waitFor([&] { return !bench.app->runningIDs().empty(); }));
        // The writing step is what makes the staged update wait for the flash model.
        bench.app->flashModel().setStep(FlashModel::Step::writing(0.2));

        QVERIFY(bench.check(true));
        QVERIFY(bench.model->prompt());
        std::vector<double> fractions;
        // Collects each progress fraction reported while downloading.
        connect(bench.model, &UpdateModel::stateChanged, this, [&] {
            if (bench.model->state().kind == Kind::downloading)
                fractions.push_back(bench.model->state().fraction);
        });
        bench.model->downloadAndInstall(*bench.model->prompt());
        // Starting the download consumes the prompt.
        QVERIFY(!bench.model->prompt());
        QVERIFY(waitFor([&] { return bench.model->state().kind == Kind::waitingForFlash; },
                        std::chrono::seconds(60)));
        QVERIFY(bench.model->staged());
        // Progress runs from 0 to 1 over more than two reports and never goes back.
        QVERIFY(fractions.size() > 2);
        QCOMPARE(fractions.front(), 0.0);
        QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
        QCOMPARE(fractions.back(), 1.0);

        // Busy while it waits: checks change nothing.
        QVERIFY(bench.check(true));
        QCOMPARE(bench.model->state().kind, Kind::waitingForFlash);

        // The write ends (here: fails); the flash model asks again.
        bench.app->flashModel().setStep(FlashModel::Step::failed("the card was removed"));
        // installStaged is called here as the flash model would call it when a write ends; with
        // the game still running the update moves to waitingForApps and the bench's terminated
        // count stays 0.
        bench.model->installStaged();
        QCOMPARE(bench.model->state().kind, Kind::waitingForApps);
        QCOMPARE(bench.terminated, 0);

        // The game quits; the running-apps poll sees it and the install starts.
        bench.app->quit("io.example.game");
        // Once the game is gone the install starts; terminated reaching one is awaited for up to
        // 30 seconds.
        QVERIFY(waitFor([&] { return bench.terminated == 1; }, std::chrono::seconds(30)));
        QCOMPARE(bench.model->state().kind, Kind::installing);
        QVERIFY(waitFor([&] { return bundleVersion(bench.bundle) == "2.0.0"; },
                        std::chrono::seconds(30)));
        // The old bundle and the copy are gone.
        QVERIFY(waitFor(
            [&] {
                // Only the bundle is left in the apps folder.
                return std::distance(fs::directory_iterator(bench.apps),
                                     fs::directory_iterator()) == 1;
            },
            std::chrono::seconds(10)));
    }

    // A staged bundle that vanishes before the write ends makes the install fail with nothing
    // changed and drops the staging; a further installStaged then does nothing.
    void anInstallFailureDropsTheStagedUpdate() {
        UpdateBench bench;
        const std::optional<fs::path> a = bench.build("1.0.0");
        QVERIFY(a);
        QVERIFY(bench.installBundle(*a));
        QVERIFY(bench.build("2.0.0"));
        bench.app->flashModel().setStep(FlashModel::Step::writing(0.2));
        QVERIFY(bench.check(true));
        bench.model->downloadAndInstall(*bench.model->prompt());
        QVERIFY(waitFor([&] { return bench.model->state().kind == Kind::waitingForFlash; },
                        std::chrono::seconds(60)));
        // The staged bundle is gone before the card write ends.
        fs::remove_all(bench.model->staged()->app);
        bench.app->flashModel().setStep(FlashModel::Step::idle());
        bench.model->installStaged();
        QVERIFY(waitFor([&] { return bench.model->state().kind == Kind::failed; }));
        QVERIFY(bench.model->state().message.startsWith(
            "The update could not be copied beside Morvex; nothing was changed"));
        // The staging is dropped, nothing was terminated and 1.0.0 stays in place.
        QVERIFY(!bench.model->staged());
        QCOMPARE(bench.terminated, 0);
        QCOMPARE(bundleVersion(bench.bundle), std::string("1.0.0"));

        const State failed = bench.model->state();
        // With nothing staged, installStaged leaves the failure state as it is.
        bench.model->installStaged();
        QCOMPARE(bench.model->state(), failed);
    }

    // Quitting while a card is written stops the write, and the write's end
    // installs nothing: the launcher ends as it is, and the next start
    // offers the update again.
    void quittingDuringACardWriteInstallsNothing() {
        UpdateBench bench;
        // The write waits in the administrator prompt, refused as the launcher quits.
        FlashModel& flash = bench.app->flashModel();
        // Shared with the device-opening service, which waits on it for up to two minutes and then
        // throws an authorization failure, so the write stays stuck until the launcher quits.
        auto refused = std::make_shared<std::atomic<bool>>(false);
        // The guard sets the flag on any exit, so a failing check cannot leave the service
        // waiting.
        const auto refuse = qScopeGuard([&] { *refused = true; });
        FlashModel::Services services = flash.services();
        services.openDevice = [refused](const std::string&, int) -> int {
            waitUntil([&] { return refused->load(); }, std::chrono::minutes(2));
            throw FlashError::authorization("the administrator prompt was cancelled");
        };
        flash.setServices(services);
        // The bench's monitor is a FakeDiskMonitor, so the cast lets a card sdx of 32 gigabytes
        // appear.
        static_cast<FakeDiskMonitor&>(flash.monitor()).appear(card("sdx", 32 * gigabytes));
        flash.start();
        QVERIFY(waitFor([&] { return flash.monitor().describeDisk("sdx").has_value(); }));
        flash.setPrepared(writeImage(bench.folder / "os.img", noiseBytes(1 << 20, 7)));
        flash.writeConfirmed(flash.monitor().describeDisk("sdx")->identity(), false);
        QVERIFY(waitFor([&] { return flash.isWriting(); }));
        // The update is staged while that write is stuck in its prompt.
        QVERIFY(stageWhileWriting(bench));

        // readyToQuit is counted to see when the launcher may end.
        QSignalSpy ready(bench.app.get(), &AppModel::readyToQuit);
        // Quitting first and refusing the prompt afterwards makes the write fail as part of the
        // quit.
        bench.app->quitLauncher();
        *refused = true;
        QVERIFY(waitFor([&] { return ready.count() == 1; }));
        // The write ended failed, yet the update still waits for the flash model with its staging
        // kept: the write's end installed nothing.
        QCOMPARE(flash.step().kind, FlashModel::Step::Kind::failed);
        QCOMPARE(bench.model->state().kind, Kind::waitingForFlash);
        QVERIFY(bench.model->staged());
        // After all background work, nothing was terminated, the bundle is still 1.0.0 and the
        // apps folder holds only it.
        settle();
        QCOMPARE(bench.terminated, 0);
        QCOMPARE(bundleVersion(bench.bundle), std::string("1.0.0"));
        QCOMPARE(entriesIn(bench.apps), std::size_t(1));
    }

    // An install whose work has not begun when the launcher quits is not
    // begun: nothing is copied beside the bundle and no swap starts.
    void anInstallNotBegunWhenTheLauncherQuitsIsNotBegun() {
        // Every pool thread is held busy, so the install's work is queued but not running when the
        // launcher quits.
        UpdateBench bench;
        bench.app->flashModel().setStep(FlashModel::Step::writing(0.2));
        QVERIFY(stageWhileWriting(bench));
        // The failed write lets installStaged go past waitingForFlash; no apps run, so it goes
        // straight to installing.
        bench.app->flashModel().setStep(FlashModel::Step::failed("the card was removed"));
        {
            BusyWorkers busy;
            QVERIFY(busy.all());
            bench.model->installStaged();
            QCOMPARE(bench.model->state().kind, Kind::installing);
            // The quit lands while the install's task is still queued.
            bench.app->quitLauncher();
        }
        // BusyWorkers has freed the threads on leaving its scope; settle then runs the queued work
        // to its end.
        settle();
        QCOMPARE(bench.terminated, 0);
        QCOMPARE(bundleVersion(bench.bundle), std::string("1.0.0"));
        QCOMPARE(entriesIn(bench.apps), std::size_t(1));
    }

    // A config folder path that is a file makes the login entry change fail; the failure shows as
    // a notice with the title below, and the entry stays off.
    void aFailedLoginEntryChangeIsANotice() {
        ModelFixture fixture;
        writeFile(fixture.folder / "config", "not a folder");
        fixture.environment["XDG_CONFIG_HOME"] = (fixture.folder / "config").string();
        auto app = fixture.makeModel();
        bool done = false;
        app->updateModel()->setOpenAtLogin(true, [&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        QVERIFY(app->notice());
        QCOMPARE(app->notice()->title, QString("Cannot change opening at login"));
        QVERIFY(!app->updateModel()->loginItem().enabled());
    }
};

// Runs each private slot, once per data row, as a test.
QTEST_MAIN(UpdateModelTests)
#include "UpdateModelTests.moc"
