/*
 * Draws a pill-shaped push button. The constructor fixes the font, the pointing-hand cursor and a
 * fixed size policy, and sizeHint sizes the button from its text and a floor. paintEvent fills a
 * fully rounded rectangle in the highlight colour, shaded by state, adds a focus ring and centres
 * the text.
 */
#include "MorvexUI/Store/CapsuleButton.h"

#include "MorvexUI/Common/Fonts.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <algorithm>

namespace morvex {

CapsuleButton::CapsuleButton(const QString& text, bool large, int minimumWidth, QWidget* parent)
    : QPushButton(text, parent), large_(large), minimumWidth_(minimumWidth) {
    setFont(systemFont(large ? 15 : 13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CapsuleButton::sizeHint() const {
    QFontMetrics metrics(font());
    int height = large_ ? 32 : 24;
    int width = metrics.horizontalAdvance(text()) + (large_ ? 32 : 22);
    // The width is the larger of the text plus padding and the floor plus padding; e.g. a large
    // button with text 60 wide and minimumWidth 100 gives max(92, 120) = 120 by 32.
    return {std::max(width, minimumWidth_ + (large_ ? 20 : 14)), height};
}

void CapsuleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Highlight);
    // The branch order sets precedence: disabled beats pressed, and pressed beats hover.
    if (!isEnabled()) {
        fill.setAlphaF(0.4);
    } else if (isDown()) {
        fill = fill.darker(120);
    } else if (underMouse()) {
        fill = fill.lighter(110);
    }
    QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, fill);
    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.5);
        painter.setPen(QPen(ring, 2));
        painter.drawRoundedRect(bounds.adjusted(-0.0, -0.0, 0, 0), bounds.height() / 2,
                                bounds.height() / 2);
    }
    painter.setPen(palette().color(QPalette::HighlightedText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace morvex
