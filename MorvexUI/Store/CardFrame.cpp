/*
 * Paints a rounded panel: a fill in the palette's alternate base, a 1-pixel border in a
 * translucent mid colour, and the outline redrawn 2 wide in the highlight colour while focused.
 */
#include "MorvexUI/Store/CardFrame.h"

#include <QPainter>
#include <QPainterPath>

namespace morvex {

CardFrame::CardFrame(QWidget* parent, qreal radius) : QWidget(parent), radius_(radius) {}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel puts the 1-pixel stroke on pixel centres, inside the widget.
    QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius_, radius_);
    painter.fillPath(shape, palette().color(QPalette::AlternateBase));
    QColor border = palette().color(QPalette::Mid);
    border.setAlphaF(0.4);
    painter.setPen(QPen(border, 1));
    painter.drawPath(shape);
    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Highlight);
        painter.setPen(QPen(ring, 2));
        painter.drawPath(shape);
    }
}

} // namespace morvex
