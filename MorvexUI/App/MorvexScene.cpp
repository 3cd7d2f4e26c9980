/*
 * Builds and owns the running launcher: the app model over a data root, then the main window over
 * that model, with the model's readyToQuit wired to application quit. The quit is queued, so it
 * runs from the event loop after the emitting call has returned. When the window reports it
 * appeared, the tray item is made once per run, and the appearance, update timer and flash
 * watching are started. Files from the desktop or a later start go through open, and stopCardWrite
 * blocks until a card write under way has ended.
 */
#include "MorvexUI/App/MorvexScene.h"

#include "MorvexCore/Library/Platform.h"
#include "MorvexUI/App/Accessibility.h"
#include "MorvexUI/App/MorvexCommands.h"
#include "MorvexUI/App/MorvexStatusItem.h"
#include "MorvexUI/App/RootView.h"
#include "MorvexUI/App/SingleInstance.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Update/UpdateModel.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>

namespace morvex {

MorvexScene::MorvexScene(DataRoot::Environment environment, QObject* parent) : QObject(parent) {
    installAccessibility();
    // The root is built from the environment before the environment is moved into the model.
    DataRoot root(environment);
    model_ =
        std::make_unique<AppModel>(std::move(root), Platform::current(), std::move(environment));
    window_ = std::make_unique<RootView>(*model_);
    connect(window_.get(), &RootView::appeared, this, &MorvexScene::appeared);
    connect(model_.get(), &AppModel::readyToQuit, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);
}

// The tray item and the window both hold a reference to the model, so they are destroyed first and
// the model last.
MorvexScene::~MorvexScene() {
    statusItem_.reset();
    window_.reset();
    model_.reset();
}

void MorvexScene::showWindow() {
    // A minimized window has to be restored with showNormal, because show alone would leave it
    // minimized.
    if (window_->isMinimized())
        window_->showNormal();
    else
        window_->show();
    window_->raise();
    window_->activateWindow();
}

void MorvexScene::open(const QStringList& files) {
    // For example, "a.mvx" is installed, while "a.MVX" and "a.mvx.zip" are skipped, since the
    // suffix is taken after the last dot.
    for (const QString& file : files) {
        // The package rule is the name's suffix, exactly and case-sensitively.
        if (QFileInfo(file).suffix() != "mvx")
            continue;
        model_->installFromFile(QFileInfo(file).absoluteFilePath().toStdString());
    }
}

void MorvexScene::listen(SingleInstance& instance) {
    connect(&instance, &SingleInstance::activated, this, [this](const QStringList& files) {
        // The window comes forward before any handed-over file starts installing.
        showWindow();
        open(files);
    });
    // A quit request from a later start triggers the window's Quit action, so it takes the same
    // path as the menu.
    connect(&instance, &SingleInstance::quitRequested, this,
            [this] { window_->commands()->quit()->trigger(); });
}

void MorvexScene::stopCardWrite() {
    // Ended another way, the program still ends as Quit ends it.
    model_->quitLauncher();
    bool ended = false;
    // ended lives on this stack frame, so the loop below must not return before the callback has
    // set it.
    model_->flashModel().stopWriteThen([&ended] { ended = true; });
    // This waits for events instead of spinning, so the callback can arrive from a queued event or
    // a signal.
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void MorvexScene::appeared() {
    // appeared fires on every show, but the tray item is only made the first time.
    if (!statusItem_)
        statusItem_ = std::make_unique<MorvexStatusItem>(*model_, [this] { showWindow(); });
    model_->applyAppearance();
    model_->updateModel()->startTimer();
    model_->flashModel().start();
}

} // namespace morvex
