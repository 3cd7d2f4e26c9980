#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace morvex {

class AppModel;

// The launcher log as the user reads, copies and sends it with a problem
// report. The text follows the log while the page is open.
class LogsView : public QWidget {
    Q_OBJECT
public:
    // Where a new issue of the project is filed.
    static constexpr const char* issueAddress = "https://github.com/morvex/launcher/issues/new";

    explicit LogsView(AppModel& app, QWidget* parent = nullptr);

    QPushButton* copyButton() const { return copy_; }
    QPushButton* issueLink() const { return issue_; }
    QLabel* copiedLabel() const { return copied_; }
    QPlainTextEdit* logText() const { return text_; }
    bool copied() const { return copiedState_; }

    // Puts the whole log text on the clipboard; "Logs copied" shows when it took it.
    void copyLogs();

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void showLog();
    void applyColours();

    AppModel& app_;
    QLabel* title_;
    QLabel* note_;
    QPushButton* copy_;
    QPushButton* issue_;
    QLabel* copiedMark_;
    QLabel* copied_;
    QPlainTextEdit* text_;
    bool copiedState_ = false;
};

} // namespace morvex
