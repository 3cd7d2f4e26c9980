/*
 * Draws a fixed-size progress ring: a faint full circle as the track and a round-capped highlight
 * arc whose length is the fraction.
 */
#include "MorvexUI/Store/ProgressRing.h"

#include <QPainter>
#include <algorithm>

namespace morvex {

ProgressRing::ProgressRing(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    setFixedSize(diameter, diameter);
}

void ProgressRing::setFraction(double fraction) {
    // Clamped to 0–1, and an unchanged value skips the repaint.
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == fraction_) {
        return;
    }
    fraction_ = fraction;
    update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal width = std::max(2.0, diameter_ / 8.0);
    QRectF ring = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.15);
    painter.setPen(QPen(track, width));
    painter.drawEllipse(ring);
    painter.setPen(QPen(palette().color(QPalette::Highlight), width, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree: the arc starts at the top, and a negative span runs
    // clockwise, so 0.25 gives -1440.
    painter.drawArc(ring, 90 * 16, -int(fraction_ * 360 * 16));
}

} // namespace morvex
