/*
 * Tests how AppModel handles installed apps: launching, stopping, installing, uninstalling and
 * ordering the library. Each test builds a Fixture, writes packages straight onto its data root,
 * then calls start() to make the model and a QAbstractItemModelTester that checks every change to
 * the app list. The tests drive the model and use waitFor or waitIdle to wait for its background
 * work. They then check notices, the app list, the running apps and the files on disk. Launched
 * apps are shell scripts that report through files in their save folder, so checks on the
 * environment and working folder read those files back.
 */
#include "MorvexCore/Library/ProfileStore.h"
#include "MorvexCore/Library/RunningApps.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexUI/Base/ErrorMessage.h"
#include "MorvexUI/Model/AppModel.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/ui/support/ModelFixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <sstream>

using namespace morvex;
namespace fs = std::filesystem;
using Language = ProfileSettings::Language;

namespace {

// The one id that every launched app here uses; app(), saveFolder() and launchAndWait() all look
// it up by this id.
const std::string sleeperID = "com.example.sleeper";

// Writes its environment and working folder into its save folder, then sleeps.
const std::string reportingBody = "env > \"$MORVEX_SAVE_DIR/env.txt\"\n"
                                  "pwd > \"$MORVEX_SAVE_DIR/pwd.part\"\n"
                                  // Moved into place whole: the test reads it once it exists.
                                  "mv \"$MORVEX_SAVE_DIR/pwd.part\" \"$MORVEX_SAVE_DIR/pwd.txt\"\n"
                                  "exec sleep 30\n";

// Parses `env` output by splitting each line at its first '=', so a value that holds '=' stays
// whole: "A=b=c" gives A -> "b=c". Lines with no '=' are dropped, and a repeated key keeps its
// last value.
std::map<std::string, std::string> readEnvironment(const fs::path& file) {
    std::map<std::string, std::string> result;
    std::istringstream lines(test::readFile(file));
    for (std::string line; std::getline(lines, line);)
        if (auto equals = line.find('='); equals != std::string::npos)
            result[line.substr(0, equals)] = line.substr(equals + 1);
    return result;
}

// Keeps the model's order, so a QCOMPARE on the result checks order as well as membership.
std::vector<std::string> ids(const std::vector<InstalledApp>& apps) {
    std::vector<std::string> result;
    for (const InstalledApp& app : apps)
        result.push_back(app.manifest.id);
    return result;
}

// Records the title of every notice the model shows.
struct NoticeLog {
    // Only non-empty notices are recorded, so clearing the notice (which also emits noticeChanged)
    // adds nothing. Titles build up in the order they were shown, which lets a test see a notice
    // that a later one replaced.
    explicit NoticeLog(AppModel& model) {
        QObject::connect(&model, &AppModel::noticeChanged, &model, [this, &model] {
            if (model.notice())
                titles << model.notice()->title;
        });
    }
    QStringList titles;
};

// Apps written with installDirectly before start() are in the model from the first read; later
// installs need a reload, as reloadApps in the startup tests shows.
struct Fixture : test::ModelFixture {
    std::unique_ptr<AppModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

    // The tester is attached right after the model is made, so every later row insertion, removal
    // or data change in appList() is checked and reported as a QtTest failure.
    void start() {
        model = makeModel();
        tester = std::make_unique<QAbstractItemModelTester>(
            model->appList(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    // Throws rather than returning, so asking for an app that is not installed fails the test at
    // that point with the id in the message.
    const InstalledApp& app(const std::string& id) const {
        for (const InstalledApp& installed : model->apps())
            if (installed.manifest.id == id)
                return installed;
        throw std::runtime_error("not installed: " + id);
    }
    // Builds a ProfileStore over the current profile's directory, so the path is correct only for
    // the profile that is current when it is called; the reporting script writes here through
    // MORVEX_SAVE_DIR.
    fs::path saveFolder(const std::string& id) const {
        return ProfileStore{model->profiles().directory(model->profile().id)}.appDirectory(id);
    }
    // The sleeper at version 1.0, recorded as installed from the Store.
    InstalledApp installStoreCopy() {
        // The origin record is written into the installed app's folder, and storeOrigin() later
        // reads it back, for example its repo.
        const InstalledApp stored = installDirectly(writeApp(sleeperID, "Sleeper", "1.0"));
        writeStoreOrigin(
            StoreOrigin{"github.com/someone/sleeper", 7, "1.0", "v1.0", std::string(64, 'a')},
            stored.directory);
        return stored;
    }
    // Returns false on timeout instead of failing, so callers wrap it in QVERIFY and the failure
    // points at the test line.
    bool launchAndWait(const std::string& id) {
        model->launch(app(id));
        return test::waitFor([&] { return model->isRunning(id); });
    }
};

} // namespace

class AppModelAppsTests : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a profile language with the MORVEX_LANG code that the launched app must
    // receive.
    void aLaunchedAppGetsItsOwnEnvironment_data() {
        QTest::addColumn<Language>("language");
        QTest::addColumn<QString>("code");
        QTest::newRow("english") << Language::english << "en";
        QTest::newRow("japanese") << Language::japanese << "ja";
        QTest::newRow("chinese") << Language::chinese << "zh-CN";
        QTest::newRow("traditional") << Language::traditionalChinese << "zh-TW";
    }
    void aLaunchedAppGetsItsOwnEnvironment() {
        QFETCH(Language, language);
        QFETCH(QString, code);
        Fixture f;
        // These parent variables set up three cases: the Store, feed and page variables must be
        // stripped from the child, MORVEX_ALLOW_DISK_IMAGES must pass through, and the inherited
        // MORVEX_APP_ID must be replaced.
        f.environment["MORVEX_STORE_API"] = "https://store.example.org/api";
        f.environment["MORVEX_UPDATE_FEED"] = "https://feed.example.org/latest.json";
        f.environment["MORVEX_PAGE"] = "library";
        f.environment["MORVEX_ALLOW_DISK_IMAGES"] = "1";
        f.environment["MORVEX_APP_ID"] = "inherited";
        f.installDirectly(f.writeApp(sleeperID, "Sleeper", "1.0", reportingBody));
        f.start();
        f.model->setLanguage(language);
        QVERIFY(f.launchAndWait(sleeperID));
        const fs::path envFile = f.saveFolder(sleeperID) / "env.txt";
        // The script finishes env.txt before it writes pwd, and pwd.txt only appears through an
        // atomic mv, so once it exists env.txt is complete; the size check on the next line guards
        // further against reading a partly written file.
        QVERIFY(test::waitFor([&] { return fs::exists(f.saveFolder(sleeperID) / "pwd.txt"); }));
        QVERIFY(test::waitFor([&] { return readEnvironment(envFile).size() > 5; }));
        auto env = readEnvironment(envFile);

        const InstalledApp& app = f.app(sleeperID);
        QCOMPARE(env["MORVEX_APP_ID"], sleeperID);
        QCOMPARE(env["MORVEX_APP_DIR"], app.directory.string());
        QCOMPARE(env["MORVEX_SAVE_DIR"], f.saveFolder(sleeperID).string());
        QCOMPARE(QString::fromStdString(env["MORVEX_LANG"]), code);
        QCOMPARE(env["MORVEX_SWAP_AB"], std::string("0"));
        QCOMPARE(env["MORVEX_PROFILE_ID"], f.model->profile().id);
        // QVERIFY2 puts the variable's name in the failure message, so a leaked variable is named
        // directly.
        for (const char* gone :
             {"MORVEX_PREFIX", "MORVEX_STORE_API", "MORVEX_UPDATE_FEED", "MORVEX_PAGE"})
            QVERIFY2(!env.contains(gone), gone);
        QCOMPARE(env["MORVEX_ALLOW_DISK_IMAGES"], std::string("1"));
        // PATH reaches the child exactly as the fixture set it.
        QCOMPARE(env["PATH"], f.environment["PATH"]);
        // The app runs with its install folder as its working folder; pwd's trailing newline is
        // part of the expected text.
        QCOMPARE(test::readFile(f.saveFolder(sleeperID) / "pwd.txt"),
                 app.directory.string() + "\n");
        // The launch is recorded for the library order.
        QVERIFY(f.model->recentLaunches().contains(sleeperID));
    }

    // A second launch of a running app is a no-op: no notice appears and the running list still
    // holds one entry.
    void runningAppsShowAndStop() {
        Fixture f;
        f.installDirectly(f.writeApp(sleeperID, "Sleeper"));
        f.start();
        QVERIFY(f.launchAndWait(sleeperID));
        QVERIFY(test::waitIdle(*f.model));
        // A second Play while it runs does nothing visible.
        f.model->launch(f.app(sleeperID));
        QVERIFY(test::waitIdle(*f.model));
        QVERIFY(!f.model->notice());
        QCOMPARE(f.model->runningApps().snapshot().size(), std::size_t(1));

        // The wait allows 6 seconds so that the exit is seen even if it lands just after a poll.
        f.model->quit(sleeperID);
        // The 2-second poll notices the exit.
        QVERIFY(
            test::waitFor([&] { return !f.model->isRunning(sleeperID); }, std::chrono::seconds(6)));
        QVERIFY(!f.model->notice());
    }

    // The script ignores SIGTERM and only touches 'trapped' after the trap is set. 1.5 seconds
    // after quit it must still run, because the grace period has not ended; within 8 seconds it
    // must be gone. kill(pid, 0) sends no signal and only tests whether the process exists, so -1
    // means it was killed.
    void aQuitIgnoringAppIsKilledAfterTheGrace() {
        Fixture f;
        f.installDirectly(f.writeApp(sleeperID, "Sleeper", "1.0",
                                     "trap '' TERM\n: > \"$MORVEX_SAVE_DIR/trapped\"\n"
                                     "while true; do sleep 1; done\n"));
        f.start();
        QVERIFY(f.launchAndWait(sleeperID));
        // The pid is read before quit because the snapshot no longer lists the app once it has
        // gone.
        const auto pid = f.model->runningApps().snapshot().front().pid;
        // The shell has set its trap once it says so.
        QVERIFY(test::waitFor([&] { return fs::exists(f.saveFolder(sleeperID) / "trapped"); }));
        f.model->quit(sleeperID);
        QTest::qWait(1500);
        QVERIFY(f.model->isRunning(sleeperID));
        QVERIFY(
            test::waitFor([&] { return !f.model->isRunning(sleeperID); }, std::chrono::seconds(8)));
        QCOMPARE(::kill(pid, 0), -1);
    }

    // Titles are given in the order addLanguageRows expects, one per language row; each names the
    // app by its localized name.
    void aLaunchRefusedByAReservationIsShown_data() {
        test::addLanguageRows(
            {"Cannot open Sleeper", "无法打开睡眠者", "スリーパーを開けません", "無法開啟睡眠者"});
    }
    void aLaunchRefusedByAReservationIsShown() {
        QFETCH(Language, language);
        QFETCH(QString, title);
        Fixture f;
        test::PackageBuilder builder(sleeperID);
        builder.manifest["name"] = "Sleeper";
        // Localized names make the refusal title use the app's name in the chosen language rather
        // than the manifest's "name".
        builder.manifest["names"] = {
            {"ja", "スリーパー"}, {"zh-CN", "睡眠者"}, {"zh-TW", "睡眠者"}};
        builder.file("bin/game", test::PackageBuilder::script("exec sleep 30\n"), 0755);
        f.installDirectly(builder.write(f.folder / "named.mvx"));
        f.start();
        f.model->setLanguage(language);
        // Reserving the id marks it busy without starting anything, so the launch is refused with
        // Refusal::busy. Nothing ends up running, and the log line carries the same title followed
        // by ": ".
        f.model->runningApps().reserve(sleeperID);
        f.model->launch(f.app(sleeperID));
        QVERIFY(test::waitIdle(*f.model));
        QVERIFY(f.model->notice());
        QCOMPARE(f.model->notice()->title, title);
        QCOMPARE(f.model->notice()->message,
                 errorMessage(RunningApps::Refusal::busy(sleeperID), language));
        QVERIFY(f.model->runningApps().snapshot().empty());
        QVERIFY(f.model->log().text().contains(title + ": "));
    }

    void installFromAFileShowsTheLibrary() {
        Fixture f;
        f.start();
        // The spy counts appsChanged so the test can prove one install emits exactly one change.
        QSignalSpy appsChanged(f.model.get(), &AppModel::appsChanged);
        f.model->installFromFile(f.writeApp("com.example.new", "New"));
        QVERIFY(test::waitIdle(*f.model));
        QVERIFY(!f.model->notice());
        QCOMPARE(ids(f.model->apps()), std::vector<std::string>{"com.example.new"});
        QCOMPARE(f.model->section(), Page::library);
        QCOMPARE(appsChanged.count(), 1);
        QVERIFY(!f.model->storeOrigin("com.example.new"));
    }

    // The title names the package by its file name, since a broken file gives no manifest to take
    // a name from.
    void aBrokenPackageIsReportedByItsFileName_data() {
        test::addLanguageRows({"Cannot install broken.mvx", "无法安装 broken.mvx",
                               "broken.mvxをインストールできません", "無法安裝 broken.mvx"});
    }
    void aBrokenPackageIsReportedByItsFileName() {
        QFETCH(Language, language);
        QFETCH(QString, title);
        Fixture f;
        f.start();
        f.model->setLanguage(language);
        // Bytes that are not a zip archive make the install fail. The model then keeps no apps and
        // stays on the discover page instead of switching to the library.
        test::writeFile(f.folder / "broken.mvx", "not a zip");
        f.model->installFromFile(f.folder / "broken.mvx");
        QVERIFY(test::waitIdle(*f.model));
        QCOMPARE(f.model->notice()->title, title);
        QVERIFY(!f.model->notice()->message.isEmpty());
        QVERIFY(f.model->apps().empty());
        QCOMPARE(f.model->section(), Page::discover);
    }

    // A file install over a Store copy goes ahead, but first shows one warning that names the
    // repo. The replaced copy keeps no Store origin, so it no longer gets Store updates.
    void aFileOverAStoreCopyWarnsFirst() {
        Fixture f;
        const InstalledApp stored = f.installStoreCopy();
        f.start();
        QCOMPARE(f.model->storeOrigin(sleeperID)->repo, std::string("github.com/someone/sleeper"));
        NoticeLog notices(*f.model);
        f.model->installFromFile(f.writeApp(sleeperID, "Sleeper", "2.0"));
        QVERIFY(test::waitIdle(*f.model));
        QCOMPARE(notices.titles, QStringList{"Installed from a file"});
        QCOMPARE(f.model->notice()->message,
                 QString("Sleeper was from github.com/someone/sleeper; it will no longer get "
                         "Store updates."));
        QCOMPARE(f.app(sleeperID).manifest.version, std::string("2.0"));
        // The file's copy has no Store link any more.
        QVERIFY(!f.model->storeOrigin(sleeperID));
    }

    // Installing over a running app first shows the Store warning, then the refusal notice
    // replaces it. The title uses the written package's file name. The manifest on disk is byte
    // for byte unchanged, the app keeps running and its reservation is released.
    void installingOverARunningAppChangesNothing() {
        Fixture f;
        const InstalledApp stored = f.installStoreCopy();
        f.start();
        QVERIFY(f.launchAndWait(sleeperID));
        NoticeLog notices(*f.model);
        // The old manifest's bytes are kept to prove the refused install wrote nothing.
        const auto before = test::readFile(stored.directory / "manifest.json");
        f.model->installFromFile(f.writeApp(sleeperID, "Sleeper", "2.0"));
        QVERIFY(test::waitIdle(*f.model));
        // The warning comes first, then the failure replaces it.
        QCOMPARE(notices.titles,
                 QStringList({"Installed from a file", "Cannot install package-2.mvx"}));
        QCOMPARE(f.model->notice()->message,
                 errorMessage(RunningApps::Refusal::running(sleeperID), Language::english));
        QCOMPARE(test::readFile(stored.directory / "manifest.json"), before);
        QVERIFY(f.model->isRunning(sleeperID));
        QVERIFY(!f.model->runningApps().isReserved(sleeperID));
    }

    // Uninstalling removes the app from the list, from the favorites and from disk, and leaves the
    // other app's favorite in place.
    void uninstallDropsTheFavorite() {
        Fixture f;
        f.installDirectly(f.writeApp("com.example.a", "A"));
        f.installDirectly(f.writeApp("com.example.b", "B"));
        f.start();
        f.model->toggleFavorite("com.example.a");
        f.model->toggleFavorite("com.example.b");
        f.model->uninstall("com.example.a");
        QVERIFY(test::waitIdle(*f.model));
        QVERIFY(!f.model->notice());
        QCOMPARE(ids(f.model->apps()), std::vector<std::string>{"com.example.b"});
        QCOMPARE(f.model->settings().favorites, std::vector<std::string>{"com.example.b"});
        QVERIFY(!fs::exists(f.root.apps() / "com.example.a"));
    }

    void uninstallRefusals_data() {
        test::addLanguageRows(
            {"Cannot uninstall", "无法卸载", "アンインストールできません", "無法解除安裝"});
    }
    // Two refusals in turn: an id that is not installed gives PackageError::notInstalled, and a
    // running app gives Refusal::running and keeps its folder.
    void uninstallRefusals() {
        QFETCH(Language, language);
        QFETCH(QString, title);
        Fixture f;
        f.installDirectly(f.writeApp(sleeperID, "Sleeper"));
        f.start();
        f.model->setLanguage(language);
        f.model->uninstall("com.example.absent");
        QVERIFY(test::waitIdle(*f.model));
        QCOMPARE(f.model->notice()->title, title);
        QCOMPARE(f.model->notice()->message,
                 errorMessage(PackageError::notInstalled("com.example.absent"), language));

        QVERIFY(f.launchAndWait(sleeperID));
        // Clears the first notice so that the second check cannot pass on the leftover one.
        f.model->setNotice(std::nullopt);
        f.model->uninstall(sleeperID);
        QVERIFY(test::waitIdle(*f.model));
        QCOMPARE(f.model->notice()->title, title);
        QCOMPARE(f.model->notice()->message,
                 errorMessage(RunningApps::Refusal::running(sleeperID), language));
        QVERIFY(fs::exists(f.root.apps() / sleeperID));
    }

    void libraryOrder() {
        Fixture f;
        for (auto [id, name] :
             {std::pair{"a2", "App 2"}, std::pair{"a10", "App 10"}, std::pair{"fav1", "Zed"},
              std::pair{"fav2", "Yak"}, std::pair{"played", "Xylo"}})
            f.installDirectly(f.writeApp(std::string("com.example.") + id, name));
        f.start();
        auto order = [&] {
            std::vector<std::string> result;
            for (const InstalledApp& app : f.model->libraryApps())
                result.push_back(app.manifest.id.substr(12));
            return result;
        };
        // No favorites, no launches: by name, numbers by value.
        QCOMPARE(order(), (std::vector<std::string>{"a2", "a10", "played", "fav2", "fav1"}));

        f.model->toggleFavorite("com.example.fav1");
        f.model->toggleFavorite("com.example.fav2");
        const ProfileStore store{f.model->profiles().directory(f.model->profile().id)};
        // Launches are recorded straight through the ProfileStore, out of the model's sight, so
        // reload() is needed before the model's order reflects them.
        store.recordLaunch("com.example.played", std::chrono::system_clock::now());
        store.recordLaunch("com.example.fav2", std::chrono::system_clock::now());
        f.model->reload();
        QVERIFY(test::waitIdle(*f.model));
        // Favorites in the order they were marked, whatever their play times; then the
        // played app; then the never played ones by name.
        QCOMPARE(order(), (std::vector<std::string>{"fav1", "fav2", "played", "a2", "a10"}));

        // The favorites-only filter leaves just the two favorites in marking order; unmarking both
        // leaves an empty library view.
        f.model->setShowFavoritesOnly(true);
        QCOMPARE(order(), (std::vector<std::string>{"fav1", "fav2"}));
        f.model->toggleFavorite("com.example.fav1");
        f.model->toggleFavorite("com.example.fav2");
        QCOMPARE(order(), std::vector<std::string>{});
    }
};

QTEST_MAIN(AppModelAppsTests)
#include "AppModelAppsTests.moc"
