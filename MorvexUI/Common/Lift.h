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

    // Paints the shadow around (not under) a card of that corner radius, for
    // cards drawn without a widget of their own.
    static void paintAround(QPainter* painter, const QRectF& card, qreal cornerRadius,
                            qreal blurRadius, qreal offsetY, qreal opacity);

protected:
    void draw(QPainter* painter) override;

private:
    qreal radius_;
    qreal blur_ = 0;
    qreal offset_ = 0;
    qreal opacity_ = 0;
};

// How far a card is lifted, eased over 0.18 s towards its hover state, and
// the look that goes with it.
class LiftMotion : public QObject {
    Q_OBJECT
public:
    explicit LiftMotion(QObject* parent = nullptr);

    bool hovering() const { return hovering_; }
    void setHovering(bool hovering);
    // 0 at rest, 1 fully lifted.
    qreal progress() const { return progress_; }
    // 1.0 at rest, 1.012 fully lifted.
    qreal scale() const { return scaleAt(progress_); }
    qreal blurRadius() const { return blurRadiusAt(progress_); }
    qreal offsetY() const { return offsetYAt(progress_); }
    qreal opacity() const { return opacityAt(progress_); }

    // The look at a progress.
    static qreal scaleAt(qreal progress) { return 1.0 + 0.012 * progress; }
    static qreal blurRadiusAt(qreal progress) { return (8 + 10 * progress) * 2; }
    static qreal offsetYAt(qreal progress) { return 4 + 6 * progress; }
    static qreal opacityAt(qreal progress) { return 0.12 + 0.16 * progress; }

signals:
    void changed();

private:
    QVariantAnimation animation_;
    bool hovering_ = false;
    qreal progress_ = 0;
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

    bool hovering() const { return motion_.hovering(); }
    // 1.0 at rest, 1.012 fully lifted.
    qreal scale() const { return motion_.scale(); }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Lift(QWidget* widget, qreal cornerRadius);
    void show();

    QWidget* widget_;
    LiftShadow* shadow_;
    LiftMotion motion_;
};

} // namespace morvex
