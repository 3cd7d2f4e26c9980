/*
 * Qt tests of how AppModel runs Store install and update jobs: the download row, its progress and
 * installing phases, cancelling, a second job for the same ID, update answers, Check for Updates
 * with the OS release check, and switching the Store domain. Fixture builds on StoreFixture, which
 * publishes releases on a test Store and scripts its answers. start() must run before install(),
 * because install() calls the model that start() creates. JobTrace hooks the model's signals and
 * keeps a snapshot each time the download list changes, so a test can check the order in which the
 * row, the app list and the update entries changed.
 */
#include "MorvexCore/Library/RunningApps.h"
#include "MorvexCore/System/TransportError.h"
#include "MorvexUI/Base/ErrorMessage.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/ui/support/StoreFixture.h"

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

using namespace morvex;
namespace fs = std::filesystem;
using Language = ProfileSettings::Language;
using test::TestStore;

namespace {

// Shared by every test: the repo is handed to installFromStoreOperation, the ID names the job, its
// row and the installed app.
const std::string gameRepo = "github.com/someone/game";
const std::string gameID = "com.example.game";

// Every state the download list showed, with what the app list held at that moment.
struct JobTrace {
    // The model is the connection context, and each lambda reads the model through this->model
    // because it captures only this.
    explicit JobTrace(AppModel& model) : model(model) {
        QObject::connect(&model, &AppModel::storeDownloadsChanged, &model, [this] {
            // rows, appsThen and updatesThen grow together, so index i of each describes the same
            // storeDownloadsChanged emission.
            rows.push_back(this->model.storeDownloads());
            // Each app is kept as "id version", for example "com.example.game 1.0", so a whole
            // list compares against a vector of strings.
            std::vector<std::string> versions;
            for (const InstalledApp& app : this->model.apps())
                versions.push_back(app.manifest.id + " " + app.manifest.version);
            appsThen.push_back(versions);
            // Only the count of update entries is kept, enough to see that the entry went before
            // the row did.
            updatesThen.push_back(this->model.appUpdates().size());
        });
        // busy is filled from its own signal, so its entries do not line up with rows.
        QObject::connect(&model, &AppModel::busyAppsChanged, &model,
                         [this] { busy.push_back(this->model.busyApps()); });
    }
    // True if some snapshot showed the first row with a fraction above zero while not yet
    // installing, that is, real download progress; only the first row is read because each test
    // runs one job at a time.
    bool sawFraction() const {
        for (const auto& state : rows)
            if (!state.empty() && state[0].fraction && *state[0].fraction > 0 &&
                !state[0].installing)
                return true;
        return false;
    }
    // True if some snapshot showed the first row in its installing phase.
    bool sawInstalling() const {
        for (const auto& state : rows)
            if (!state.empty() && state[0].installing)
                return true;
        return false;
    }
    AppModel& model;
    std::vector<std::vector<AppModel::StoreDownload>> rows;
    std::vector<std::vector<std::string>> appsThen;
    std::vector<std::size_t> updatesThen;
    std::vector<std::set<std::string>> busy;
};

struct Fixture : test::StoreFixture {
    std::unique_ptr<AppModel> model;
    std::unique_ptr<QAbstractItemModelTester> downloadsTester;

    // The tester watches downloadList for the rest of the test and turns any broken item-model
    // rule into a QtTest failure.
    void start() {
        model = makeModel();
        downloadsTester = std::make_unique<QAbstractItemModelTester>(
            model->downloadList(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    // Slows the package down so that a test can watch or cancel it half way.
    void slowDown(const test::StoreRelease& release) {
        // The fault is bound to the package's path under /files/ on the test Store, so only the
        // package download is slowed.
        store.addFault("/files/" + release.package.file,
                       TestStore::Fault::slow(64 * 1024, std::chrono::milliseconds(15)), 10);
    }
    // Starts a Store install job and keeps its outcome.
    void install(const std::string& repo, const std::string& id) {
        // The model is the callback's context; the callback stores the outcome and sets ended,
        // which waitEnded polls.
        model->startDownload(id, "Game", {}, AppModel::installFromStoreOperation(repo), model.get(),
                             [this](Outcome<InstalledApp> result) {
                                 outcome = std::move(result);
                                 ended = true;
                             });
    }
    // Returns false on timeout, so the QVERIFY around it fails before a test reads an empty
    // outcome.
    bool waitEnded() {
        return test::waitFor([&] { return ended; });
    }

    // Stays empty until the job's callback runs; tests dereference it only after waitEnded.
    std::optional<Outcome<InstalledApp>> outcome;
    bool ended = false;
};

} // namespace

class AppModelStoreTests : public QObject {
    Q_OBJECT

private slots:
    void aStoreInstallShowsItsRowProgressInstallingThenTheApp() {
        Fixture f;
        // The fifth argument, 2 << 20, is 2,097,152, and slowDown is added before start so that
        // progress snapshots can be taken.
        const auto release = f.publish(gameRepo, gameID, "Game", "1.0", 2 << 20);
        f.slowDown(release);
        f.start();
        // Made after start, which creates the model, and before install, so that the first
        // emission of the job is recorded.
        JobTrace trace(*f.model);
        f.install(gameRepo, gameID);
        // The row shows at once, before any download progress.
        QCOMPARE(f.model->storeDownloads(), (std::vector<AppModel::StoreDownload>{
                                                {gameID, "Game", std::nullopt, false, false}}));
        // downloadTasks is keyed by app ID and holds the job's Task while it runs.
        QVERIFY(f.model->downloadTasks().contains(gameID));
        QVERIFY(f.waitEnded());

        QVERIFY(f.outcome->ok());
        QCOMPARE(f.outcome->value().manifest.version, std::string("1.0"));
        QVERIFY(trace.sawFraction());
        QVERIFY(trace.sawInstalling());
        // The app is listed before its row leaves the list.
        QVERIFY(trace.rows.back().empty());
        // In the final snapshot, taken as the list became empty, the app is already listed at 1.0.
        QCOMPARE(trace.appsThen.back(), std::vector<std::string>{gameID + " 1.0"});
        // Some busyAppsChanged emission showed exactly this one app as busy.
        QVERIFY(std::find(trace.busy.begin(), trace.busy.end(), std::set<std::string>{gameID}) !=
                trace.busy.end());
        // Once the job ends, nothing is left busy, in the task map or reserved in runningApps.
        QVERIFY(f.model->busyApps().empty());
        QVERIFY(f.model->downloadTasks().empty());
        QVERIFY(!f.model->runningApps().isReserved(gameID));
        // The installed app remembers the Store release it came from.
        QCOMPARE(f.model->storeOrigin(gameID), release.origin());
        QVERIFY(!f.model->notice());
    }

    void aSecondJobForAnIDIsCancelledAtOnce() {
        Fixture f;
        f.slowDown(f.publish(gameRepo, gameID, "Game", "1.0", 1 << 20));
        f.start();
        f.install(gameRepo, gameID);
        // Kept so the test can show that the refused second job leaves the first one's Task in
        // place.
        const Task first = f.model->downloadTasks().at(gameID);
        bool refused = false;
        // The outcome callback runs before startDownload returns, since refused is checked at once
        // without waiting, and the returned Task is empty.
        const Task second = f.model->startDownload(
            gameID, "Again", {}, AppModel::installFromStoreOperation(gameRepo), f.model.get(),
            [&](Outcome<InstalledApp> outcome) { refused = outcome.cancelled(); });
        QVERIFY(refused);
        QVERIFY(!second);
        // Still one row, and its name is the first job's "Game", not the refused job's "Again".
        QCOMPARE(f.model->storeDownloads().size(), std::size_t(1));
        QCOMPARE(f.model->storeDownloads()[0].name, std::string("Game"));
        QCOMPARE(f.model->downloadTasks().at(gameID), first);
        // The first job runs on to a normal end.
        QVERIFY(f.waitEnded());
        QVERIFY(f.outcome->ok());
    }

    void aCancelledJobLeavesNothing() {
        Fixture f;
        f.slowDown(f.publish(gameRepo, gameID, "Game", "1.0", 2 << 20));
        f.start();
        f.install(gameRepo, gameID);
        // Waits for the first fraction, so the cancel falls in the middle of the download.
        QVERIFY(test::waitFor([&] {
            return !f.model->storeDownloads().empty() && f.model->storeDownloads()[0].fraction;
        }));
        // cancelDownload sets the row's cancelling flag and cancels the task before it returns.
        f.model->cancelDownload(gameID);
        QVERIFY(f.model->storeDownloads()[0].cancelling);
        QVERIFY(f.model->downloadTasks().at(gameID)->isCancelled());
        QVERIFY(f.waitEnded());
        QVERIFY(f.outcome->cancelled());
        QVERIFY(f.model->storeDownloads().empty());
        QVERIFY(f.model->busyApps().empty());
        QVERIFY(f.model->apps().empty());
        QVERIFY(!f.model->runningApps().isReserved(gameID));
        QVERIFY(!f.model->notice());
        // Nothing of the partly downloaded app is left in the apps folder.
        QVERIFY(!fs::exists(f.root.apps() / gameID));
    }

    void cancellingAnInstallingJobDoesNothing() {
        Fixture f;
        f.start();
        std::promise<void> leave;
        // A shared_future can be copied into the lambda, which waits on it.
        auto left = leave.get_future().share();
        // The operation is a custom lambda rather than the Store one; because the test goes on
        // while it blocks on left, it runs off the test's thread.
        f.model->startDownload(
            gameID, "Game", {},
            [left](StoreInstaller&, auto&, const StoreInstaller::Installing& installing, auto&,
                   std::stop_token) {
                // Calling installing() switches the row to its installing phase, and the operation
                // then blocks until the test lets it go.
                installing();
                left.wait();
                return InstalledApp{};
            },
            f.model.get(),
            [&](Outcome<InstalledApp> outcome) {
                f.outcome = std::move(outcome);
                f.ended = true;
            });
        QVERIFY(test::waitFor([&] { return f.model->storeDownloads()[0].installing; }));
        // Cancelling during installing is ignored: the row gets no cancelling flag and the task is
        // not cancelled.
        f.model->cancelDownload(gameID);
        QVERIFY(!f.model->storeDownloads()[0].cancelling);
        QVERIFY(!f.model->downloadTasks().at(gameID)->isCancelled());
        // Lets the operation return its empty InstalledApp, so the job ends with an ok outcome.
        leave.set_value();
        QVERIFY(f.waitEnded());
        QVERIFY(f.outcome->ok());
    }

    void updatesAreListedAndInstalled() {
        Fixture f;
        f.publish(gameRepo, gameID, "Game", "1.0");
        f.start();
        f.install(gameRepo, gameID);
        QVERIFY(f.waitEnded());
        QVERIFY(f.outcome->ok());

        const auto newer = f.publish(gameRepo, gameID, "Game", "2.0", 0, false);
        // A copy of the real 1.0 to 2.0 answer with its version changed to 1.5; it is listed
        // first, so the later real answer must win.
        auto stale = newer.updateFrom("1.0");
        stale.version = "1.5";
        // The third status belongs to another repo and app and says "latest", so it yields no
        // entry.
        f.answerUpdates(
            {stale, newer.updateFrom("1.0"),
             StoreUpdateStatus{"github.com/x/y", 1, "com.example.y", "1.0", "latest", std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt}});
        // waitIdle waits until the model has no work left, so both Store answers have been
        // applied.
        f.model->refreshAll();
        QVERIFY(test::waitIdle(*f.model));
        // Two answers for one app: the later one counts; "latest" is no update.
        QCOMPARE(f.model->appUpdates(),
                 (std::map<std::string, StoreUpdateStatus>{{gameID, newer.updateFrom("1.0")}}));

        JobTrace trace(*f.model);
        // updateApp runs a Store job for the listed update, and the trace records its rows.
        f.model->updateApp(gameID);
        QVERIFY(test::waitIdle(*f.model));
        QVERIFY(!f.model->notice());
        QCOMPARE(f.model->apps().front().manifest.version, std::string("2.0"));
        // The new version is listed and the update entry gone before the row leaves.
        QVERIFY(trace.rows.back().empty());
        QCOMPARE(trace.appsThen.back(), std::vector<std::string>{gameID + " 2.0"});
        // The update entry was already removed in the final snapshot.
        QCOMPARE(trace.updatesThen.back(), std::size_t(0));
    }

    // Check for Updates: the Store statuses and the OS release side by side,
    // each kept in its own model, and one end once both have answered.
    void refreshAllRunsTheStoreAndTheOSReleaseChecks() {
        Fixture f;
        f.publish(gameRepo, gameID, "Game", "1.0");
        f.start();
        f.install(gameRepo, gameID);
        QVERIFY(f.waitEnded());
        // The Store will answer one update, 1.0 to 2.0, for the installed app.
        f.answerUpdates({f.publish(gameRepo, gameID, "Game", "2.0", 0, false).updateFrom("1.0")});
        FlashModel& flash = f.model->flashModel();

        int ended = 0;
        // The callback runs when the whole refresh ends; ended counts how many times it has run.
        f.model->refreshAll([&] { ++ended; });
        // Right after the call the OS release check is in flight and pendingWork is 1; both are
        // cleared once the refresh ends.
        QVERIFY(flash.isCheckingRelease());
        QCOMPARE(f.model->pendingWork(), 1);
        QVERIFY(test::waitFor([&] { return ended > 0; }));
        QVERIFY(!flash.isCheckingRelease());
        QCOMPARE(f.model->pendingWork(), 0);
        // One OS release request was made for this refresh.
        QCOMPARE(f.osReleaseChecks.load(), 1);
        QCOMPARE(flash.release()->tag, std::string("v1.0.0"));
        QVERIFY(f.model->appUpdates().contains(gameID));

        // A failed OS check ends the refresh too; its text stays on the flash
        // model and the Store's answer is still taken.
        f.osRelease.reset();
        f.answerUpdates({});
        f.model->refreshAll([&] { ++ended; });
        QVERIFY(test::waitFor([&] { return ended > 1; }));
        // Waits a little longer to show that the callback is not run a second time for this
        // refresh.
        QTest::qWait(50);
        QCOMPARE(ended, 2);
        QVERIFY(flash.releaseError().has_value());
        QVERIFY(f.model->appUpdates().empty());
        QVERIFY(!f.model->notice());
    }

    void anUpdateWithoutAnEntryOrWhileBusyDoesNothing() {
        Fixture f;
        f.start();
        // No update entry exists for gameID, so neither a row nor pending work appears.
        f.model->updateApp(gameID);
        QVERIFY(f.model->storeDownloads().empty());
        QCOMPARE(f.model->pendingWork(), 0);
    }

    void anUpdateWhileTheAppRunsIsRefused_data() {
        // Adds the language and title columns, one row per language, with the refusal title
        // expected in that language.
        test::addLanguageRows({"Cannot update", "无法更新", "更新できません", "無法更新"});
    }
    void anUpdateWhileTheAppRunsIsRefused() {
        QFETCH(Language, language);
        QFETCH(QString, title);
        Fixture f;
        const auto first = f.publish(gameRepo, gameID, "Game", "1.0");
        f.start();
        // The language is set before any notice can be raised, so the refusal comes in that
        // language.
        f.model->setLanguage(language);
        f.install(gameRepo, gameID);
        QVERIFY(f.waitEnded());
        const auto newer = f.publish(gameRepo, gameID, "Game", "2.0", 0, false);
        // An update 1.0 to 2.0 is listed first, so updateApp has an entry to act on.
        f.answerUpdates({newer.updateFrom("1.0")});
        f.model->refreshUpdates();
        QVERIFY(test::waitIdle(*f.model));
        QVERIFY(f.model->appUpdates().contains(gameID));

        f.model->launch(f.model->apps().front());
        QVERIFY(test::waitFor([&] { return f.model->isRunning(gameID); }));
        // The running app blocks the update, which ends with a notice whose message is the Refusal
        // text for a running app in the same language.
        f.model->updateApp(gameID);
        QVERIFY(test::waitIdle(*f.model));
        QVERIFY(f.model->notice());
        QCOMPARE(f.model->notice()->title, title);
        QCOMPARE(f.model->notice()->message,
                 errorMessage(RunningApps::Refusal::running(gameID), language));
        QVERIFY(f.model->storeDownloads().empty());
        QVERIFY(f.model->busyApps().empty());
        QCOMPARE(f.model->apps().front().manifest.version, std::string("1.0"));
        // The version stays 1.0 and the update entry is kept, so the update can be tried again
        // later.
        QVERIFY(f.model->appUpdates().contains(gameID));
        Q_UNUSED(first);
    }

    void switchingTheStoreDomain() {
        Fixture f;
        f.start();
        // Kept to tell later whether the model swapped its Store installer.
        const auto installer = f.model->store();
        // The QPointer becomes null once the old StoreModel is destroyed, which is checked after
        // the switch.
        QPointer<StoreModel> storeModel = f.model->storeModel();
        QCOMPARE(storeModel->client().api, f.model->storeClient().api);
        QSignalSpy storeChanged(f.model.get(), &AppModel::storeChanged);
        QSignalSpy storeModelChanged(f.model.get(), &AppModel::storeModelChanged);

        // A domain the mirror refuses changes nothing.
        QVERIFY_THROWS_EXCEPTION(TransportError, f.model->setStoreDomain("not a domain"));
        QCOMPARE(f.model->store(), installer);
        QVERIFY(!fs::exists(f.root.store() / "mirror"));

        // No switch while a download runs, not even of the stored domain.
        f.slowDown(f.publish(gameRepo, gameID, "Game", "1.0", 1 << 20));
        // With a download running, setStoreDomain neither throws nor switches, and no mirror
        // folder appears.
        f.install(gameRepo, gameID);
        f.model->setStoreDomain("mirror.example.org");
        QVERIFY(!fs::exists(f.root.store() / "mirror"));
        QCOMPARE(f.model->store(), installer);
        QVERIFY(f.waitEnded());

        // No app with a Store origin remains, so the new Store is never asked.
        f.model->uninstall(gameID);
        QVERIFY(test::waitIdle(*f.model));
        f.model->setStoreDomain("Mirror.Example.org ");
        QCOMPARE(f.model->mirrorDomain(), QString("mirror.example.org"));
        QVERIFY(f.model->store() != installer);
        QCOMPARE(f.model->storeClient().api, std::string("https://mirror.example.org/api"));
        // Each of storeChanged and storeModelChanged is emitted once for the switch.
        QCOMPARE(storeChanged.count(), 1);
        // The Store pages start over with the new client.
        QCOMPARE(storeModelChanged.count(), 1);
        QCOMPARE(f.model->storeModel()->client().api, f.model->storeClient().api);
        // Waits until the old StoreModel is destroyed.
        QTRY_VERIFY(storeModel.isNull());
        // Update entries from the old Store are cleared.
        QVERIFY(f.model->appUpdates().empty());
        QVERIFY(test::waitIdle(*f.model));
    }

    void anUpdateAnswerAfterADomainSwitchIsDropped() {
        Fixture f;
        const auto release = f.publish(gameRepo, gameID, "Game", "1.0");
        f.start();
        f.install(gameRepo, gameID);
        QVERIFY(f.waitEnded());
        const auto newer = f.publish(gameRepo, gameID, "Game", "2.0", 0, false);
        std::promise<void> answer;
        auto answered = answer.get_future().share();
        // The handler blocks until the test fulfils the promise, then replies 200 with a
        // "morvexes" list holding the 1.0 to 2.0 update.
        f.store.answer("POST", "/api/v1/updates", [&, answered](const TestStore::Request&) {
            answered.wait();
            nlohmann::json list = {nlohmann::json(newer.updateFrom("1.0").toJSON())};
            return TestStore::Reply(200, nlohmann::json{{"morvexes", list}}.dump());
        });
        f.model->refreshUpdates();
        // Waits until the request has reached the Store, so the check is in flight during the
        // switch.
        QVERIFY(test::waitFor([&] { return !f.store.requests("/api/v1/updates").empty(); }));
        // The app leaves the Store's care, so the new Store is never asked.
        AppLibrary(f.root).remove(gameID, [](const std::string&) { return false; });
        f.model->setStoreDomain("mirror.example.org");
        // The old Store answers only after the switch, and that answer adds no entry.
        answer.set_value();
        QVERIFY(test::waitIdle(*f.model));
        QVERIFY(f.model->appUpdates().empty());
        Q_UNUSED(release);
    }
};

// QTEST_MAIN supplies main and runs each private slot as a test; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(AppModelStoreTests)
#include "AppModelStoreTests.moc"
