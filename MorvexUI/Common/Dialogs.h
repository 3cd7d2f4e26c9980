#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace morvex {

// Every modal question of the launcher goes through here. Dialogs open
// window-modal without a nested event loop and report through a callback.
// A test queues its answers in advance: a queued answer is delivered from the
// event loop at once and no dialog is shown, so no test waits on a dialog.
class Dialogs {
public:
    struct Button {
        QString text;
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
    };

    // One existing file, or nothing when the chooser is cancelled.
    static void chooseFile(QWidget* parent, const QString& title, const QStringList& nameFilters,
                           std::function<void(std::optional<QString>)> done);

    // An alert with the buttons in the order given; `done` gets the index of
    // the button pressed, or the index of the escape button (the first one of
    // the reject role, else the last) when the alert is closed otherwise.
    // Returns the open alert, or nullptr when a queued answer took its place.
    static QMessageBox* ask(QWidget* parent, const QString& title, const QString& message,
                            const QList<Button>& buttons, std::function<void(int)> done);

    // Test hooks. Answers are used first-in, first-out by the next calls of
    // their kind.
    static void answerNextFileChoice(std::optional<QString> path);
    static void answerNextQuestion(int buttonIndex);
    // The titles of every chooser and alert asked for since the last clear,
    // answered in advance or shown.
    static QStringList asked();
    static void clear();
};

} // namespace morvex
