#pragma once

#include <QWidget>

class QAction;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace morvex {

class AppModel;
class PageScroll;
class UpdateSettings;

// The Updates page: the launcher's own update section beside its icon, the
// latest Morvex OS release with a way to the Flash page, and every installed
// game or app the Store offers a newer version of, each with its Update
// button, and Update All to update them one after another. Checks the Store
// when shown; "Check for Updates" among the page's actions checks everything
// again.
class UpdatesView : public QWidget {
    Q_OBJECT

public:
    explicit UpdatesView(AppModel& model, QWidget* parent = nullptr);

    QAction* checkAction() const { return check_; }
    bool checking() const { return checking_; }
    UpdateSettings* launcherSection() const { return launcher_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void watchFlashModel();
    void retranslate();
    void refreshOSCard();
    // The card symbol in the text colour of the current palette.
    void drawOSSymbol();
    void refreshCheckAction();
    void openFlash();
    void scheduleRebuild();
    // Rebuilds the games-and-apps section; the cards above it stay.
    void rebuild();
    void setChecking(bool checking);
    // Updates the apps one at a time, in order; a failure goes on to the next.
    void updateInTurn(std::vector<std::string> ids);

    AppModel& model_;
    QAction* check_;
    bool checking_ = false;
    bool pending_ = false;
    PageScroll* page_;
    UpdateSettings* launcher_;
    QLabel* osSymbol_;
    QLabel* osTitle_;
    QLabel* osRelease_;
    QLabel* osStatus_;
    QPushButton* openFlash_;
    QVBoxLayout* column_;
    QWidget* section_ = nullptr;
};

} // namespace morvex
