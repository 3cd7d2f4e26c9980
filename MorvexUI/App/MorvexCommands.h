#pragma once

#include "MorvexUI/Model/Page.h"

#include <QObject>
#include <map>

class QAction;
class QMainWindow;
class QMenu;

namespace morvex {

class AppModel;

// The launcher's own menu entries on the main window: Install Package…,
// Settings…, Check for Updates… and Quit, and a Go menu with one entry per
// page, each with its shortcut. Titles follow the UI language.
class MorvexCommands : public QObject {
    Q_OBJECT
public:
    MorvexCommands(AppModel& app, QMainWindow& window);

    QAction* settings() const { return settings_; }
    QAction* checkForUpdates() const { return checkForUpdates_; }
    QAction* installPackage() const { return installPackage_; }
    QAction* quit() const { return quit_; }
    QAction* go(Page page) const { return go_.at(page); }
    QMenu* goMenu() const { return goMenu_; }

    void retranslate();

private:
    AppModel& app_;
    QMenu* appMenu_;
    QMenu* goMenu_;
    QAction* installPackage_;
    QAction* settings_;
    QAction* checkForUpdates_;
    QAction* quit_;
    std::map<Page, QAction*> go_;
};

} // namespace morvex
