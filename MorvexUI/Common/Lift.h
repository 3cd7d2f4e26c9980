#pragma once

#include <QObject>
#include <QVariantAnimation>

class QGraphicsDropShadowEffect;
class QWidget;

namespace morvex {

// The hover lift of tiles and cards: while the pointer is over the widget
// its shadow grows and drops (eased over 0.18 s). Cards that paint
// themselves read scale() to grow by 1.2 % as well.
class Lift : public QObject {
    Q_OBJECT
public:
    // Installs itself on the widget and is owned by it.
    static Lift* apply(QWidget* widget);

    bool hovering() const { return hovering_; }
    // 1.0 at rest, 1.012 fully lifted.
    qreal scale() const { return 1.0 + 0.012 * progress_; }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit Lift(QWidget* widget);
    void setHovering(bool hovering);
    void show(qreal progress);

    QWidget* widget_;
    QGraphicsDropShadowEffect* shadow_;
    QVariantAnimation animation_;
    bool hovering_ = false;
    qreal progress_ = 0;
};

} // namespace morvex
