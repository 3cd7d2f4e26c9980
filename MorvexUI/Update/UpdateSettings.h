#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace morvex {

class AppModel;

// The launcher-update row of the Settings page: what the self-update is doing
// (with a progress bar while it downloads), when it last looked, and one
// button: "Check Now", or "Install…" while a newer release is available. It
// keeps nothing of its own and redraws whenever the update model changes.
class UpdateSettings : public QWidget {
    Q_OBJECT
public:
    explicit UpdateSettings(AppModel& app, QWidget* parent = nullptr);

    QLabel* statusLabel() const { return status_; }
    QLabel* checkedLabel() const { return checked_; }
    // Why the release found cannot be installed by this copy; hidden otherwise.
    QLabel* reasonLabel() const { return reason_; }
    QProgressBar* progressBar() const { return progress_; }
    QPushButton* button() const { return button_; }

private:
    void redraw();

    AppModel& app_;
    QLabel* status_;
    QProgressBar* progress_;
    QLabel* reason_;
    QLabel* checked_;
    QPushButton* button_;
};

} // namespace morvex
