#pragma once

#include "MorvexCore/Shared/DataRoot.h"

#include <QObject>
#include <QStringList>
#include <memory>

namespace morvex {

class AppModel;
class MorvexStatusItem;
class RootView;
class SingleInstance;

// The running launcher: one AppModel for the data root, one main window,
// the tray item and the hand-off point for later starts. The window is shown
// by show(); each time it appears the tray item is made and the disk watching
// started (both once per run) and the appearance applied.
class MorvexScene : public QObject {
    Q_OBJECT
public:
    explicit MorvexScene(DataRoot::Environment environment = DataRoot::processEnvironment(),
                         QObject* parent = nullptr);
    ~MorvexScene() override;

    AppModel& model() const { return *model_; }
    RootView& window() const { return *window_; }
    MorvexStatusItem* statusItem() const { return statusItem_.get(); }

    // Shows the main window, or brings it back and to the front.
    void showWindow();
    // Files handed to the launcher by the desktop or a later start: a path
    // whose name ends in exactly ".mvx" is installed; anything else is ignored.
    void open(const QStringList& files);
    // Starts answering later starts of the launcher.
    void listen(SingleInstance& instance);
    // For an end of the program that did not take the Quit road: takes it
    // now (no update installs) and waits until a card write under way has ended.
    void stopCardWrite();

private:
    void appeared();

    std::unique_ptr<AppModel> model_;
    std::unique_ptr<RootView> window_;
    std::unique_ptr<MorvexStatusItem> statusItem_;
};

} // namespace morvex
