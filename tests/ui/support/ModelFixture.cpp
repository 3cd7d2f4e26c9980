/*
 * Builds the test harness that runs the UI models against the real core on a fresh data root with
 * every network address aimed at closed local ports. The constructor fills `environment` once;
 * `makeModel` hands it and `root` to an `AppModel` and attaches the flash model that
 * `makeFlashModel` builds. That flash model's release lambda reads `osFeed` and `osRelease` at
 * call time and counts calls in `osReleaseChecks`. Apps are written with `writeApp` and installed
 * through the core; the destructor kills what they started. The free helpers pump the Qt event
 * loop until a condition holds or a limit passes.
 */
#include "tests/ui/support/ModelFixture.h"

#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Library/RunningApps.h"
#include "tests/support/FakeDiskMonitor.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/TestStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <csignal>
#include <cstdlib>

namespace morvex::test {

ModelFixture::ModelFixture() {
    // The published feeds are https: their requests, and those of whatever the
    // models start, go to a closed local port, so no test leaves this machine.
    static const bool offline = [] {
        // The static initialiser runs once per process, so these proxy variables stay set for
        // every later fixture too. Both spellings are set so either lookup finds the proxy.
        const std::string proxy = "http://127.0.0.1:" + std::to_string(closedLoopbackPort());
        ::setenv("https_proxy", proxy.c_str(), 1);
        ::setenv("HTTPS_PROXY", proxy.c_str(), 1);
        return true;
    }();
    (void)offline;
    // Edits below go only to this member, which the models are given; the process environment
    // itself changes only through the proxy above.
    environment = DataRoot::processEnvironment();
    environment["MORVEX_PREFIX"] = root.url().string();
    // No test reaches a Store it did not start: the default is a local port
    // where nothing listens.
    environment["MORVEX_STORE_API"] =
        "http://localhost:" + std::to_string(closedLoopbackPort()) + "/api";
    // Dropped so that a value inherited from the shell running the tests cannot reach the model.
    environment.erase("MORVEX_PAGE");
    // The launcher's own update checks never leave this machine.
    environment["MORVEX_UPDATE_FEED"] =
        "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/latest.json";
}

ModelFixture::~ModelFixture() {
    // Runs before the members `folder` and `root` are destroyed, so started apps are gone before
    // their data root is.
    killRunningApps();
}

std::unique_ptr<AppModel> ModelFixture::makeModel() {
    auto model = std::make_unique<AppModel>(root, Platform::current(), environment);
    // The flash model needs the finished `AppModel`, so it is attached after construction rather
    // than passed in.
    model->setFlashModel(makeFlashModel(*model));
    return model;
}

std::unique_ptr<FlashModel> ModelFixture::makeFlashModel(AppModel& model) {
    FlashModel::Services services;
    services.systemDisks = [](const std::vector<std::filesystem::path>&) {
        return ProtectedDisks{};
    };
    // The count goes up before either source is asked, so a call that throws is counted as well.
    // `osFeed` wins when set; otherwise `osRelease` answers, and an empty one throws a release
    // error.
    services.latestRelease = [this](std::stop_token stop) -> OSImageRelease {
        ++osReleaseChecks;
        if (osFeed)
            return osFeed(stop);
        if (!osRelease)
            throw FlashError::release("no release in this test");
        return *osRelease;
    };
    // Any attempt to open a device fails with an authorization error, and no device ever matches a
    // path.
    services.openDevice = [](const std::string&, int) -> int {
        throw FlashError::authorization("no disks in this test");
    };
    services.isSameDevice = [](int, const std::string&) { return false; };
    // The image cache and the snapshots sit under the temporary folder, so nothing outlives the
    // fixture.
    services.imageCache = folder / "os-images";
    services.snapshotFolder = folder / "snapshots";
    return std::make_unique<FlashModel>(model, std::make_unique<FakeDiskMonitor>(), services);
}

std::filesystem::path ModelFixture::writeApp(const std::string& id, const std::string& name,
                                             const std::string& version, const std::string& body) {
    PackageBuilder builder(id);
    builder.manifest["name"] = name;
    builder.manifest["version"] = version;
    builder.file("bin/game", PackageBuilder::script(body), 0755);
    // The counter is bumped first, which gives `package-1.mvx`, `package-2.mvx` and so on, so
    // writing the same id twice never overwrites an earlier package.
    return builder.write(folder / ("package-" + std::to_string(++packages_) + ".mvx"));
}

InstalledApp ModelFixture::installDirectly(const std::filesystem::path& package) {
    AppLibrary library(root);
    // The callback answers false to whatever string it is asked with.
    return library.install(package, std::nullopt, [](const std::string&) { return false; });
}

void ModelFixture::killRunningApps() {
    RunningApps running(root);
    for (const RunningApps::Record& record : running.snapshot())
        ::kill(-record.pid, SIGKILL);
    // Waits up to five seconds for the registry to empty; the result is ignored.
    waitFor([&] { return running.snapshot().empty(); }, std::chrono::seconds(5));
}

// The condition is checked before any event is processed, so one that already holds returns true
// at once. Each round handles events for up to 10 ms and sleeps 2 ms. False comes back only once
// the elapsed time exceeds the limit; with the 20 s default, that is the first check after 20 000
// ms.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Adds exactly four rows, each pairing a language value with the matching field of `title`.
void addLanguageRows(const LocalizedText& title) {
    using Language = ProfileSettings::Language;
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("title");
    QTest::newRow("english") << Language::english << title.en;
    QTest::newRow("japanese") << Language::japanese << title.ja;
    QTest::newRow("chinese") << Language::chinese << title.zhHans;
    QTest::newRow("traditional") << Language::traditionalChinese << title.zhHant;
}

bool waitIdle(AppModel& model, std::chrono::milliseconds limit) {
    // Idle means the model reports zero pending work items.
    return waitFor([&] { return model.pendingWork() == 0; }, limit);
}

} // namespace morvex::test
