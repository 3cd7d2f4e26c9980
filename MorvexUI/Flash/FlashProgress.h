#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace morvex {

class AppModel;
class FlashModel;

// The status panel of the Flash page: what the current step is, as a
// sentence, a progress bar or an outcome, and the buttons that start, stop
// or clear a write.
class FlashProgress : public QWidget {
    Q_OBJECT

public:
    FlashProgress(AppModel& app, FlashModel& model, QWidget* parent = nullptr);

    QString statusText() const;
    // The percent shown beside the bar; empty while it cannot be told.
    QString percentText() const;
    bool isIndeterminate() const;
    QPushButton* outcomeButton() const { return outcome_; }
    QPushButton* eraseButton() const { return erase_; }
    QPushButton* updateButton() const { return update_; }
    QPushButton* ejectButton() const { return eject_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    AppModel& app_;
    FlashModel& model_;
    QLabel* icon_;
    QLabel* status_;
    QProgressBar* bar_;
    QLabel* percent_;
    QPushButton* eject_;
    QPushButton* outcome_;
    QPushButton* erase_;
    QPushButton* update_;
};

} // namespace morvex
