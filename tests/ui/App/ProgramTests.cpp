#include "MorvexCore/Library/AppLibrary.h"
#include "MorvexCore/Shared/DataRootLock.h"
#include "MorvexUI/App/SingleInstance.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestStore.h"
#include "tests/ui/support/ProgramFolders.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <csignal>
#include <memory>

using namespace morvex;

namespace {

// The launcher program itself, started on a fresh data root with its Store
// on a local test server and its hand-off socket in a runtime folder of its own.
struct Launcher {
    Launcher() {
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("MORVEX_PREFIX", QString::fromStdString((folder / "root").string()));
        environment.insert("MORVEX_STORE_API",
                           QString::fromStdString(test::TestStore::onLocalhost(store.apiURL())));
        environment.insert("MORVEX_UPDATE_FEED",
                           QString::fromStdString(store.url() + "/files/latest.json"));
        // The OS release feed is https: it goes to a closed local port.
        environment.insert("https_proxy",
                           QString("http://127.0.0.1:%1").arg(test::closedLoopbackPort()));
        test::useOwnFolders(environment, folder.path());
        environment.remove("MORVEX_PAGE");
    }
    ~Launcher() {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // Its error output is kept for the test when `keepErrors` is set.
    QProcess& start(const QStringList& arguments, bool keepErrors = false) {
        auto& process = processes.emplace_back(std::make_unique<QProcess>());
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(keepErrors ? QProcess::SeparateChannels
                                                  : QProcess::ForwardedErrorChannel);
        process->start(program(), arguments);
        return *process;
    }

    // The hand-off socket of the running launcher exists once it listens.
    bool listening() const {
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((folder / "runtime").string()));
        return QFileInfo::exists(
            SingleInstance::socketPath(QString::fromStdString((folder / "root").string())));
    }

    // A launcher takes a later start's request (only to come to the front).
    bool answers() const {
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((folder / "runtime").string()));
        SingleInstance instance(QString::fromStdString((folder / "root").string()));
        return instance.handOff({});
    }

    std::vector<InstalledApp> apps() const { return AppLibrary(DataRoot(folder / "root")).apps(); }

    static QString program() { return qEnvironmentVariable("MORVEX_BUILD_DIR") + "/Morvex/morvex"; }

    test::TemporaryFolder folder;
    test::TestStore store;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::vector<std::unique_ptr<QProcess>> processes;
};

} // namespace

class ProgramTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!QFileInfo(Launcher::program()).isExecutable())
            QSKIP("the launcher program is not built");
    }

    void aSecondStartHandsItsPackageToTheFirstAndQuitEndsIt() {
        Launcher launcher;
        QProcess& first = launcher.start({});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(launcher.listening(), 120000);

        test::PackageBuilder builder("com.example.handed");
        builder.manifest["name"] = "Handed";
        const auto package = builder.write(launcher.folder / "handed.mvx");
        QProcess& second = launcher.start({QString::fromStdString(package.string())});
        QVERIFY(second.waitForFinished(120000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(!launcher.apps().empty(), 120000);
        QCOMPARE(launcher.apps().front().manifest.id, std::string("com.example.handed"));
        QCOMPARE(first.state(), QProcess::Running);

        // A plain second start only brings the window forward, and ends too.
        QProcess& third = launcher.start({});
        QVERIFY(third.waitForFinished(120000));
        QCOMPARE(third.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        QProcess& quit = launcher.start({"--quit"});
        QVERIFY(quit.waitForFinished(120000));
        QCOMPARE(quit.exitCode(), 0);
        QVERIFY(first.waitForFinished(120000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(!launcher.listening());
    }

    void aLauncherThatDiedLeavesNoObstacleForTheNext() {
        Launcher launcher;
        QProcess& first = launcher.start({});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(launcher.listening(), 120000);
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        QVERIFY(launcher.listening()); // the socket file stays behind

        QProcess& next = launcher.start({});
        QVERIFY(next.waitForStarted());
        // It does not mistake the leftover for a running launcher and end:
        // it takes the socket over.
        QTRY_VERIFY_WITH_TIMEOUT(launcher.answers(), 120000);
        QCOMPARE(next.state(), QProcess::Running);
        QProcess& quit = launcher.start({"--quit"});
        QVERIFY(quit.waitForFinished(120000));
        QCOMPARE(quit.exitCode(), 0);
        QVERIFY(next.waitForFinished(120000));
        QCOMPARE(next.exitCode(), 0);
    }

    // Two starts at the same moment: one becomes the launcher, the other
    // hands off to it once it listens and never meets the data root's lock.
    void twoStartsAtOnceLeaveOneLauncher() {
        Launcher launcher;
        QProcess& a = launcher.start({}, true);
        QProcess& b = launcher.start({}, true);
        QVERIFY(a.waitForStarted() && b.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning, 120000);
        QProcess& ended = a.state() == QProcess::NotRunning ? a : b;
        QProcess& running = &ended == &a ? b : a;
        QCOMPARE(ended.exitStatus(), QProcess::NormalExit);
        QCOMPARE(ended.exitCode(), 0);
        QVERIFY2(!ended.readAllStandardError().contains("already using"), "met the lock");
        QTest::qWait(500);
        QCOMPARE(running.state(), QProcess::Running);
        QVERIFY(launcher.listening());

        QProcess& quit = launcher.start({"--quit"});
        QVERIFY(quit.waitForFinished(120000));
        QVERIFY(running.waitForFinished(120000));
        QCOMPARE(running.exitCode(), 0);
    }

    // Something that holds the data root without answering (here the test
    // itself) is named in a clear refusal, and the start ends.
    void aDataRootHeldWithoutALauncherIsRefusedClearly() {
        Launcher launcher;
        const DataRoot root(launcher.folder / "root");
        DataRootLock held(root);
        QProcess& start = launcher.start({}, true);
        QVERIFY(start.waitForFinished(120000));
        QCOMPARE(start.exitCode(), 1);
        QVERIFY(start.readAllStandardError().contains(
            "Another Morvex Launcher is already using the data folder " +
            QByteArray::fromStdString(root.url().string())));
        QVERIFY(!launcher.listening());
    }

    // The end of the session takes the Quit road: the launcher ends normally
    // and leaves neither its socket nor its claim on the data root.
    void theSessionsEndEndsTheLauncherCleanly() {
        Launcher launcher;
        QProcess& first = launcher.start({});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(launcher.listening(), 120000);
        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(120000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(!launcher.listening());
        const DataRootLock claim(DataRoot(launcher.folder / "root"));
    }

    void quitWithoutARunningLauncherFails() {
        Launcher launcher;
        QProcess& quit = launcher.start({"--quit"});
        QVERIFY(quit.waitForFinished(120000));
        QCOMPARE(quit.exitCode(), 1);
    }
};

QTEST_MAIN(ProgramTests)
#include "ProgramTests.moc"
