// The launcher program updating itself for real: the test build of `morvex`
// (which trusts a key made for the tests) runs from a Morvex.app of version
// 1.0.0, finds 2.0.0 on a feed on 127.0.0.1, stages and installs it and quits;
// the swap script puts 2.0.0 in its place and starts it.
#include "MorvexUI/App/SingleInstance.h"
#include "tests/support/Command.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestStore.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <nlohmann/json.hpp>

using namespace morvex;
using namespace morvex::test;
namespace fs = std::filesystem;

namespace {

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
        for (const char* name : {"runtime", "cache", "config"})
            fs::create_directories(folder / name);
        environment.insert("XDG_RUNTIME_DIR",
                           QString::fromStdString((folder / "runtime").string()));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString((folder / "cache").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder / "config").string()));
        environment.remove("MORVEX_PAGE");
    }

    bool make(const std::string& version) {
        const fs::path out = folder / ("release-" + version);
        return runCommand(shellQuote(MORVEX_SOURCE_DIR "/packaging/make-release") + " --version " +
                          version + " --key " + shellQuote(MORVEX_TEST_RELEASE_KEY_FILE) +
                          " --program " + shellQuote(MORVEX_TEST_VARIANT) + " --out " +
                          shellQuote(out.string()) + " >/dev/null 2>&1")
                   .status == 0;
    }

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
        QVERIFY(releases.make("1.0.0"));
        QVERIFY(releases.make("2.0.0"));
        fs::create_directories(releases.apps);
        QCOMPARE(runCommand("cp -a " +
                            shellQuote((releases.folder / "release-1.0.0/Morvex.app").string()) +
                            " " + shellQuote(releases.bundle.string()))
                     .status,
                 0);
        const fs::path b = releases.folder / "release-2.0.0";
        releases.store.addFile("latest.json", readFile(b / "latest.json"));
        releases.store.addFileFrom("releases/v2.0.0/Morvex-2.0.0.zip",
                                   b / "releases/v2.0.0/Morvex-2.0.0.zip");

        // 1.0.0 starts, takes the update and quits by itself.
        QCOMPARE(releases.run({}), 0);
        QVERIFY(releases.log().find("Morvex Launcher 1.0.0 on ") != std::string::npos);

        // The swap script starts 2.0.0 from the same place.
        QTRY_VERIFY_WITH_TIMEOUT(
            releases.log().find("Morvex Launcher 2.0.0 on ") != std::string::npos, 180000);
        QCOMPARE(releases.standingVersion(), std::string("2.0.0"));
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(releases.apps))
            entries.push_back(entry.path().filename().string());
        QCOMPARE(entries, std::vector<std::string>{"Morvex.app"});

        // 2.0.0 is the newest and stays until it is asked to quit. A request
        // it takes too long to answer may still end it.
        QTRY_VERIFY_WITH_TIMEOUT(releases.listening(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(releases.run({"--quit"}) == 0 || !releases.listening(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!releases.listening(), 120000);
    }
};

QTEST_MAIN(SelfUpdateProgramTests)
#include "SelfUpdateProgramTests.moc"
