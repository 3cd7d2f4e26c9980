#pragma once

#include <QObject>
#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace morvex {

class AppModel;

// The launcher's icon in the system tray while it runs. Its menu brings the
// main window back (closing the window does not end the launcher) and quits.
class MorvexStatusItem : public QObject {
    Q_OBJECT
public:
    MorvexStatusItem(AppModel& app, std::function<void()> showWindow, QObject* parent = nullptr);
    ~MorvexStatusItem() override;

    // How many status items exist in the process (there is only ever one).
    static int count();

    QSystemTrayIcon* tray() const { return tray_; }
    QMenu* menu() const { return menu_.get(); }
    QAction* openItem() const { return open_; }
    QAction* quitItem() const { return quit_; }

    // Retitles the items in the current language; runs before the menu opens.
    void menuNeedsUpdate();
    void open();

private:
    AppModel& app_;
    std::function<void()> showWindow_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray_;
    QAction* open_;
    QAction* quit_;
};

} // namespace morvex
