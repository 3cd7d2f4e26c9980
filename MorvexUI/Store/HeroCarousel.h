#pragma once

#include "MorvexCore/Store/StoreSummary.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

class QAbstractButton;
class QHBoxLayout;

namespace morvex {

class AppModel;
class HeroCard;

// The rotating hero of the Discover page: one hero card at a time, page dots
// below it when there are two or more items, and a step to the next item
// every 7 seconds while the pointer is not over it.
class HeroCarousel : public QWidget {
    Q_OBJECT

public:
    static constexpr int advanceMs = 7000;

    HeroCarousel(AppModel& model, std::vector<StoreSummary> items, QWidget* parent = nullptr);

    int index() const { return index_; }
    // Shows the item at that position (a dot click).
    void setIndex(int index);
    bool hovering() const { return hovering_; }
    HeroCard* card() const { return card_; }
    const std::vector<QAbstractButton*>& dots() const { return dots_; }
    QTimer& advanceTimer() { return advance_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void advance();
    void showCurrent();
    void placeDots();
    void crossFade(QWidget* holder, QPointer<QWidget> old);

    AppModel& model_;
    std::vector<StoreSummary> items_;
    int index_ = 0;
    bool hovering_ = false;
    HeroCard* card_ = nullptr;
    QPointer<QWidget> holder_;
    QWidget* dotRow_ = nullptr;
    std::vector<QAbstractButton*> dots_;
    QTimer advance_;
};

} // namespace morvex
