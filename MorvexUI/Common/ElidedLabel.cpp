/*
 * Paints the text elided on the right to fit the contents width instead of drawing it whole, so
 * the label can shrink below the width of its text.
 */
#include "MorvexUI/Common/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace morvex {

ElidedLabel::ElidedLabel(QWidget* parent) : PlainLabel(parent) {
    // An ignored horizontal policy lets layouts squeeze the label narrower than its text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 2, fontMetrics().height()};
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine,
                          palette(), isEnabled(), shownText(), foregroundRole());
}

} // namespace morvex
