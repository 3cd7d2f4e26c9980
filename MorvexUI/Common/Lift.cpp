/*
 * Gives a widget a hover lift. Lift passes the widget's enter, leave and hide events to
 * LiftMotion, whose animation eases progress towards 1 or 0 and emits changed at each step.
 * Lift::show then turns that progress into blur, offset and opacity for its LiftShadow effect.
 * LiftShadow paints a blurred rounded square, made once per look and pixel ratio and kept in
 * QPixmapCache, stretched around the card, then draws the widget itself unchanged.
 */
#include "MorvexUI/Common/Lift.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <qdrawutil.h>
#include <vector>

namespace morvex {

LiftShadow::LiftShadow(qreal cornerRadius, QObject* parent)
    : QGraphicsEffect(parent), radius_(cornerRadius) {}

void LiftShadow::setShadow(qreal blurRadius, qreal offsetY, qreal opacity) {
    if (blurRadius == blur_ && offsetY == offset_ && opacity == opacity_)
        return;
    blur_ = blurRadius;
    offset_ = offsetY;
    opacity_ = opacity;
    // The bounds depend on blur and offset; without this Qt would keep clipping the shadow to the
    // old, smaller area.
    updateBoundingRect();
    update();
}

QRectF LiftShadow::boundingRectFor(const QRectF& rect) const {
    // Example: a 100×100 card at the origin, offset 4, blur 16 gives bounds from (-16, -12) to
    // (116, 120).
    return rect.united(rect.translated(0, offset_).adjusted(-blur_, -blur_, blur_, blur_));
}

namespace {

// Blurs the alpha of a black picture in place: three box passes each way,
// close to a Gaussian of about half the radius.
void blurAlpha(QImage& image, int radius) {
    if (radius < 1)
        return;
    const int width = image.width();
    const int height = image.height();
    std::vector<int> line(std::max(width, height));
    const auto pass = [&](int count, int length, auto at) {
        for (int index = 0; index < count; ++index) {
            // The alphas are copied out first because the pass overwrites pixels the sliding
            // window still has to read.
            for (int i = 0; i < length; ++i)
                line[i] = qAlpha(*at(index, i));
            int sum = 0;
            // Pixels past the edges count as transparent, so the shadow fades out at the picture's
            // border.
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < length) ? line[i] : 0;
            for (int i = 0; i < length; ++i) {
                const int alpha = sum / (2 * radius + 1);
                *at(index, i) = qRgba(0, 0, 0, alpha);
                const int enter = i + radius + 1;
                const int leave = i - radius;
                sum += (enter < length ? line[enter] : 0) - (leave >= 0 ? line[leave] : 0);
            }
        }
    };
    // Three rounds of horizontal then vertical box blur approximate a Gaussian.
    for (int round = 0; round < 3; ++round) {
        pass(height, width,
             [&](int y, int x) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; });
        pass(width, height,
             [&](int x, int y) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; });
    }
}

} // namespace

void LiftShadow::draw(QPainter* painter) {
    const QRectF card = sourceBoundingRect(Qt::LogicalCoordinates);
    paintAround(painter, card, radius_, blur_, offset_, opacity_);
    drawSource(painter);
}

void LiftShadow::paintAround(QPainter* painter, const QRectF& card, qreal radius, qreal blurRadius,
                             qreal offsetY, qreal opacity) {
    if (card.isEmpty() || opacity <= 0)
        return;
    // The shadow of a small rounded square, blurred once for each look and
    // stretched to the card's size by its edges: corners and sides stay
    // true at any size, and no size costs a blur of its own.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Whole pixels keep the key and margins integral: at rest (blur 16, radius 16) edge is 32, the
    // picture 65×65.
    const int blur = int(std::ceil(blurRadius));
    const int corner = int(std::ceil(radius));
    const int edge = blur + corner;
    // The offset is not in the key: it only moves the picture, so every drop of one look shares
    // it.
    const QString key = QStringLiteral("morvex-lift r%1 b%2 a%3 @%4")
                            .arg(radius)
                            .arg(blur)
                            .arg(int(opacity * 255))
                            .arg(ratio);
    QPixmap shadow;
    if (!QPixmapCache::find(key, &shadow)) {
        // A (2·corner+1) square inset by blur leaves one middle row and column to stretch.
        const QSize size(2 * edge + 1, 2 * edge + 1);
        QImage picture(size * ratio, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            QPainter shape(&picture);
            shape.setRenderHint(QPainter::Antialiasing);
            shape.scale(ratio, ratio);
            QPainterPath path;
            path.addRoundedRect(QRectF(blur, blur, 2 * corner + 1, 2 * corner + 1), radius, radius);
            shape.fillPath(path, QColor(0, 0, 0, int(255 * opacity)));
        }
        // The box radius is half the blur, in device pixels: blur 16 at ratio 2 gives 16.
        blurAlpha(picture, int(std::round(blurRadius * ratio / 2)));
        shadow = QPixmap::fromImage(picture);
        shadow.setDevicePixelRatio(ratio);
        QPixmapCache::insert(key, shadow);
    }
    // Only around the card: where its rounded corners leave the rectangle
    // open, the page shows, not a patch of shadow cut off by the parent.
    painter->save();
    QPainterPath around;
    // The clip is the card grown by blur on three sides and by blur plus offset below, minus the
    // card.
    around.addRect(card.adjusted(-blur, -blur, blur, blur + offsetY + 1));
    QPainterPath inside;
    inside.addRect(card);
    painter->setClipPath(around.subtracted(inside), Qt::IntersectClip);
    const QRect target = card.toAlignedRect()
                             .adjusted(-blur, -blur, blur, blur)
                             .translated(0, int(std::round(offsetY)));
    // Corners of edge size are drawn unscaled and the middle is stretched; edge = blur + corner
    // keeps each blurred corner whole.
    qDrawBorderPixmap(painter, target, QMargins(edge, edge, edge, edge), shadow);
    painter->restore();
}

Lift* Lift::apply(QWidget* widget, qreal cornerRadius) {
    return new Lift(widget, cornerRadius);
}

LiftMotion::LiftMotion(QObject* parent) : QObject(parent) {
    animation_.setDuration(180);
    animation_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toReal();
        emit changed();
    });
}

void LiftMotion::setHovering(bool hovering) {
    if (hovering_ == hovering)
        return;
    hovering_ = hovering;
    // Restarts from the current progress, so leaving half-way eases back from there instead of
    // jumping.
    animation_.stop();
    animation_.setStartValue(progress_);
    animation_.setEndValue(hovering ? 1.0 : 0.0);
    animation_.start();
}

Lift::Lift(QWidget* widget, qreal cornerRadius) : QObject(widget), widget_(widget) {
    shadow_ = new LiftShadow(cornerRadius, widget);
    widget->setGraphicsEffect(shadow_);
    widget->setAttribute(Qt::WA_Hover);
    widget->installEventFilter(this);
    connect(&motion_, &LiftMotion::changed, this, &Lift::show);
    // Applies the rest look before any hover: blur 16, offset 4, opacity 0.12.
    show();
}

bool Lift::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        // Enter and HoverEnter may both arrive; setHovering ignores the second. Hide eases the
        // card back to rest.
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter)
            motion_.setHovering(true);
        else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave ||
                 event->type() == QEvent::Hide)
            motion_.setHovering(false);
    }
    return QObject::eventFilter(watched, event);
}

void Lift::show() {
    shadow_->setShadow(motion_.blurRadius(), motion_.offsetY(), motion_.opacity());
    emit changed();
}

} // namespace morvex
