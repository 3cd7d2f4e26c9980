#pragma once

#include <QGraphicsEffect>
#include <QObject>
#include <QVariantAnimation>

class QWidget;

namespace morvex {

// The soft shadow below a rounded card. Only the card's outline casts it, so
// the blurred picture is made once per size and kept, and the card itself is
// drawn straight through: scrolling past many cards costs no blurring.
class LiftShadow : public QGraphicsEffect {
    Q_OBJECT
public:
    LiftShadow(qreal cornerRadius, QObject* parent);

    qreal blurRadius() const { return blur_; }
    QPointF offset() const { return {0, offset_}; }
    void setShadow(qreal blurRadius, qreal offsetY, qreal opacity);

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    qreal radius_;
    qreal blur_ = 0;
    qreal offset_ = 0;
    qreal opacity_ = 0;
};

// The hover lift of tiles and cards: while the pointer is over the widget
// its shadow grows and drops (eased over 0.18 s). Cards that paint
// themselves read scale() to grow by 1.2 % as well.
class Lift : public QObject {
    Q_OBJECT
public:
    // Installs itself on the widget, whose corners have that radius, and is
    // owned by it.
    static Lift* apply(QWidget* widget, qreal cornerRadius = 16);

    bool hovering() const { return hovering_; }
    // 1.0 at rest, 1.012 fully lifted.
    qreal scale() const { return 1.0 + 0.012 * progress_; }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Lift(QWidget* widget, qreal cornerRadius);
    void setHovering(bool hovering);
    void show(qreal progress);

    QWidget* widget_;
    LiftShadow* shadow_;
    QVariantAnimation animation_;
    bool hovering_ = false;
    qreal progress_ = 0;
};

} // namespace morvex
