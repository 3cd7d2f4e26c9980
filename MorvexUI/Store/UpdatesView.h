#pragma once

#include <QWidget>

class QAction;
class QVBoxLayout;

namespace morvex {

class AppModel;

// The Updates page: every installed game or app the Store offers a newer
// version of, each with its Update button, and Update All to update them one
// after another. Checks the Store when shown; "Check for Updates" among the
// page's actions checks everything again.
class UpdatesView : public QWidget {
    Q_OBJECT

public:
    explicit UpdatesView(AppModel& model, QWidget* parent = nullptr);

    QAction* checkAction() const { return check_; }
    bool checking() const { return checking_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild();
    void setChecking(bool checking);
    // Updates the apps one at a time, in order; a failure goes on to the next.
    void updateInTurn(std::vector<std::string> ids);

    AppModel& model_;
    QAction* check_;
    bool checking_ = false;
    bool pending_ = false;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
};

} // namespace morvex
