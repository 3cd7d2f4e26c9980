#include "MorvexUI/Common/Lift.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QWidget>

namespace morvex {

Lift* Lift::apply(QWidget* widget) {
    return new Lift(widget);
}

Lift::Lift(QWidget* widget) : QObject(widget), widget_(widget) {
    shadow_ = new QGraphicsDropShadowEffect(widget);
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
    shadow_->setBlurRadius(between(8, 18) * 2);
    shadow_->setOffset(0, between(4, 10));
    shadow_->setColor(QColor(0, 0, 0, int(255 * between(0.12, 0.28))));
    emit changed();
}

} // namespace morvex
