#pragma once

#include <QLabel>
#include <QString>

namespace morvex {

// Texts from packages, the Store, files, disks and the log are shown as they
// are written, never read as markup: a label that takes text for rich text
// loads every image its text names (any local file, a FIFO, /dev/zero) and
// turns anchors into links. Every label of the views is a PlainLabel or goes
// through makePlain before it gets a text.

// Makes the label show its text as written and follow no link; answers it.
QLabel* makePlain(QLabel* label);

// A label that shows its text as written and follows no link.
class PlainLabel : public QLabel {
    Q_OBJECT
public:
    explicit PlainLabel(QWidget* parent = nullptr);
    explicit PlainLabel(const QString& text, QWidget* parent = nullptr);
};

// A tool tip showing the text as written: tool tips take any text that
// looks like markup for rich text, so the text is escaped into a paragraph
// that keeps its spaces and line breaks. An empty text stays empty (no tip).
QString plainToolTip(const QString& text);

// Gives the widget a tool tip showing the text as written, and the text
// itself as its accessible description: screen readers read a widget's
// tool tip as its description, and would read the markup of the escaped one.
void setPlainToolTip(QWidget* widget, const QString& text);

// A menu item or button text showing "&" as written rather than as the mark
// of a keyboard shortcut.
QString plainActionText(const QString& text);

} // namespace morvex
