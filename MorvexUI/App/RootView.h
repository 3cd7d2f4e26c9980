#pragma once

#include "MorvexUI/Base/Localizer.h"
#include "MorvexUI/Model/Page.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <vector>

class QLineEdit;
class QStackedWidget;
class QToolBar;
class QToolButton;

namespace morvex {

class AppModel;
class MorvexCommands;
class Sidebar;
class StoreModel;

// The main window: the sidebar on the left, the current page on the right
// with Store detail pages stacked over it, the Store search field, a back
// button and the shown page's own items in the toolbar, the notice alert and
// the package chooser.
class RootView : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize defaultWindowSize{1240, 820};
    static constexpr QSize minimumWindowSize{900, 600};

    explicit RootView(AppModel& app, QWidget* parent = nullptr);
    ~RootView() override;

    Sidebar* sidebar() const { return sidebar_; }
    QLineEdit* searchField() const { return search_; }
    QStackedWidget* pageStack() const { return stack_; }
    MorvexCommands* commands() const { return commands_; }
    // The page in front: a Store detail page, the search results or the section's page.
    QWidget* currentPage() const;
    // The open notice alert, if any.
    QMessageBox* noticeAlert() const { return alert_; }

signals:
    // The window was shown (the first time and after being reopened).
    void appeared();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void connectStore();
    void retranslate();
    void showRootPage();
    void syncDetailPages();
    // Puts the shown page's own actions into the toolbar, in place of the
    // ones of the page shown before.
    void showPageToolbarItems();
    void showNotice();
    void openChooser();

    AppModel& app_;
    Localizer shownLanguage_;
    Sidebar* sidebar_;
    QLineEdit* search_;
    QToolButton* back_;
    QAction* backAction_;
    QToolBar* toolbar_;
    QAction* searchAction_;
    std::vector<QPointer<QAction>> pageItems_;
    QStackedWidget* stack_;
    MorvexCommands* commands_;
    QPointer<QWidget> rootPage_;
    // What the root page shows now: the section's page or the search results.
    std::optional<Page> rootSection_;
    bool rootSearching_ = false;
    std::vector<std::pair<std::string, QPointer<QWidget>>> details_;
    QPointer<QMessageBox> alert_;
    QUuid alertNotice_;
    bool choosing_ = false;
    QPointer<StoreModel> store_;
    QMetaObject::Connection storeConnections_[2];
};

} // namespace morvex
