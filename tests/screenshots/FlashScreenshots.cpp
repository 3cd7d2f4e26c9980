/*
 * Takes pictures of the Flash page in thirteen states of a card write without touching real disks.
 * Parts builds a second FlashModel over a FakeDiskMonitor, with services that answer a fixed
 * release and refuse to open any device, and waits for its release check. show() puts a FlashView
 * of that model on the page stack. save() then runs the states in order, each set up from the
 * state before, grabs the window (or the screen around it while a confirmation dialog is open),
 * and resets the model at the end.
 */
#include "tests/screenshots/FlashScreenshots.h"

#include "MorvexCore/Flash/FlashError.h"
#include "MorvexUI/App/Navigation.h"
#include "MorvexUI/App/RootView.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Flash/FlashView.h"
#include "MorvexUI/Flash/WriteConfirmationDialog.h"
#include "MorvexUI/Model/AppModel.h"
#include "tests/support/FakeDiskMonitor.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStackedWidget>
#include <functional>
#include <utility>
#include <vector>

namespace morvex::test {

namespace {

constexpr std::uint64_t gigabytes = 1'000'000'000;

// Builds a removable, ejectable, external, writable Secure Digital card whose volumes are numbered
// after its name: "sdb" with {"MORVEXBOOT", "ROMS"} gets sdb1 and sdb2, both vfat. `appeared`
// becomes its appearance time, 1 to 3 here.
DiskInfo sampleCard(const std::string& name, std::uint64_t size, const char* vendor,
                    const char* model, std::vector<const char*> volumes, double appeared) {
    DiskInfo disk;
    disk.bsdName = name;
    disk.vendor = vendor;
    disk.model = model;
    disk.mediaName = std::string(vendor) + " " + model;
    disk.size = size;
    disk.isRemovable = true;
    disk.isEjectable = true;
    disk.isInternal = false;
    disk.isWritable = true;
    disk.protocolName = "Secure Digital";
    disk.appearanceTime = appeared;
    int n = 1;
    for (const char* volume : volumes)
        disk.volumes.push_back({name + std::to_string(n++), volume, "vfat", std::nullopt});
    return disk;
}

// The card of the pictures, a locked one and a large USB disk.
const DiskInfo card =
    sampleCard("sdb", 31'914'983'424, "SanDisk", "Ultra", {"MORVEXBOOT", "ROMS"}, 1);
// The same as a sample card but not writable, so the page has a card it cannot write to.
const DiskInfo locked = [] {
    DiskInfo disk = sampleCard("sdc", 15'931'539'456, "Generic", "SD Reader", {"BOOT"}, 2);
    disk.isWritable = false;
    return disk;
}();
// Reported over USB and about 512 GB; this is the disk chosen for the confirm-large picture.
const DiskInfo large = [] {
    DiskInfo disk = sampleCard("sdd", 512'110'190'592, "Samsung", "T7", {"Backup"}, 3);
    disk.protocolName = "USB";
    return disk;
}();

} // namespace

// `app` and `window` must outlive it. `model` owns the fake monitor and `monitor` points into it;
// `view` is created on the first show() and handed to the page stack.
struct FlashScreenshots::Parts {
    AppModel& app;
    RootView& window;
    std::function<void(int)> settle;
    FakeDiskMonitor* monitor = nullptr;
    std::unique_ptr<FlashModel> model;
    FlashView* view = nullptr;

    // Nothing but the latest release is ever asked for, and that from here.
    static FlashModel::Services services() {
        FlashModel::Services services;
        // No disk counts as a system disk, so each sample card can be selected.
        services.systemDisks = [](const std::vector<std::filesystem::path>&) {
            return ProtectedDisks{};
        };
        services.latestRelease = [](std::stop_token) {
            return OSImageRelease{"v1.4.0", "http://127.0.0.1/os/r36s.img.gz", std::string(64, 'c'),
                                  1'288'490'189};
        };
        // Opening a device always throws, so no state can start a real write.
        services.openDevice = [](const std::string&, int) -> int {
            throw FlashError::authorization("not in the pictures");
        };
        services.isSameDevice = [](int, const std::string&) { return false; };
        return services;
    }

    // Blocks until the release check calls back, running the event loop in 20 ms slices. There is
    // no time limit on this wait.
    Parts(AppModel& app, RootView& window, std::function<void(int)> settle)
        : app(app), window(window), settle(std::move(settle)) {
        auto fake = std::make_unique<FakeDiskMonitor>();
        monitor = fake.get();
        model = std::make_unique<FlashModel>(app, std::move(fake), services());
        model->start();
        bool checked = false;
        model->checkRelease([&] { checked = true; });
        while (!checked)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // Moves the app to its own Flash page first, then creates this view once and makes it the
    // current page; later calls reuse the same view.
    void show() {
        goToPage(app, Page::flash);
        settle(100);
        if (!view) {
            view = new FlashView(app, *model);
            window.pageStack()->addWidget(view);
        }
        window.pageStack()->setCurrentWidget(view);
    }

    // Clears the source, confirmation and step, removes every card the fake monitor holds, then
    // clears the selection, so the next picture starts from an idle page with no cards.
    void reset() {
        model->setSource(FlashModel::Source::latest());
        model->setConfirming(std::nullopt);
        model->setStep(FlashModel::Step::idle());
        for (const DiskInfo& disk : monitor->disks())
            monitor->vanish(disk.bsdName);
        model->setSelection(std::nullopt);
    }

    // The three cards appear and the model gets 50 ms to see them. The first card is then selected
    // and an image is marked prepared, so a write can be requested.
    void insertCards() {
        monitor->appear(card);
        monitor->appear(locked);
        monitor->appear(large);
        settle(50);
        model->setSelection(card.bsdName);
        model->setPrepared(PreparedImage{"/nonexistent/r36s.img", 3'965'190'144,
                                         std::string(64, 'c'), true, std::string("v1.4.0")});
    }

    QString failure(const FlashError& error) const {
        return app.errorText(std::make_exception_ptr(error));
    }
};

FlashScreenshots::FlashScreenshots(AppModel& app, RootView& window, std::function<void(int)> settle)
    : parts_(std::make_unique<Parts>(app, window, std::move(settle))) {}

FlashScreenshots::~FlashScreenshots() = default;

int FlashScreenshots::save(const QString& folder, const QString& prefix) {
    using Step = FlashModel::Step;
    Parts& p = *parts_;
    FlashModel& model = *p.model;
    const QString name = QString::fromStdString(card.displayName());
    // Makes a set-up that only changes the step; `value` is copied into it.
    auto step = [&model](Step value) { return [&model, value] { model.setStep(value); }; };
    // Each state is set up from the one before it.
    const std::vector<std::pair<const char*, std::function<void()>>> states = {
        {"idle", [&p] { p.reset(); }},
        {"card", [&p] { p.insertCards(); }},
        {"confirm", [&model] { model.requestWrite(false); }},
        {"confirm-large",
         [&model] {
             // The large disk is selected before the write is requested again, so the dialog is
             // about it rather than the card.
             model.setSelection(large.bsdName);
             model.requestWrite(false);
         }},
        {"preparing",
         [&model] {
             // Back to the sample card, which the later done and not-ejected steps name.
             model.setSelection(card.bsdName);
             model.setStep(Step::preparing(PreparePhase::downloading, 0.37));
         }},
        {"authorizing", step(Step::authorizing())},
        {"writing", step(Step::writing(0.42))},
        {"verifying", step(Step::verifying(0.73))},
        {"done", step(Step::done(name, false))},
        {"done-kept", step(Step::done(name, true))},
        {"not-ejected", step(Step::doneNotEjected(name, card.identity(), false))},
        {"failed",
         step(Step::failed(p.failure(FlashError::verify(
             "The card returned different data at byte 1048576; the card may be failing"))))},
        {"local-file",
         [&model] {
             // Leaves the failed step and switches the source to a local file with its own
             // prepared image of 2'147'483'648 bytes and no release version.
             model.setStep(Step::idle());
             model.setSource(FlashModel::Source::localFile("/home/me/Downloads/other-os.img"));
             model.setPrepared(PreparedImage{"/home/me/Downloads/other-os.img", 2'147'483'648,
                                             std::string(64, 'd'), false, std::nullopt});
         }},
    };

    p.show();
    int saved = 0;
    for (const auto& [state, setUp] : states) {
        setUp();
        // Each picture is of this view, whatever page the set-up left current.
        p.window.pageStack()->setCurrentWidget(p.view);
        p.settle(300);
        // With the prefix "en-light-minimum", the idle state goes to
        // <folder>/en-light-minimum-flash-idle.png.
        const QString file = QString("%1/%2-flash-%3.png").arg(folder, prefix, state);
        // The confirmation is a dialog of its own: the picture is the screen
        // around the window, so that both show.
        QPixmap picture;
        if (p.view->confirmation()) {
            const QRect frame = p.window.frameGeometry();
            picture = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(),
                                                                   frame.width(), frame.height());
        } else {
            picture = p.window.grab();
        }
        if (picture.save(file))
            ++saved;
        // Closed after every picture, so only the two confirm states show the dialog.
        model.setConfirming(std::nullopt);
    }
    // Leaves the model idle with no cards, for the next call and the other pictures.
    p.reset();
    return saved;
}

} // namespace morvex::test
