/*
 * Keeps labels, tool tips and action texts from reading text as markup, links or mnemonics.
 */
#include "MorvexUI/Common/PlainText.h"

namespace morvex {

QLabel* makePlain(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    // Only the link flags are removed; other interaction such as selection stays as it was.
    label->setTextInteractionFlags(label->textInteractionFlags() &
                                   ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
    return label;
}

PlainLabel::PlainLabel(QWidget* parent) : QLabel(parent) {
    makePlain(this);
}

PlainLabel::PlainLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    // The format first: the text must never be looked at as markup.
    makePlain(this);
    setText(text);
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty())
        return text;
    // Example: "a<b" becomes a paragraph holding "a&lt;b"; pre-wrap keeps spaces and line breaks.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(plainToolTip(text));
    widget->setAccessibleDescription(text);
}

QString plainActionText(const QString& text) {
    QString shown = text;
    // "Save & Quit" becomes "Save && Quit".
    return shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace morvex
