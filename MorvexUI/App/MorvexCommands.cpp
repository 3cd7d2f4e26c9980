/*
 * Builds the Morvex and Go menus on the window's menu bar and wires each action to the AppModel:
 * import request, settings page, update check, quit, and one Go action per page. Parented to the
 * window, the object lives as long as the window does. Actions start untitled and get their texts
 * from retranslate, which the constructor calls last and which sets every text again on each call.
 */
#include "MorvexUI/App/MorvexCommands.h"

#include "MorvexUI/App/Navigation.h"
#include "MorvexUI/App/PageTitle.h"
#include "MorvexUI/Model/AppModel.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

namespace morvex {
namespace {

// The order fixes the shortcuts: discover is Ctrl+1 and so on through logs at Ctrl+7.
constexpr std::array<Page, 7> goPages{Page::discover, Page::games, Page::apps, Page::library,
                                      Page::updates,  Page::flash, Page::logs};

QKeySequence standardOr(QKeySequence::StandardKey key, const QKeySequence& fallback) {
    // Uses the platform's first binding, or the fallback when the platform defines none.
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
    return bindings.isEmpty() ? fallback : bindings.first();
}

} // namespace

MorvexCommands::MorvexCommands(AppModel& app, QMainWindow& window) : QObject(&window), app_(app) {
    QMenuBar* bar = window.menuBar();
    // Alt+M opens the menu from the keyboard.
    appMenu_ = bar->addMenu("&Morvex");
    appMenu_->setObjectName("appMenu");

    installPackage_ = appMenu_->addAction(QString());
    installPackage_->setObjectName("installPackageCommand");
    installPackage_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(installPackage_, &QAction::triggered, this, [this] { app_.setRequestImport(true); });

    settings_ = appMenu_->addAction(QString());
    settings_->setObjectName("settingsCommand");
    // The menu role lets Qt move the action to where the platform expects preferences; quit gets
    // the same treatment below.
    settings_->setMenuRole(QAction::PreferencesRole);
    settings_->setShortcut(
        standardOr(QKeySequence::Preferences, QKeySequence(Qt::CTRL | Qt::Key_Comma)));
    connect(settings_, &QAction::triggered, this, [this] { goToPage(app_, Page::settings); });

    checkForUpdates_ = appMenu_->addAction(QString());
    checkForUpdates_->setObjectName("checkForUpdatesCommand");
    // Navigates to the updates page first, then refreshes everything.
    connect(checkForUpdates_, &QAction::triggered, this, [this] {
        goToPage(app_, Page::updates);
        app_.refreshAll();
    });

    appMenu_->addSeparator();
    quit_ = appMenu_->addAction(QString());
    quit_->setObjectName("quitCommand");
    quit_->setMenuRole(QAction::QuitRole);
    quit_->setShortcut(standardOr(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)));
    connect(quit_, &QAction::triggered, &app_, &AppModel::quitLauncher);

    goMenu_ = bar->addMenu(QString());
    goMenu_->setObjectName("goMenu");
    int digit = 1;
    for (Page page : goPages) {
        QAction* action = goMenu_->addAction(QString());
        action->setObjectName("go-" + rawValue(page));
        // digit runs from 1 to 7, so Key_0 + digit stays within Key_1 to Key_7.
        action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + digit++)));
        connect(action, &QAction::triggered, this, [this, page] { goToPage(app_, page); });
        // go_ keeps each action by page so that retranslate can retitle it.
        go_[page] = action;
    }
    // The shortcuts work with the menu bar hidden as well.
    for (QAction* action : appMenu_->actions() + goMenu_->actions())
        action->setShortcutContext(Qt::WindowShortcut);
    retranslate();
}

void MorvexCommands::retranslate() {
    // Every text is set for the language of the localizer taken now.
    const Localizer l = app_.localizer();
    installPackage_->setText(
        l.text("Install Package…", "安装软件包…", "パッケージをインストール…", "安裝軟體套件…"));
    settings_->setText(l.text("Settings…", "设置…", "設定…", "設定…"));
    checkForUpdates_->setText(
        l.text("Check for Updates…", "检查更新…", "更新を確認…", "檢查更新…"));
    quit_->setText(l.text("Quit Morvex", "退出 Morvex", "Morvex を終了", "結束 Morvex"));
    // Alt+G only where the title holds that letter; the other titles read
    // as they are, without a letter added to them.
    goMenu_->setTitle(l.text("&Go", "前往", "移動", "前往"));
    // Go entries take their texts from pageTitle, the same titles their pages show.
    for (auto& [page, action] : go_)
        action->setText(pageTitle(l, page));
}

} // namespace morvex
