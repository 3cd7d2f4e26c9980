/*
 * Builds a game card: a 16:9 cover with a rounded clip and a lift effect, above a row of icon,
 * one-line name and subtitle, and the action button. The width is optional and fixed when given.
 * Height follows width through heightForWidth, and resizeEvent keeps the cover's fixed height at
 * 9/16 of the current width.
 */
#include "MorvexUI/Store/GameCard.h"

#include "MorvexUI/Common/CoverArt.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Lift.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/ClampedLabel.h"
#include "MorvexUI/Store/OpensDetail.h"
#include "MorvexUI/Store/StoreActionButton.h"
#include "MorvexUI/Store/StoreItemArt.h"
#include "MorvexUI/Store/StoreItemText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

namespace morvex {

namespace {
constexpr int coverSpacing = 12;
}

GameCard::GameCard(AppModel& model, StoreSummary item, std::optional<int> width, QWidget* parent)
    : QWidget(parent), item_(std::move(item)) {
    setObjectName("gameCard");
    Localizer l = model.localizer();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (width) {
        setFixedWidth(*width);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(coverSpacing);
    cover_ = new CoverArt(StoreItemArt::cover(item_, true, 72), this);
    StoreItemArt::clipRounded(cover_, 14);
    Lift::apply(cover_, 14);
    column->addWidget(cover_);

    row_ = new QWidget(this);
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(11);
    row->addWidget(new AppIcon(StoreItemArt::icon(item_), 46, row_));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new ClampedLabel(StoreItemText::name(item_, l), 1, row_);
    name->setFont(headlineFont());
    texts->addWidget(name);
    auto* second = new ClampedLabel(
        StoreItemText::description(item_, l).value_or(StoreItemText::kindWord(item_, l)), 1, row_);
    second->setFont(systemFont(12));
    StoreItemArt::makeSecondary(second);
    texts->addWidget(second);
    row->addLayout(texts, 1);
    row->addSpacing(6);
    action_ = new StoreActionButton(model, item_, false, row_);
    row->addWidget(action_);
    column->addWidget(row_);

    OpensDetail::apply(this, model, item_, StoreItemText::name(item_, l));
}

int GameCard::rowHeight() const {
    // The row is at least as tall as the 46-pixel icon, even when its size hint is smaller.
    return std::max(row_->sizeHint().height(), 46);
}

int GameCard::heightForWidth(int width) const {
    // e.g. a width of 320 gives 180 for the cover, plus 12 spacing, plus the row height.
    return width * 9 / 16 + coverSpacing + rowHeight();
}

QSize GameCard::sizeHint() const {
    // A fixed width (minimum equal to maximum) is kept as it is; otherwise the card asks for 300.
    int width = minimumWidth() == maximumWidth() ? minimumWidth() : 300;
    return {width, heightForWidth(width)};
}

void GameCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    int coverHeight = width() * 9 / 16;
    // The cover's height is compared first, so a resize that keeps the same width does not set it
    // again.
    if (cover_->height() != coverHeight) {
        cover_->setFixedHeight(coverHeight);
    }
}

} // namespace morvex
