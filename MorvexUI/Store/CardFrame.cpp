#include "MorvexUI/Store/CardFrame.h"

#include <QPainter>
#include <QPainterPath>

namespace morvex {

CardFrame::CardFrame(QWidget* parent) : QWidget(parent) {}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 20, 20);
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
