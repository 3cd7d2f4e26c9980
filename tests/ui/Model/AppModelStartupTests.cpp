/*
 * Tests what AppModel does when it starts and the state it sets up then. This covers the first
 * page chosen from the environment, the starting profile, settings and apps, the Store domain,
 * recovery from an unreadable profile record, and sweeping work left half done. It also covers the
 * claim that lets only one model use a data root, how errors are reported, saving settings per
 * profile, applying the appearance and which change signals fire. Each test changes a
 * test::ModelFixture's environment or data root before calling makeModel, and some call makeModel
 * more than once on one root.
 */
#include "MorvexCore/Library/ProfileStore.h"
#include "MorvexUI/Base/Theme.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/ui/support/ModelFixture.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <system_error>

using namespace morvex;
namespace fs = std::filesystem;
using Language = ProfileSettings::Language;
using Appearance = ProfileSettings::Appearance;

// Registers Page with Qt's metatype system so it can be a QTest data column and be fetched with
// QFETCH.
Q_DECLARE_METATYPE(Page)

namespace {

// Keeps each log line from its second space-separated field on and skips empty lines, so "T Cannot
// one: first" gives "Cannot one: first".
QStringList logMessages(const LauncherLog& log) {
    QStringList messages;
    for (const QString& line : log.text().split('\n', Qt::SkipEmptyParts))
        messages << line.section(' ', 1);
    return messages;
}

std::vector<std::string> appIDs(const std::vector<InstalledApp>& apps) {
    std::vector<std::string> ids;
    for (const InstalledApp& app : apps)
        ids.push_back(app.manifest.id);
    return ids;
}

// Makes the current profile's settings file unwritable: a file stands where
// its folder belongs.
void blockSettings(const AppModel& model) {
    // Putting a file where the "launcher" folder belongs makes any write into that folder fail
    // with not_a_directory, as the settings test expects.
    const fs::path folder = model.profiles().directory(model.profile().id) / "launcher";
    fs::remove_all(folder);
    test::writeFile(folder, "in the way");
}

} // namespace

class AppModelStartupTests : public QObject {
    Q_OBJECT

private slots:
    // Only an exact lowercase page name selects a page. Different case, an unknown name or leading
    // spaces all fall back to discover, as does leaving the variable unset.
    void firstPageFromTheEnvironment_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<Page>("page");
        QTest::newRow("unset") << QString() << Page::discover;
        QTest::newRow("library") << "library" << Page::library;
        QTest::newRow("settings") << "settings" << Page::settings;
        QTest::newRow("case differs") << "Library" << Page::discover;
        QTest::newRow("unknown") << "store" << Page::discover;
        QTest::newRow("padded") << " logs" << Page::discover;
    }
    void firstPageFromTheEnvironment() {
        QFETCH(QString, value);
        QFETCH(Page, page);
        test::ModelFixture fixture;
        // A null QString stands for an unset variable; the variable is then left out of the
        // environment entirely.
        if (!value.isNull())
            fixture.environment["MORVEX_PAGE"] = value.toStdString();
        QCOMPARE(fixture.makeModel()->section(), page);
    }

    void startsWithProfileSettingsAndApps() {
        test::ModelFixture fixture;
        // No Store named: the official one (nothing here asks it anything).
        fixture.environment.erase("MORVEX_STORE_API");
        // The names are chosen so that name order puts "App 2" before "App 10", which is the
        // opposite of the id order.
        fixture.installDirectly(fixture.writeApp("com.example.b", "App 10"));
        fixture.installDirectly(fixture.writeApp("com.example.a", "App 2"));
        auto model = fixture.makeModel();

        // The library's own order: names in the file manager's order, numbers by value.
        QCOMPARE(appIDs(model->apps()),
                 (std::vector<std::string>{"com.example.a", "com.example.b"}));
        QCOMPARE(model->appList()->rowCount(), 2);
        QCOMPARE(model->profileList().size(), std::size_t(1));
        QCOMPARE(model->profile(), model->profileList().front());
        // The starting profile gets a valid generated id and default settings.
        QVERIFY(Profiles::isProfileID(model->profile().id));
        QCOMPARE(model->settings(), ProfileSettings());
        QCOMPARE(model->mirrorDomain(), QString("morvex.io"));
        QVERIFY(model->storeModel());
        QCOMPARE(model->storeModel()->client().api, model->storeClient().api);
        QVERIFY(!model->notice());
        QVERIFY(model->runningIDs().empty());
        // The running-apps watch is active from the start and polls every 2000 ms.
        QVERIFY(model->runningWatch() && model->runningWatch()->isActive());
        QCOMPARE(model->runningWatch()->interval(), 2000);
        QCOMPARE(logMessages(model->log()).last(), "Morvex Launcher 0.0.0 on " +
                                                       QSysInfo::prettyProductName() +
                                                       " (x86_64-apple-darwin).");
    }

    void theStoreDomainFollowsTheEnvironmentAndTheMirror() {
        test::ModelFixture fixture;
        fixture.environment["MORVEX_STORE_API"] = "http://localhost:9/api";
        QCOMPARE(fixture.makeModel()->mirrorDomain(), QString("localhost"));
        fs::create_directories(fixture.root.store());
        test::writeFile(fixture.root.store() / "mirror", "mirror.example.org\n");
        auto model = fixture.makeModel();
        QCOMPARE(model->mirrorDomain(), QString("mirror.example.org"));
        QCOMPARE(model->storeClient().api, std::string("https://mirror.example.org/api"));
    }

    void anUnreadableProfileStillStarts() {
        test::ModelFixture fixture;
        // The record of the current profile cannot be written: a folder is in its place.
        fs::create_directories(fixture.root.currentProfileFile() / "x");
        auto model = fixture.makeModel();
        QCOMPARE(model->profile(), (Profile{"0000000000000000", "", 0}));
        QVERIFY(model->notice());
        QCOMPARE(model->notice()->title, QString("Morvex"));
        QVERIFY(!model->notice()->message.isEmpty());
        const QStringList messages = logMessages(model->log());
        QCOMPARE(messages.size(), 2);
        QVERIFY2(messages[0].startsWith("Could not load the active profile: "),
                 qPrintable(messages[0]));
        QVERIFY(messages[1].startsWith("Morvex Launcher "));
    }

    // Staging folders under apps and ".deleting" folders under profiles are removed when a model
    // is made.
    void leftoversOfInterruptedWorkAreSweptAway() {
        test::ModelFixture fixture;
        fs::create_directories(fixture.root.apps() / ".staging-1234" / "bin");
        fs::create_directories(fixture.root.profiles() / ".deleting-1234");
        auto model = fixture.makeModel();
        QVERIFY(!fs::exists(fixture.root.apps() / ".staging-1234"));
        QVERIFY(!fs::exists(fixture.root.profiles() / ".deleting-1234"));
    }

    // One launcher per data root: a second model is refused before it reads
    // or writes anything there, and the claim ends with the first model.
    void aSecondModelOnTheSameDataRootIsRefused() {
        test::ModelFixture fixture;
        auto first = fixture.makeModel();
        QVERIFY(test::waitIdle(*first));
        // Flushing puts everything the first model logged onto disk, so comparing the file's bytes
        // afterwards can only catch writes made by the refused model.
        first->log().flush();
        const fs::path log = fixture.root.device() / "launcher.log";
        const std::string logBefore = test::readFile(log);
        const fs::path leftover = fixture.root.apps() / ".staging-5678";
        fs::create_directories(leftover);

        try {
            fixture.makeModel();
            QFAIL("a second model started on a data root in use");
        } catch (const DataRootInUse& error) {
            // The exception names the claimed data root both as a path and in its message.
            QCOMPARE(error.folder(), fixture.root.url());
            QCOMPARE(QString(error.what()),
                     "Another Morvex Launcher is already using the data folder " +
                         QString::fromStdString(fixture.root.url().string()));
        }
        QCOMPARE(test::readFile(log), logBefore);
        QVERIFY(fs::exists(leftover));

        // Destroying the first model releases the claim; the next model starts, and only it sweeps
        // the leftover.
        first.reset();
        auto next = fixture.makeModel();
        QVERIFY(!fs::exists(leftover));
        QCOMPARE(logMessages(next->log()).size(), 2);
    }

    void reportLogsAndShowsButDropsCancellation() {
        test::ModelFixture fixture;
        auto model = fixture.makeModel();
        const QString before = model->log().text();
        // Each report takes one title per language. A Cancelled exception is dropped without a
        // notice or a log line.
        model->report(std::make_exception_ptr(Cancelled()), {"Cannot x", "x", "x", "x"});
        QVERIFY(!model->notice());
        QCOMPARE(model->log().text(), before);

        model->report(std::make_exception_ptr(std::runtime_error("first")),
                      {"Cannot one", "一", "いち", "壹"});
        const Notice first = *model->notice();
        // Reporting the same error twice still makes a new notice with a new id, and each report
        // adds a log line of the form "title: message".
        model->report(std::make_exception_ptr(std::runtime_error("first")),
                      {"Cannot one", "一", "いち", "壹"});
        // The same words make a new notice that replaces the first.
        QCOMPARE(model->notice()->title, QString("Cannot one"));
        QVERIFY(model->notice()->id != first.id);
        QCOMPARE(logMessages(model->log()).last(), QString("Cannot one: first"));
    }

    void settingsAreSavedPerProfile_data() {
        test::addLanguageRows(
            {"Cannot save the setting", "无法保存设置", "設定を保存できません", "無法保存設定"});
    }
    // A failed write keeps the old settings and names the failure in the old language.
    void settingsAreSavedPerProfile() {
        QFETCH(Language, language);
        QFETCH(QString, title);
        test::ModelFixture fixture;
        auto model = fixture.makeModel();
        model->setLanguage(language);
        QCOMPARE(model->settings().language, language);
        QCOMPARE(model->effectiveLanguage(), language);
        const ProfileStore store{model->profiles().directory(model->profile().id)};
        QCOMPARE(store.loadSettings().language, language);

        // From here on the settings cannot be saved. Both setters below fail, no settingsChanged
        // is emitted, the old language and appearance stay, and the notice title stays in the old
        // language.
        blockSettings(*model);
        QSignalSpy changed(model.get(), &AppModel::settingsChanged);
        // The other language always differs from the row's language, so the failed change is a
        // real one.
        const Language other =
            language == Language::english ? Language::japanese : Language::english;
        model->setLanguage(other);
        model->setAppearance(Appearance::dark);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(model->settings().language, language);
        QCOMPARE(model->settings().appearance, Appearance::system);
        QVERIFY(model->notice());
        QCOMPARE(model->notice()->title, title);
        // The system's message and the path, as the user reads them in every language.
        const QString failure =
            QString::fromStdString(
                (model->profiles().directory(model->profile().id) / "launcher").native()) +
            QString(": ") +
            QString::fromStdString(std::make_error_code(std::errc::not_a_directory).message());
        QCOMPARE(model->notice()->message, failure);
        QCOMPARE(logMessages(model->log()).last(), title + ": " + failure);
    }

    void appearanceIsAppliedAtOnce() {
        test::ModelFixture fixture;
        auto model = fixture.makeModel();
        // Each setter changes the application palette at once; the check compares the Window
        // colour with the matching Theme palette.
        model->setAppearance(Appearance::dark);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 Theme::darkPalette().color(QPalette::Window));
        model->setAppearance(Appearance::light);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 Theme::lightPalette().color(QPalette::Window));
        // Back to system: the desktop's scheme, light where no portal answers.
        model->setAppearance(Appearance::system);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 Theme::paletteFor(Appearance::system).color(QPalette::Window));
    }

    // Observed fields tell their views only about real changes.
    void fieldsNotifyOnlyOnRealChanges() {
        test::ModelFixture fixture;
        fixture.installDirectly(fixture.writeApp("com.example.a", "A"));
        auto model = fixture.makeModel();
        QAbstractItemModelTester tester(model->appList(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(test::waitIdle(*model));

        std::vector<std::unique_ptr<QSignalSpy>> spies;
        // Spies on every signal whose name ends in "Changed", except pendingWorkChanged, which the
        // reload and refresh calls below can emit while their work runs.
        for (int i = 0; i < model->metaObject()->methodCount(); ++i) {
            QMetaMethod method = model->metaObject()->method(i);
            if (method.methodType() == QMetaMethod::Signal && method.name().endsWith("Changed") &&
                method.name() != "pendingWorkChanged")
                spies.push_back(std::make_unique<QSignalSpy>(model.get(), method));
        }
        // Returns the signatures of the spied signals that fired since the last call, then clears
        // all spies, so each check sees only its own step.
        auto emitted = [&] {
            QStringList names;
            for (const auto& spy : spies)
                if (!spy->isEmpty())
                    names << spy->signal();
            for (const auto& spy : spies)
                spy->clear();
            return names;
        };
        QSignalSpy rowsChanged(model->appList(), &QAbstractItemModel::dataChanged);

        // Equal values: nothing is told.
        model->setSection(model->section());
        model->setNotice(std::nullopt);
        model->setShowFavoritesOnly(false);
        model->setRequestImport(false);
        model->saveSettings([](ProfileSettings&) {});
        model->reload();
        model->refreshRunning();
        QVERIFY(test::waitIdle(*model));
        QCOMPARE(emitted(), QStringList());
        QCOMPARE(rowsChanged.count(), 0);

        // Real changes: each field tells once.
        model->setSection(Page::logs);
        QCOMPARE(emitted(), QStringList{"sectionChanged()"});
        model->setShowFavoritesOnly(true);
        QCOMPARE(emitted(), QStringList{"showFavoritesOnlyChanged()"});
        model->toggleFavorite("com.example.a");
        QCOMPARE(emitted(), QStringList{"settingsChanged()"});
        // Reinstalling the same id at 2.0 and calling reloadApps emits appsChanged once, and the
        // app list sends a single dataChanged for that row instead of resetting.
        fixture.installDirectly(fixture.writeApp("com.example.a", "A", "2.0"));
        model->reloadApps();
        QVERIFY(test::waitIdle(*model));
        QCOMPARE(emitted(), QStringList{"appsChanged()"});
        // Only the changed row is told about.
        QCOMPARE(rowsChanged.count(), 1);
        QCOMPARE(model->apps().front().manifest.version, std::string("2.0"));
    }
};

QTEST_MAIN(AppModelStartupTests)
#include "AppModelStartupTests.moc"
