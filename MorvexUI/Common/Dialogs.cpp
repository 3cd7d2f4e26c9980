/*
 * Opens a file chooser and a question box without blocking, handing results to callbacks when the
 * dialogs finish. Both first note the title in a shared Answers record and, when a test has queued
 * an answer, deliver it from the event loop instead of showing anything. Queued answers are used
 * first in, first out; clear resets the queues and the noted titles.
 */
#include "MorvexUI/Common/Dialogs.h"

#include "MorvexUI/Common/PlainText.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <deque>

namespace morvex {
namespace {

// files and questions hold queued answers, a nullopt file standing for a cancelled choice; asked
// lists every title shown or answered.
struct Answers {
    std::deque<std::optional<QString>> files;
    std::deque<int> questions;
    QStringList asked;
};

Answers& answers() {
    static Answers shared;
    return shared;
}

// Runs `work` from the event loop, unless the context object is gone by then.
void later(QObject* context, std::function<void()> work) {
    QTimer::singleShot(0, context ? context : qApp, std::move(work));
}

} // namespace

void Dialogs::chooseFile(QWidget* parent, const QString& title, const QStringList& nameFilters,
                         std::function<void(std::optional<QString>)> done) {
    answers().asked << title;
    // A queued answer arrives later from the event loop like a real one, never during this call.
    if (!answers().files.empty()) {
        auto answer = answers().files.front();
        answers().files.pop_front();
        later(parent, [done = std::move(done), answer] { done(answer); });
        return;
    }
    auto* dialog = new QFileDialog(parent, title);
    dialog->setObjectName("packageFileDialog");
    // Deletes itself on close; open() returns at once, unlike exec().
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(nameFilters);
    // finished() comes once, whichever way the dialog closes.
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [dialog, done = std::move(done)](int result) {
                         const QStringList files = dialog->selectedFiles();
                         // A rejected dialog or an empty selection gives nullopt.
                         if (result == QDialog::Accepted && !files.isEmpty())
                             done(files.first());
                         else
                             done(std::nullopt);
                     });
    dialog->open();
}

QMessageBox* Dialogs::ask(QWidget* parent, const QString& title, const QString& message,
                          const QList<Button>& buttons, std::function<void(int)> done) {
    answers().asked << title;
    if (!answers().questions.empty()) {
        const int answer = answers().questions.front();
        answers().questions.pop_front();
        later(parent, [done = std::move(done), answer] { done(answer); });
        // Null when answered from the queue, so callers cannot count on a box.
        return nullptr;
    }
    auto* box = new QMessageBox(parent);
    box->setObjectName("alert");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setWindowTitle(title);
    // Titles and messages carry app names and error texts from outside. The
    // box makes its informative label only for a first informative text, and
    // its text format reaches only the labels that exist: make both, make
    // them plain, and only then give them the real texts.
    box->setInformativeText(QStringLiteral(" "));
    box->setTextFormat(Qt::PlainText);
    for (QLabel* label : box->findChildren<QLabel*>())
        makePlain(label);
    box->setText(title);
    box->setInformativeText(message);
    box->setAccessibleName(title);
    box->setAccessibleDescription(message);
    QList<QAbstractButton*> made;
    int escape = -1;
    // Buttons keep the order given; each gets the object name alertButton0, alertButton1 and so
    // on.
    for (int i = 0; i < buttons.size(); ++i) {
        QPushButton* button = box->addButton(buttons[i].text, buttons[i].role);
        button->setObjectName(QStringLiteral("alertButton%1").arg(i));
        made << button;
        if (escape < 0 && buttons[i].role == QMessageBox::RejectRole)
            escape = i;
    }
    // Escape goes to the first reject-role button, else the last one; [Cancel (reject), Delete
    // (accept)] gives escape 0 and default 1. With no buttons escape stays -1.
    if (escape < 0)
        escape = int(buttons.size()) - 1;
    if (escape >= 0)
        box->setEscapeButton(made[escape]);
    for (int i = 0; i < buttons.size(); ++i) {
        if (buttons[i].role == QMessageBox::AcceptRole || buttons[i].role == QMessageBox::YesRole) {
            box->setDefaultButton(qobject_cast<QPushButton*>(made[i]));
            break;
        }
    }
    QObject::connect(box, &QMessageBox::finished, box, [box, made, escape, done = std::move(done)] {
        // A close without a click, such as closing the window, reports the escape index, -1 when
        // there are no buttons.
        const int index = int(made.indexOf(box->clickedButton()));
        done(index >= 0 ? index : escape);
    });
    box->open();
    return box;
}

void Dialogs::answerNextFileChoice(std::optional<QString> path) {
    answers().files.push_back(std::move(path));
}

void Dialogs::answerNextQuestion(int buttonIndex) {
    answers().questions.push_back(buttonIndex);
}

QStringList Dialogs::asked() {
    return answers().asked;
}

void Dialogs::clear() {
    // Empties both queues and the asked list.
    answers() = {};
}

} // namespace morvex
