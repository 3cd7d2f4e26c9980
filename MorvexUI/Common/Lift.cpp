#include "MorvexUI/Common/Lift.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QWidget>
#include <cmath>

namespace morvex {

LiftShadow::LiftShadow(qreal cornerRadius, QObject* parent)
    : QGraphicsEffect(parent), radius_(cornerRadius) {}

void LiftShadow::setShadow(qreal blurRadius, qreal offsetY, qreal opacity) {
    if (blurRadius == blur_ && offsetY == offset_ && opacity == opacity_)
        return;
    blur_ = blurRadius;
    offset_ = offsetY;
    opacity_ = opacity;
    updateBoundingRect();
    update();
}

QRectF LiftShadow::boundingRectFor(const QRectF& rect) const {
    return rect.united(rect.translated(0, offset_).adjusted(-blur_, -blur_, blur_, blur_));
}

void LiftShadow::draw(QPainter* painter) {
    const QRectF card = sourceBoundingRect(Qt::LogicalCoordinates);
    if (card.isEmpty() || opacity_ <= 0) {
        drawSource(painter);
        return;
    }
    // The shadow picture in device pixels: the outline in layers that widen
    // and fade, which looks like a blur of the given radius.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const int blur = int(std::ceil(blur_));
    const QSize size(int(std::ceil(card.width())) + 2 * blur,
                     int(std::ceil(card.height())) + 2 * blur);
    const QString key = QStringLiteral("morvex-lift %1x%2 r%3 b%4 a%5 @%6")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(radius_)
                            .arg(blur)
                            .arg(int(opacity_ * 255))
                            .arg(ratio);
    QPixmap shadow;
    if (!QPixmapCache::find(key, &shadow)) {
        shadow = QPixmap(size * ratio);
        shadow.setDevicePixelRatio(ratio);
        shadow.fill(Qt::transparent);
        QPainter layers(&shadow);
        layers.setRenderHint(QPainter::Antialiasing);
        layers.setPen(Qt::NoPen);
        constexpr int steps = 8;
        const QRectF outline(blur, blur, card.width(), card.height());
        for (int step = steps; step >= 1; --step) {
            const qreal grow = blur_ * step / steps - blur_ / 2;
            QPainterPath path;
            path.addRoundedRect(outline.adjusted(-grow, -grow, grow, grow),
                                std::max(0.0, radius_ + grow), std::max(0.0, radius_ + grow));
            layers.fillPath(path, QColor(0, 0, 0, int(255 * opacity_ * 2 / steps)));
        }
        layers.end();
        QPixmapCache::insert(key, shadow);
    }
    painter->drawPixmap(QPointF(card.left() - blur, card.top() - blur + offset_), shadow);
    drawSource(painter);
}

Lift* Lift::apply(QWidget* widget, qreal cornerRadius) {
    return new Lift(widget, cornerRadius);
}

Lift::Lift(QWidget* widget, qreal cornerRadius) : QObject(widget), widget_(widget) {
    shadow_ = new LiftShadow(cornerRadius, widget);
    widget->setGraphicsEffect(shadow_);
    widget->setAttribute(Qt::WA_Hover);
    widget->installEventFilter(this);
    animation_.setDuration(180);
    animation_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { show(value.toReal()); });
    show(0);
}

bool Lift::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter)
            setHovering(true);
        else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave ||
                 event->type() == QEvent::Hide)
            setHovering(false);
    }
    return QObject::eventFilter(watched, event);
}

void Lift::setHovering(bool hovering) {
    if (hovering_ == hovering)
        return;
    hovering_ = hovering;
    animation_.stop();
    animation_.setStartValue(progress_);
    animation_.setEndValue(hovering ? 1.0 : 0.0);
    animation_.start();
}

void Lift::show(qreal progress) {
    progress_ = progress;
    const auto between = [progress](qreal rest, qreal lifted) {
        return rest + (lifted - rest) * progress;
    };
    shadow_->setShadow(between(8, 18) * 2, between(4, 10), between(0.12, 0.28));
    emit changed();
}

} // namespace morvex
