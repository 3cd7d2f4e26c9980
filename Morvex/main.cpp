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
#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Flash/OSReleaseFeed.h"
#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Update/UpdateModel.h"

#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <thread>
#endif

using namespace morvex;

#ifdef MORVEX_TEST_RELEASE_KEY
// Only in the test build of the program, which is never packaged for users:
// it trusts the tests' own release key and takes every offered update as if
// the user had pressed "Install and Relaunch"; with MORVEX_TEST_IMAGE (below)
// only once the test card is being written.
static void trustTheTestKey(UpdateModel& updates, FlashModel& flash) {
    UpdateModel::Services services = updates.services();
    if (services.feed)
        services.feed = std::make_shared<const UpdateFeed>(
            services.feed->url(), services.feed->releases(), MORVEX_TEST_RELEASE_KEY);
    services.requirement =
        UpdateInstaller::requirementFor(TrustedKeys::bundleIdentifier, MORVEX_TEST_RELEASE_KEY);
    updates.setServices(std::move(services));
    const bool whileWriting = !qEnvironmentVariable("MORVEX_TEST_IMAGE").isEmpty();
    auto take = [&updates, &flash, whileWriting] {
        if (updates.prompt() && (!whileWriting || flash.isWriting()))
            updates.downloadAndInstall(*updates.prompt());
    };
    QObject::connect(&updates, &UpdateModel::promptChanged, &updates, take, Qt::QueuedConnection);
    QObject::connect(&flash, &FlashModel::stepChanged, &updates, take, Qt::QueuedConnection);
    // Tests see from this line that a staged update waits for a card write.
    QObject::connect(&updates, &UpdateModel::stateChanged, &updates, [&updates] {
        if (updates.state().kind == UpdateModel::State::Kind::waitingForFlash)
            std::fprintf(stderr, "morvex-test: the update waits for the card write\n");
    });
}

// Also only in the test build, with MORVEX_TEST_IMAGE: the test card is
// written with that image file, confirmed at once, its device opened directly
// (the test runs as root). The write, once begun, holds before its first byte
// until the launcher stops it, so a test can quit while a card is written.
static void holdTheTestWrite(FlashModel& flash, const std::string& image) {
    flash.setSource(FlashModel::Source::localFile(image));
    QObject::connect(
        &flash, &FlashModel::confirmingChanged, &flash,
        [&flash] {
            if (flash.confirming())
                flash.writeConfirmed(flash.confirming()->identity(), false);
        },
        Qt::QueuedConnection);
    struct Held {
        std::mutex lock;
        std::shared_ptr<CardWriter> writer;
    };
    auto held = std::make_shared<Held>();
    QObject::connect(&flash, &FlashModel::writerChanged, &flash, [&flash, held] {
        const std::lock_guard guard(held->lock);
        held->writer = flash.writer();
    });
    FlashModel::Services services = flash.services();
    services.openDevice = [](const std::string& path, int flags) {
        const int fd = ::open(path.c_str(), flags | O_EXCL | O_CLOEXEC);
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), "open " + path);
        return fd;
    };
    services.cardIO.write = [held, write = services.cardIO.write](int fd, const void* buffer,
                                                                  std::size_t count,
                                                                  std::uint64_t offset) {
        for (;;) {
            std::shared_ptr<CardWriter> writer;
            {
                const std::lock_guard guard(held->lock);
                writer = held->writer;
            }
            try {
                if (writer)
                    writer->checkCancelled();
            } catch (const FlashError&) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return write(fd, buffer, count, offset);
    };
    flash.setServices(std::move(services));
}

// Also only in the test build: the OS release feed is the one named by
// MORVEX_TEST_OS_FEED, signed with the same test key, and the card named by
// MORVEX_TEST_CARD is asked to be written as soon as it is listed, as if the
// user had chosen it and pressed "Erase and Write…" (the confirmation that
// follows is answered only with MORVEX_TEST_IMAGE).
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
    const std::string image = qEnvironmentVariable("MORVEX_TEST_IMAGE").toStdString();
    if (!image.empty())
        holdTheTestWrite(flash, image);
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
    trustTheTestKey(*scene->model().updateModel(), scene->model().flashModel());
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
