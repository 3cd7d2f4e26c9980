/*
 * Rotates through featured Store items, showing one HeroCard at a time inside its own holder
 * widget. The timer's advance step and setIndex both lead to showCurrent. showCurrent builds a new
 * holder only when the item's repo changes, fades it in over the previous holder, and deletes that
 * one when the fade ends. Page dots are buttons in a row that placeDots keeps above the holders
 * and centred near the bottom. The hover flag set by enter and leave events makes advance skip its
 * step.
 */
#include "MorvexUI/Store/HeroCarousel.h"

#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/HeroCard.h"
#include "MorvexUI/Store/StoreItemText.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <algorithm>

namespace morvex {

namespace {

// A page dot: a white capsule, wide and bright for the current page.
class PageDot : public QAbstractButton {
public:
    explicit PageDot(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(false);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(20, 7);
    }

    void setCurrent(bool current) {
        current_ = current;
        // The current page's dot is 20 wide and the others 7, all 7 tall.
        setFixedSize(current ? 20 : 7, 7);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill(255, 255, 255);
        fill.setAlphaF(current_ ? 0.95f : 0.4f);
        QPainterPath capsule;
        // A radius of 3.5, half the 7-pixel height, rounds the ends, so a 7 by 7 dot comes out as
        // a circle.
        capsule.addRoundedRect(QRectF(rect()), 3.5, 3.5);
        painter.fillPath(capsule, fill);
    }

private:
    bool current_ = false;
};

} // namespace

HeroCarousel::HeroCarousel(AppModel& model, std::vector<StoreSummary> items, QWidget* parent)
    : QWidget(parent), model_(model), items_(std::move(items)) {
    setObjectName("heroCarousel");
    setFixedHeight(380);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Localizer l = model.localizer();
    if (items_.size() >= 2) {
        dotRow_ = new QWidget(this);
        auto* row = new QHBoxLayout(dotRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(7);
        for (std::size_t position = 0; position < items_.size(); ++position) {
            auto* dot = new PageDot(dotRow_);
            dot->setObjectName("carouselDot");
            dot->setAccessibleName(StoreItemText::name(items_[position], l));
            connect(dot, &QAbstractButton::clicked, this,
                    [this, position] { setIndex(int(position)); });
            row->addWidget(dot, 0, Qt::AlignVCenter);
            dots_.push_back(dot);
        }
    }
    // The step keeps its rhythm: a dot click does not restart the wait.
    advance_.setInterval(advanceMs);
    advance_.setTimerType(Qt::CoarseTimer);
    connect(&advance_, &QTimer::timeout, this, &HeroCarousel::advance);
    advance_.start();
    showCurrent();
}

void HeroCarousel::setIndex(int index) {
    // An unchanged index does nothing, so a click on the current dot starts no fade.
    if (index == index_) {
        return;
    }
    index_ = index;
    showCurrent();
}

void HeroCarousel::advance() {
    // The timer keeps firing while hovered and those ticks are skipped, so the next step comes on
    // the first tick after the pointer leaves.
    if (hovering_ || items_.size() < 2) {
        return;
    }
    // Wraps around: with 3 items, index 2 steps to 0.
    setIndex((index_ + 1) % int(items_.size()));
}

void HeroCarousel::showCurrent() {
    if (items_.empty()) {
        return;
    }
    // Clamps into the list for the lookup; index 5 with 3 items shows item 2, while the dots below
    // compare against the raw index_.
    std::size_t current = std::min(std::size_t(std::max(index_, 0)), items_.size() - 1);
    const StoreSummary& item = items_[current];
    // Two items with the same repo count as one card: moving between them only moves the dot
    // highlight.
    if (!card_ || card_->item().repo != item.repo) {
        Localizer l = model_.localizer();
        QString eyebrow = StoreItemText::isGame(item) ? l.text({.en = "Featured game",
                                                                .zhHans = "精选游戏",
                                                                .ja = "注目のゲーム",
                                                                .zhHant = "精選遊戲"})
                                                      : l.text({.en = "Featured app",
                                                                .zhHans = "精选应用",
                                                                .ja = "注目のアプリ",
                                                                .zhHant = "精選應用"});
        QPointer<QWidget> old = holder_;
        // The card sits in a holder of its own so the fade does not take the
        // place of the card's hover shadow.
        auto* holder = new QWidget(this);
        holder->setObjectName("heroHolder");
        auto* fill = new QVBoxLayout(holder);
        fill->setContentsMargins(0, 0, 0, 0);
        auto* card = new HeroCard(model_, item, eyebrow, holder);
        fill->addWidget(card);
        holder->setGeometry(rect());
        // The first card is there at once; a later one fades in over the old
        // one, which goes when it is covered.
        if (old) {
            crossFade(holder, old);
        }
        holder->show();
        holder_ = holder;
        card_ = card;
        if (dotRow_) {
            // A newly created holder stacks above the dot row, so the row is raised again to stay
            // visible and clickable.
            dotRow_->raise();
        }
    }
    for (std::size_t position = 0; position < dots_.size(); ++position) {
        static_cast<PageDot*>(dots_[position])->setCurrent(int(position) == index_);
    }
    placeDots();
}

void HeroCarousel::crossFade(QWidget* holder, QPointer<QWidget> old) {
    auto* fade = new QGraphicsOpacityEffect(holder);
    fade->setOpacity(0);
    holder->setGraphicsEffect(fade);
    auto* animation = new QPropertyAnimation(fade, "opacity", holder);
    animation->setDuration(400);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QPropertyAnimation::finished, holder, [holder, old] {
        // Clearing the effect deletes it and paints the holder directly again now that it is fully
        // opaque.
        holder->setGraphicsEffect(nullptr);
        // The QPointer is null when the old holder is already gone, and deleting null does
        // nothing.
        delete old.data();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void HeroCarousel::placeDots() {
    if (!dotRow_) {
        return;
    }
    dotRow_->adjustSize();
    QSize size = dotRow_->sizeHint();
    // Centres the row with its bottom 14 pixels above the carousel's; three dots in an 800-wide
    // carousel measure 20 + 7 + 7 plus two 7-pixel gaps = 48, placed at x 376 and y 380 − 14 − 7 =
    // 359.
    dotRow_->setGeometry((width() - size.width()) / 2, height() - 14 - size.height(), size.width(),
                         size.height());
}

void HeroCarousel::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    QWidget::enterEvent(event);
}

void HeroCarousel::leaveEvent(QEvent* event) {
    hovering_ = false;
    QWidget::leaveEvent(event);
}

void HeroCarousel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Matches by object name, so a holder that is still fading out also follows the new size, not
    // just holder_.
    for (QObject* child : children()) {
        if (child->objectName() == "heroHolder") {
            static_cast<QWidget*>(child)->setGeometry(rect());
        }
    }
    placeDots();
}

} // namespace morvex
