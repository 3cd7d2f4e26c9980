#include "MorvexCore/Library/AppLibrary.h"
#include "MorvexCore/Library/RunningApps.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/ui/support/ProgramFolders.h"
#include "tests/ui/support/StoreFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

using namespace morvex;
using namespace morvex::test;

namespace {

// An X display of its own (Xvfb) that the launcher shows its window on, and
// xdotool to type and click in it as a user would.
struct VirtualDisplay {
    QProcess server;
    QString name;
    TemporaryFolder frames; // Xvfb keeps its screen here, as an XWD picture

    bool start() {
        server.setProcessChannelMode(QProcess::SeparateChannels);
        // -displayfd: Xvfb picks a free display and writes its number once it listens.
        server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                              "-fbdir", QString::fromStdString(frames.path().string())});
        if (!server.waitForStarted(10000))
            return false;
        QByteArray number;
        while (!number.contains('\n') && server.waitForReadyRead(30000))
            number += server.readAllStandardOutput();
        name = ":" + QString::fromLatin1(number.trimmed());
        return number.contains('\n');
    }
    ~VirtualDisplay() {
        server.terminate();
        if (!server.waitForFinished(5000))
            server.kill();
    }

    // Runs xdotool on this display; answers its output, or nothing when it failed.
    std::optional<QString> tool(const QStringList& arguments, int timeoutMs = 60000) const {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", name);
        process.setProcessEnvironment(environment);
        process.start("xdotool", arguments);
        if (!process.waitForFinished(timeoutMs) || process.exitCode() != 0)
            return std::nullopt;
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }

    // Keeps the screen as it is now in `file` (XWD), for whoever reads a failure.
    void keepScreen(const QString& file) const {
        QFile::remove(file);
        if (QFile::copy(QString::fromStdString((frames / "Xvfb_screen0").string()), file))
            qWarning("The screen at the failure is kept in %s", qPrintable(file));
    }
};

// The launcher program itself on the fixture's data root and Store.
struct Launcher {
    QProcess process;

    static QString program() { return qEnvironmentVariable("MORVEX_BUILD_DIR") + "/Morvex/morvex"; }

    void start(const StoreFixture& fixture, const VirtualDisplay& display) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [key, value] : fixture.environment)
            environment.insert(QString::fromStdString(key), QString::fromStdString(value));
        environment.insert("DISPLAY", display.name);
        environment.insert("QT_QPA_PLATFORM", "xcb");
        useOwnFolders(environment, fixture.folder.path());
        environment.insert("MORVEX_PAGE", "library");
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program(), {});
    }
    ~Launcher() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

bool searched(const StoreFixture& fixture, const std::string& text) {
    for (const TestStore::Request& request : fixture.store.requests("/api/v1/morvexes")) {
        for (const auto& [key, value] : request.queryItems) {
            if (key == "q" && value == text)
                return true;
        }
    }
    return false;
}

bool installed(const StoreFixture& fixture, const std::string& id) {
    const std::vector<InstalledApp> apps = AppLibrary(fixture.root).apps();
    return std::any_of(apps.begin(), apps.end(),
                       [&](const InstalledApp& app) { return app.manifest.id == id; });
}

bool running(const StoreFixture& fixture, const std::string& id) {
    const auto records = RunningApps(fixture.root).snapshot();
    return std::any_of(records.begin(), records.end(),
                       [&](const RunningApps::Record& record) { return record.id == id; });
}

// Does `act`, then waits up to `patienceMs` for `done`; tries again while it
// does not hold, `tries` times in all. Each step of a user is retried rather
// than timed: the program is slow to draw under the sanitizers.
bool until(const std::function<bool()>& act, const std::function<bool()>& done, int patienceMs,
           int tries = 3) {
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (!act())
            return false;
        if (QTest::qWaitFor(done, patienceMs))
            return true;
    }
    return false;
}

} // namespace

// The real program against the demo catalogue on the test Store, driven
// through its window with the mouse and the keyboard. The window is given a
// fixed size, so the places clicked below are where a user would click.
class StoreEndToEndTests : public QObject {
    Q_OBJECT

    std::unique_ptr<VirtualDisplay> display_;

private slots:
    void initTestCase() {
        if (!QFileInfo(Launcher::program()).isExecutable())
            QSKIP("the launcher program is not built");
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
            QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("Xvfb and xdotool are needed (scripts/setup installs them)");
    }

    void cleanup() {
        if (QTest::currentTestFailed() && display_)
            display_->keepScreen(QDir::current().absoluteFilePath(
                QString("StoreEndToEndTests-%1.xwd").arg(QTest::currentTestFunction())));
        display_.reset();
    }

    void searchOpenGetAndPlay() {
        StoreFixture fixture;
        fixture.fillDemo();
        const StoreSummary tidepool = fixture.summary("tidepool");
        display_ = std::make_unique<VirtualDisplay>();
        VirtualDisplay& display = *display_;
        QVERIFY2(display.start(), "Xvfb did not start");
        Launcher launcher;
        launcher.start(fixture, display);
        QVERIFY(launcher.process.waitForStarted());

        // The window, placed where the clicks below expect it.
        const auto window =
            display.tool({"search", "--sync", "--onlyvisible", "--name", "^Morvex$"}, 300000);
        QVERIFY2(window && !window->isEmpty(), "the launcher's window did not show");
        const QString id = window->section('\n', 0, 0);
        QVERIFY(display.tool({"windowmove", "--sync", id, "0", "0"}));
        QVERIFY(display.tool({"windowsize", "--sync", id, "1240", "820"}));
        QVERIFY(display.tool({"windowfocus", "--sync", id}));
        auto click = [&](int x, int y) {
            return display
                .tool({"mousemove", "--window", id, QString::number(x), QString::number(y), "click",
                       "1"})
                .has_value();
        };

        // Search: the field at the right end of the toolbar. What is typed
        // replaces what an earlier try left there.
        QVERIFY2(until(
                     [&] {
                         return click(1100, 34) && display.tool({"key", "ctrl+a"}) &&
                                display.tool({"type", "--delay", "40", "tide"});
                     },
                     [&] { return searched(fixture, "tide"); }, 15000),
                 "typing in the search field searched nothing");

        // Open the only result: its detail comes from the Store.
        const std::string detailPath = "/api/v1/morvexes/" + tidepool.repo;
        QVERIFY2(until([&] { return click(450, 177); },
                       [&] { return !fixture.store.requests(detailPath).empty(); }, 5000, 12),
                 "the search result did not open its detail");

        // Get, in the detail page's header, downloads and installs the real package.
        const std::string package = fixture.packagePath("tidepool");
        QVERIFY2(until([&] { return click(1110, 425); },
                       [&] { return !fixture.store.requests(package).empty(); }, 20000, 6),
                 "Get did not download the package");
        QTRY_VERIFY_WITH_TIMEOUT(installed(fixture, tidepool.appID), 120000);

        // The Library (Ctrl+4) shows it as its only tile; the round button on
        // its cover, which shows while the pointer is over it, plays it.
        QVERIFY2(until(
                     [&] {
                         return display.tool({"key", "ctrl+4"}) &&
                                display.tool({"mousemove", "--window", id, "380", "240"}) &&
                                display.tool({"sleep", "0.5", "mousemove", "--window", id, "408",
                                              "273", "sleep", "0.5", "click", "1"});
                     },
                     [&] { return running(fixture, tidepool.appID); }, 15000),
                 "the Library's tile did not play the app");
    }
};

QTEST_MAIN(StoreEndToEndTests)
#include "StoreEndToEndTests.moc"
