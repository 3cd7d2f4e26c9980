#include "MorvexCore/Shared/TrustedKeys.h"
#include "tests/support/Command.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestStore.h"
#include "tests/ui/support/ProgramFolders.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unistd.h>

using namespace morvex;

namespace {

// A loop device over a sparse file, large enough to be offered as a card.
struct LoopCard {
    std::string device; // /dev/loopN; empty when none could be attached

    explicit LoopCard(const std::filesystem::path& file) {
        { std::ofstream out(file, std::ios::binary); }
        std::filesystem::resize_file(file, 600'000'000);
        const test::CommandResult attached =
            test::runCommand("losetup --find --show " + test::shellQuote(file.string()));
        if (attached.status == 0)
            device = QString::fromStdString(attached.output).trimmed().toStdString();
    }
    ~LoopCard() {
        if (!device.empty())
            test::runCommand("losetup -d " + test::shellQuote(device));
    }
    std::string name() const { return std::filesystem::path(device).filename().string(); }
};

// The OS release feed on 127.0.0.1, signed with the key the test build of
// the program trusts, whose image trickles out so slowly that preparing it
// outlasts any test.
struct SlowReleaseFeed {
    static constexpr const char* imagePath = "/os/releases/v9.9.9/r36s.img.gz";

    explicit SlowReleaseFeed(const std::filesystem::path& folder) {
        const std::string piece(1 << 20, '\0');
        const std::uint64_t pieces = 1024;
        nlohmann::json entry = {{"path", "r36s.img.gz"},
                                {"sha256", std::string(64, 'c')},
                                {"bytes", piece.size() * pieces}};
        nlohmann::json boards;
        boards["gameconsole"]["r36s"]["image"] = entry;
        const std::string manifest =
            nlohmann::json{{"schema_version", 1}, {"tag", "v9.9.9"}, {"boards", boards}}.dump();
        const std::filesystem::path message = folder / "m.json";
        test::writeFile(message, manifest);
        test::runChecked("ssh-keygen -q -Y sign -f " +
                         test::shellQuote(MORVEX_TEST_RELEASE_KEY_FILE) + " -n " +
                         std::string(TrustedKeys::osReleaseNamespace) + " " +
                         test::shellQuote(message.string()) + " 2>/dev/null");
        store.answer("GET", "/os/releases/v9.9.9/m.json", test::TestStore::Reply(200, manifest));
        store.answer(
            "GET", "/os/releases/v9.9.9/m.json.sig",
            test::TestStore::Reply(200, test::readFile(folder / "m.json.sig"), "text/plain"));
        store.answer(
            "GET", "/api/v1/os/releases/latest",
            test::TestStore::Reply(
                200,
                nlohmann::json{{"tag", "v9.9.9"},
                               {"manifest_url", store.url() + "/os/releases/v9.9.9/m.json"},
                               {"signature_url", store.url() + "/os/releases/v9.9.9/m.json.sig"}}
                    .dump()));
        test::TestStore::Reply image(200, piece, "application/octet-stream");
        image.repeat = pieces;
        store.answer("GET", imagePath, image);
        store.addFault(imagePath,
                       test::TestStore::Fault::slow(16384, std::chrono::milliseconds(100)), 100);
    }

    std::string latestURL() const { return store.url() + "/api/v1/os/releases/latest"; }
    std::size_t imageRequests() const { return store.requests(imagePath).size(); }
    bool imageRequested() const { return imageRequests() > 0; }

    test::TestStore store;
};

// The test build of the program on the data root, preparing for the card
// from the feed, with its own runtime, cache and configuration folders below
// `folder`. Nothing else leaves this machine: the Store and the launcher
// feed are closed local ports.
QProcessEnvironment launcherEnvironment(const std::filesystem::path& folder,
                                        const std::filesystem::path& root,
                                        const SlowReleaseFeed& feed, const LoopCard& card) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("MORVEX_PREFIX", QString::fromStdString(root.string()));
    environment.insert("MORVEX_PAGE", "flash");
    environment.insert("MORVEX_ALLOW_DISK_IMAGES", "1");
    environment.insert("MORVEX_TEST_OS_FEED", QString::fromStdString(feed.latestURL()));
    environment.insert("MORVEX_TEST_CARD", QString::fromStdString(card.name()));
    const QString closed = QString("http://127.0.0.1:%1").arg(test::closedLoopbackPort());
    environment.insert("MORVEX_STORE_API", closed + "/api");
    environment.insert("MORVEX_UPDATE_FEED", closed + "/latest.json");
    environment.insert("https_proxy", closed);
    test::useOwnFolders(environment, folder);
    return environment;
}

} // namespace

class FlashProgramTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!QFileInfo(MORVEX_TEST_VARIANT).isExecutable())
            QSKIP("the test build of the launcher program is not built");
        if (::geteuid() != 0)
            QSKIP("a loop device card needs root");
    }

    // Quitting while the OS image downloads ends the launcher at once: the
    // preparation stops, and nothing keeps the program alive unseen.
    void quittingWhileAnImageDownloadsEndsTheLauncher_data() {
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("Quit") << false;
        QTest::newRow("SIGTERM") << true;
    }

    void quittingWhileAnImageDownloadsEndsTheLauncher() {
        QFETCH(bool, bySignal);
        test::TemporaryFolder folder;
        LoopCard card(folder / "card.img");
        if (card.device.empty())
            QSKIP("no loop device could be attached");
        SlowReleaseFeed feed(folder.path());

        QProcessEnvironment environment =
            launcherEnvironment(folder.path(), folder / "root", feed, card);
        QProcess launcher;
        launcher.setProcessEnvironment(environment);
        launcher.setProcessChannelMode(QProcess::ForwardedChannels);
        launcher.start(MORVEX_TEST_VARIANT, {});
        QVERIFY(launcher.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(feed.imageRequested(), 120000);
        const std::filesystem::path release =
            folder / "cache" / "io.morvex.launcher" / "os-images" / "v9.9.9";
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(release / "r36s.img.gz.part"), 120000);

        // Timed from the moment the launcher has been asked: the signal, or
        // the end of the later start that handed it the quit.
        QElapsedTimer sinceQuit;
        if (bySignal) {
            sinceQuit.start();
            ::kill(pid_t(launcher.processId()), SIGTERM);
        } else {
            QProcess quit;
            quit.setProcessEnvironment(environment);
            quit.start(MORVEX_TEST_VARIANT, {"--quit"});
            QVERIFY(quit.waitForFinished(120000));
            sinceQuit.start();
            QCOMPARE(quit.exitCode(), 0);
        }
        // A generous bound for a loaded machine; the time it took is reported.
        const bool ended = launcher.waitForFinished(60000);
        qInfo("the launcher ended %lld ms after the quit", qint64(sinceQuit.elapsed()));
        QVERIFY2(ended, "the launcher still runs after the quit");
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.exitCode(), 0);
        // The cut download stays, to be resumed by the next preparation.
        QVERIFY(std::filesystem::exists(release / "r36s.img.gz.part"));
    }

    // A launcher on another data root shares the image cache. Started while
    // the first one prepares, it waits for the cache instead of deleting and
    // downloading into the folder the first one works in, and goes on once
    // the first has quit.
    void aSecondLauncherWaitsForTheCacheOfTheFirst() {
        test::TemporaryFolder folder;
        LoopCard card(folder / "card.img");
        if (card.device.empty())
            QSKIP("no loop device could be attached");
        SlowReleaseFeed feed(folder.path());

        QProcess first;
        first.setProcessEnvironment(
            launcherEnvironment(folder.path(), folder / "first", feed, card));
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.start(MORVEX_TEST_VARIANT, {});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(feed.imageRequested(), 120000);

        QProcess second;
        second.setProcessEnvironment(
            launcherEnvironment(folder.path(), folder / "second", feed, card));
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(MORVEX_TEST_VARIANT, {});
        QVERIFY(second.waitForStarted());
        const std::filesystem::path log = folder / "second" / "device" / "launcher.log";
        const auto preparing = [&] {
            return std::filesystem::exists(log) &&
                   test::readFile(log).find("Flash: preparing Morvex OS v9.9.9.") !=
                       std::string::npos;
        };
        QTRY_VERIFY_WITH_TIMEOUT(preparing(), 120000);
        QCOMPARE(feed.imageRequests(), std::size_t(1));

        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(60000));
        QTRY_COMPARE_WITH_TIMEOUT(feed.imageRequests(), std::size_t(2), 120000);

        ::kill(pid_t(second.processId()), SIGTERM);
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 0);
    }
};

QTEST_MAIN(FlashProgramTests)
#include "FlashProgramTests.moc"
