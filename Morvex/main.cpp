#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/DataRootLock.h"
#include "MorvexUI/App/MorvexScene.h"
#include "MorvexUI/App/SingleInstance.h"
#include "MorvexUI/Base/Worker.h"
#include "MorvexUI/Model/AppModel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#ifdef MORVEX_TEST_RELEASE_KEY
#include "MorvexCore/Flash/OSReleaseFeed.h"
#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Update/UpdateModel.h"
#endif

using namespace morvex;

#ifdef MORVEX_TEST_RELEASE_KEY
// Only in the test build of the program, which is never packaged for users:
// it trusts the tests' own release key and takes every offered update as if
// the user had pressed "Install and Relaunch".
static void trustTheTestKey(UpdateModel& updates) {
    UpdateModel::Services services = updates.services();
    if (services.feed)
        services.feed = std::make_shared<const UpdateFeed>(
            services.feed->url(), services.feed->releases(), MORVEX_TEST_RELEASE_KEY);
    services.requirement =
        UpdateInstaller::requirementFor(TrustedKeys::bundleIdentifier, MORVEX_TEST_RELEASE_KEY);
    updates.setServices(std::move(services));
    QObject::connect(
        &updates, &UpdateModel::promptChanged, &updates,
        [&updates] {
            if (updates.prompt())
                updates.downloadAndInstall(*updates.prompt());
        },
        Qt::QueuedConnection);
}

// Also only in the test build: the OS release feed is the one named by
// MORVEX_TEST_OS_FEED, signed with the same test key, and the card named by
// MORVEX_TEST_CARD is asked to be written as soon as it is listed, as if the
// user had chosen it and pressed "Erase and Write…" (the confirmation that
// follows is never answered).
static void writeTheTestCard(FlashModel& flash) {
    const std::string feed = qEnvironmentVariable("MORVEX_TEST_OS_FEED").toStdString();
    if (!feed.empty()) {
        FlashModel::Services services = flash.services();
        services.latestRelease = [feed](std::stop_token stop) {
            return OSReleaseFeed(feed, MORVEX_TEST_RELEASE_KEY).latest(stop);
        };
        flash.setServices(std::move(services));
    }
    const std::string card = qEnvironmentVariable("MORVEX_TEST_CARD").toStdString();
    if (card.empty())
        return;
    auto asked = std::make_shared<bool>(false);
    QObject::connect(&flash, &FlashModel::disksChanged, &flash, [&flash, card, asked] {
        for (const DiskInfo& disk : flash.listedDisks()) {
            if (disk.bsdName == card && !*asked) {
                *asked = true;
                flash.setSelection(card);
                flash.requestWrite(false);
            }
        }
    });
}
#endif

namespace {

// The end of the session (SIGTERM, SIGHUP) and Ctrl+C take the Quit road, so
// a card write is stopped cleanly first. The handler only writes a byte; the
// event loop does the rest.
int signalPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void quitOnSignals(AppModel& model) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &model);
    QObject::connect(notifier, &QSocketNotifier::activated, &model, [&model] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        model.quitLauncher();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

// Another launcher has just taken the data root and will listen in a
// moment: hand it the files once it does.
bool handOffWhenListening(SingleInstance& instance, const QStringList& files) {
    const QDeadlineTimer deadline(10'000);
    while (!deadline.hasExpired()) {
        if (instance.handOff(files))
            return true;
        QThread::msleep(100);
    }
    return false;
}

void showStartFailure(const QString& message) {
    std::fprintf(stderr, "morvex: %s\n", qPrintable(message));
    const QString platform = QGuiApplication::platformName();
    if (platform != "offscreen" && platform != "minimal")
        QMessageBox::critical(nullptr, "Morvex", message);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("morvex");
    QApplication::setApplicationDisplayName("Morvex");
    QApplication::setDesktopFileName("io.morvex.launcher");
    QApplication::setQuitOnLastWindowClosed(false);

    // Package files given by the desktop, as absolute paths.
    QStringList files;
    bool quit = false;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument == "--quit")
            quit = true;
        else
            files << QFileInfo(argument).absoluteFilePath();
    }

    const DataRoot::Environment environment = DataRoot::processEnvironment();
    const QString root = QString::fromStdString(DataRoot(environment).url().string());
    SingleInstance instance(root);
    if (quit)
        return instance.handOff({}, SingleInstance::Request::quit) ? 0 : 1;
    // A launcher runs already for this data root: it takes the files and
    // comes to the front. This comes before the model, which would find the
    // data root taken.
    if (instance.handOff(files))
        return 0;

    std::unique_ptr<MorvexScene> scene;
    try {
        scene = std::make_unique<MorvexScene>(environment);
    } catch (const DataRootInUse& error) {
        if (handOffWhenListening(instance, files))
            return 0;
        showStartFailure(QString::fromUtf8(error.what()));
        return 1;
    }
    // Only the holder of the data root answers later starts, so two starts
    // at the same moment never take the hand-off socket from each other.
#ifdef MORVEX_TEST_RELEASE_KEY
    trustTheTestKey(*scene->model().updateModel());
    writeTheTestCard(scene->model().flashModel());
#endif
    // The Quit road is in place before the socket answers: a session that
    // ends as soon as it can reach the launcher still quits it cleanly.
    quitOnSignals(scene->model());
    instance.listen();
    scene->listen(instance);
    // However the program ends, long work (an image download or unpack, a
    // Store download, a check) stops at once: the end of the program waits
    // for every piece of it.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { Worker::stopAll(); });
    scene->showWindow();
    scene->open(files);
    const int status = app.exec();
    // Ended some other way than Quit (the session manager): the card write
    // still stops cleanly.
    scene->stopCardWrite();
    return status;
}
