// The launcher program updating itself for real: the test build of `morvex`
// (which trusts a key made for the tests) runs from a Morvex.app of version
// 1.0.0, finds 2.0.0 on a feed on 127.0.0.1, stages and installs it and quits;
// the swap script puts 2.0.0 in its place and starts it.
#include "MorvexCore/Flash/SystemDisks.h"
#include "MorvexUI/App/SingleInstance.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/Command.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestStore.h"
#include "tests/ui/support/ProgramFolders.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <unistd.h>

using namespace morvex;
using namespace morvex::test;
namespace fs = std::filesystem;

namespace {

// Releases 1.0.0 and 2.0.0 of the test build, made once for all the tests:
// packing the program is the slow part of each.
struct MadeReleases {
    TemporaryFolder folder;
    bool made = make("1.0.0") && make("2.0.0");

    bool make(const std::string& version) const {
        const fs::path out = folder / ("release-" + version);
        return runCommand(shellQuote(MORVEX_SOURCE_DIR "/packaging/make-release") + " --version " +
                          version + " --key " + shellQuote(MORVEX_TEST_RELEASE_KEY_FILE) +
                          " --program " + shellQuote(MORVEX_TEST_VARIANT) + " --out " +
                          shellQuote(out.string()) + " >/dev/null 2>&1")
                   .status == 0;
    }
};

const MadeReleases& madeReleases() {
    static const MadeReleases releases;
    return releases;
}

struct Releases {
    TemporaryFolder folder;
    TestStore store;
    fs::path apps = folder / "apps";
    fs::path bundle = apps / "Morvex.app";
    fs::path root = folder / "root";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    Releases() {
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("MORVEX_PREFIX", QString::fromStdString(root.string()));
        environment.insert("MORVEX_STORE_API",
                           QString::fromStdString(TestStore::onLocalhost(store.apiURL())));
        environment.insert("MORVEX_UPDATE_FEED",
                           QString::fromStdString(store.url() + "/files/latest.json"));
        environment.insert("https_proxy", QString("http://127.0.0.1:%1").arg(closedLoopbackPort()));
        useOwnFolders(environment, folder.path());
        environment.remove("MORVEX_PAGE");
    }

    // Whatever happened, no launcher or swap script of this test outlives it:
    // the ones the swap started are no children of the test.
    ~Releases() { killProcessesMentioning(folder.path().string() + "/"); }

    std::string standingVersion() const {
        try {
            return nlohmann::json::parse(readFile(bundle / "Contents/Info.json"))
                .value("CFBundleShortVersionString", "");
        } catch (...) {
            return {};
        }
    }

    std::string log() const {
        const fs::path file = root / "device" / "launcher.log";
        return fs::exists(file) ? readFile(file) : std::string();
    }

    // The hand-off socket of a running launcher exists while it listens.
    bool listening() const {
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((folder / "runtime").string()));
        return QFileInfo::exists(SingleInstance::socketPath(QString::fromStdString(root.string())));
    }

    // 1.0.0 stands in apps/, and the feed offers 2.0.0.
    bool prepare() {
        const MadeReleases& made = madeReleases();
        if (!made.made)
            return false;
        fs::create_directories(apps);
        if (runCommand("cp -a " + shellQuote((made.folder / "release-1.0.0/Morvex.app").string()) +
                       " " + shellQuote(bundle.string()))
                .status != 0)
            return false;
        const fs::path b = made.folder / "release-2.0.0";
        store.addFile("latest.json", readFile(b / "latest.json"));
        store.addFileFrom("releases/v2.0.0/Morvex-2.0.0.zip",
                          b / "releases/v2.0.0/Morvex-2.0.0.zip");
        return true;
    }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(apps))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::size_t starts(const std::string& version) const {
        const std::string line = "Morvex Launcher " + version + " on ";
        const std::string text = log();
        std::size_t count = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    }

    // The swap script waiting for the launcher with that process id.
    std::optional<pid_t> swapScript(qint64 launcher) const {
        const std::vector<pid_t> found =
            processesMentioning(" morvex-update " + std::to_string(launcher) + " ");
        return found.empty() ? std::nullopt : std::optional<pid_t>(found.front());
    }

    // Ends the running launcher.
    bool quit() {
        // A request it takes too long to answer may still end it.
        return QTest::qWaitFor([&] { return listening(); }, 120000) &&
               QTest::qWaitFor([&] { return run({"--quit"}) == 0 || !listening(); }, 120000) &&
               QTest::qWaitFor([&] { return !listening(); }, 120000);
    }

    // Starts the standing launcher, held unreaped (see HeldChild) so that a
    // swap script keeps waiting for it until the test reaps it; its output
    // goes to output.txt.
    std::unique_ptr<HeldChild> start(const QProcessEnvironment& with) const {
        std::vector<std::string> variables;
        for (const QString& variable : with.toStringList())
            variables.push_back(variable.toStdString());
        return std::make_unique<HeldChild>(
            std::vector<std::string>{(bundle / "Contents/Linux/morvex").string()}, variables,
            folder / "output.txt");
    }

    std::string output() const {
        const fs::path file = folder / "output.txt";
        return fs::exists(file) ? readFile(file) : std::string();
    }

    // Runs the standing launcher with the arguments to its end.
    int run(const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QString::fromStdString((bundle / "Contents/Linux/morvex").string()),
                      arguments);
        if (!process.waitForFinished(180000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

} // namespace

class SelfUpdateProgramTests : public QObject {
    Q_OBJECT

private slots:
    void theLauncherUpdatesItselfAndStartsTheNewVersion() {
        Releases releases;
        QVERIFY(releases.prepare());

        // 1.0.0 starts, takes the update and quits by itself.
        std::unique_ptr<HeldChild> launcher = releases.start(releases.environment);
        QVERIFY(launcher->pid() > 0);
        QVERIFY(QTest::qWaitFor([&] { return launcher->ended(); }, 300000));
        QCOMPARE(launcher->reap(), 0);
        QCOMPARE(releases.starts("1.0.0"), std::size_t(1));

        // The swap script starts 2.0.0 from the same place.
        QTRY_VERIFY_WITH_TIMEOUT(releases.starts("2.0.0") == 1, 180000);
        QCOMPARE(releases.standingVersion(), std::string("2.0.0"));
        QCOMPARE(releases.entries(), std::vector<std::string>{"Morvex.app"});

        // 2.0.0 is the newest and stays until it is asked to quit.
        QVERIFY(releases.quit());
    }

    void aSwapWhoseMoveFailsRestartsTheOldVersion() {
        Releases releases;
        QVERIFY(releases.prepare());
        std::unique_ptr<HeldChild> launcher = releases.start(releases.environment);
        QVERIFY(launcher->pid() > 0);

        // The launcher installs and ends; unreaped, it keeps the swap script
        // waiting while the copy beside the bundle vanishes, so its move must fail.
        QVERIFY(QTest::qWaitFor([&] { return launcher->ended(); }, 300000));
        QVERIFY(releases.swapScript(launcher->pid()));
        std::vector<std::string> entries = releases.entries();
        QCOMPARE(entries.size(), std::size_t(2));
        QVERIFY(entries[0].starts_with(".Morvex-2.0.0-"));
        fs::remove_all(releases.apps / entries[0]);
        // 1.0.0, started again, finds nothing to install.
        releases.store.addFault("/files/latest.json", TestStore::Fault::fail(404), 100);
        QCOMPARE(launcher->reap(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(releases.starts("1.0.0") == 2, 180000);
        QCOMPARE(releases.starts("2.0.0"), std::size_t(0));
        QCOMPARE(releases.standingVersion(), std::string("1.0.0"));
        QCOMPARE(releases.entries(), std::vector<std::string>{"Morvex.app"});
        QVERIFY(releases.quit());
    }

    // An update staged while a card is written waits for the write; quitting
    // then stops the write, and the write's end installs nothing. The end of
    // the session takes the same road as a later start's --quit.
    void quittingDuringACardWriteInstallsNothing_data() {
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("--quit") << false;
        QTest::newRow("SIGTERM") << true;
    }

    void quittingDuringACardWriteInstallsNothing() {
        QFETCH(bool, bySignal);
        if (::geteuid() != 0)
            QSKIP("a loop device card needs root");
        if (const ProtectedDisks system = systemDiskNames({}); system.failure)
            QSKIP(qPrintable("the system disk cannot be found here, so every disk is refused: " +
                             QString::fromStdString(*system.failure)));
        Releases releases;
        QVERIFY(releases.prepare());
        const fs::path backing = releases.folder / "card.bin";
        writeFile(backing, "");
        fs::resize_file(backing, 600'000'000);
        LoopDevice card(backing);
        if (!card)
            QSKIP("no loop device could be attached (losetup failed)");
        const fs::path image = releases.folder / "os.img";
        QCOMPARE(runCommand("head -c 16777216 /dev/urandom > " + shellQuote(image.string())).status,
                 0);

        // The test build writes the card at once and takes the update while
        // the write runs; the write holds until the launcher stops it.
        QProcessEnvironment environment = releases.environment;
        environment.insert("MORVEX_ALLOW_DISK_IMAGES", "1");
        environment.insert("MORVEX_TEST_CARD", QString::fromStdString(card.path().filename()));
        environment.insert("MORVEX_TEST_IMAGE", QString::fromStdString(image.string()));
        std::unique_ptr<HeldChild> launcher = releases.start(environment);
        QVERIFY(launcher->pid() > 0);
        const std::string writing = "Flash: writing " + card.path().filename().string() + ".";
        QTRY_VERIFY_WITH_TIMEOUT(
            releases.log().find(writing) != std::string::npos || launcher->ended(), 180000);
        QTRY_VERIFY_WITH_TIMEOUT(
            releases.output().find("morvex-test: the update waits for the card write") !=
                    std::string::npos ||
                launcher->ended(),
            300000);
        QVERIFY2(!launcher->ended(), "the launcher ended before the quit");

        if (bySignal)
            QCOMPARE(::kill(launcher->pid(), SIGTERM), 0);
        else
            QCOMPARE(releases.run({"--quit"}), 0);
        QVERIFY(QTest::qWaitFor([&] { return launcher->ended(); }, 120000));
        // Held unreaped, the launcher keeps any swap script it started waiting.
        QVERIFY2(!releases.swapScript(launcher->pid()), "an update install was started");
        QCOMPARE(launcher->reap(), 0);
        QCOMPARE(releases.entries(), std::vector<std::string>{"Morvex.app"});
        QCOMPARE(releases.standingVersion(), std::string("1.0.0"));
        QVERIFY(releases.log().find("Flash: write or verification interrupted") !=
                std::string::npos);
        QCOMPARE(releases.starts("1.0.0"), std::size_t(1));
        QCOMPARE(releases.starts("2.0.0"), std::size_t(0));
        QVERIFY(!releases.listening());
        if (bySignal)
            return;

        // The next start takes the update as before (once is enough to see).
        launcher = releases.start(releases.environment);
        QVERIFY(launcher->pid() > 0);
        QVERIFY(QTest::qWaitFor([&] { return launcher->ended(); }, 300000));
        QCOMPARE(launcher->reap(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(releases.starts("2.0.0") == 1, 180000);
        QCOMPARE(releases.standingVersion(), std::string("2.0.0"));
        QVERIFY(releases.quit());
    }
};

QTEST_MAIN(SelfUpdateProgramTests)
#include "SelfUpdateProgramTests.moc"
