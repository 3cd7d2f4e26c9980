#include "MorvexUI/Store/ClampedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <algorithm>

namespace morvex {

ClampedLabel::ClampedLabel(const QString& text, int lines, QWidget* parent)
    : QLabel(parent), full_(text), lines_(std::max(1, lines)) {
    setWordWrap(lines_ > 1);
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(lines_ > 1);
    setSizePolicy(policy);
    setAccessibleName(text);
    refit();
}

void ClampedLabel::setFullText(const QString& text) {
    if (text == full_) {
        return;
    }
    full_ = text;
    setAccessibleName(text);
    refit();
    updateGeometry();
}

void ClampedLabel::setColor(const QColor& color) {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, color);
    colours.setColor(QPalette::Text, color);
    setPalette(colours);
}

QSize ClampedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ClampedLabel::sizeHint() const {
    QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(full_) + 2;
    if (lines_ == 1) {
        return {width, metrics.height()};
    }
    return {std::min(width, 400), heightForWidth(std::min(width, 400))};
}

int ClampedLabel::heightForWidth(int width) const {
    QFontMetrics metrics(font());
    if (lines_ == 1 || full_.isEmpty()) {
        return metrics.height();
    }
    QRect needed =
        metrics.boundingRect(QRect(0, 0, std::max(width, 1), 100000), Qt::TextWordWrap, full_);
    int cap = metrics.lineSpacing() * lines_;
    return std::min(needed.height(), cap);
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ClampedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        refit();
    }
}

void ClampedLabel::refit() {
    QFontMetrics metrics(font());
    if (lines_ == 1) {
        setText(metrics.elidedText(full_, Qt::ElideRight, std::max(width(), 1)));
        return;
    }
    // Wrapped text that needs more lines than allowed keeps whole lines and
    // ends the last one with an ellipsis.
    int width = std::max(this->width(), 1);
    QString text = full_;
    int cap = metrics.lineSpacing() * lines_;
    while (!text.isEmpty() &&
           metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height() >
               cap) {
        int cut = text.lastIndexOf(' ', text.size() - 2);
        text = cut > 0 ? text.left(cut) : text.left(text.size() - 1);
        text = text.trimmed();
        if (text != full_) {
            QString withEllipsis = text + QChar(0x2026);
            if (metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, withEllipsis)
                    .height() <= cap) {
                text = withEllipsis;
                break;
            }
        }
    }
    setText(text);
}

} // namespace morvex
