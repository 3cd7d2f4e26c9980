/*
 * Puts a tray icon with a two-item menu, Open and Quit. Open, a click or a double-click on the
 * icon all call the showWindow callback passed to the constructor, and Quit calls the model's
 * quitLauncher. The item titles are taken from the model's language each time the menu is about to
 * show. A counter local to this file tracks how many items are alive.
 */
#include "MorvexUI/App/MorvexStatusItem.h"

#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Model/AppModel.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace morvex {
namespace {

// Raised in the constructor and lowered in the destructor; count() reads it.
int items = 0;

} // namespace

MorvexStatusItem::MorvexStatusItem(AppModel& app, std::function<void()> showWindow, QObject* parent)
    : QObject(parent), app_(app), showWindow_(std::move(showWindow)),
      menu_(std::make_unique<QMenu>()) {
    ++items;
    menu_->setObjectName("statusMenu");
    // Made with no text; menuNeedsUpdate gives it a title.
    open_ = menu_->addAction(QString());
    open_->setObjectName("statusOpen");
    menu_->addSeparator();
    quit_ = menu_->addAction(QString());
    quit_->setObjectName("statusQuit");
    connect(open_, &QAction::triggered, this, &MorvexStatusItem::open);
    connect(quit_, &QAction::triggered, &app_, &AppModel::quitLauncher);
    connect(menu_.get(), &QMenu::aboutToShow, this, &MorvexStatusItem::menuNeedsUpdate);
    // Titles are set now too, so the items have text even before the menu is first opened.
    menuNeedsUpdate();

    // Parented to this object, so the icon is deleted along with the item.
    tray_ = new QSystemTrayIcon(this);
    // Drawn in the palette's text colour, so it suits light and dark panels.
    tray_->setIcon(symbolIcon("morvex"));
    tray_->setToolTip("Morvex");
    // The menu stays owned by menu_, not by the tray icon.
    tray_->setContextMenu(menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                // Other activations, such as the context click, do not open the window; the
                // context click shows the menu instead.
                if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
                    open();
            });
    tray_->show();
}

MorvexStatusItem::~MorvexStatusItem() {
    --items;
}

int MorvexStatusItem::count() {
    return items;
}

void MorvexStatusItem::menuNeedsUpdate() {
    open_->setText(app_.text({"Open Morvex", "打开 Morvex", "Morvex を開く", "開啟 Morvex"}));
    quit_->setText(app_.text({"Quit Morvex", "退出 Morvex", "Morvex を終了", "結束 Morvex"}));
}

void MorvexStatusItem::open() {
    showWindow_();
}

} // namespace morvex
