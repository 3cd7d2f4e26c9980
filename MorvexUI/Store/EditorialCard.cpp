/*
 * Builds an editorial card with a fixed height of 250. A texts box in the row layout holds the
 * eyebrow, a two-line name, a three-line description and the action button. The circular cover art
 * is a free child that resizeEvent places, not the layout. On each resize the circle's side comes
 * from the width left beside the texts, and the circle is hidden when that side is too small.
 * Otherwise the row's right margin grows by the circle and its spacing, so the texts never run
 * under it.
 */
#include "MorvexUI/Store/EditorialCard.h"

#include "MorvexUI/Common/CoverArt.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Lift.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/ClampedLabel.h"
#include "MorvexUI/Store/OpensDetail.h"
#include "MorvexUI/Store/StoreActionButton.h"
#include "MorvexUI/Store/StoreItemArt.h"
#include "MorvexUI/Store/StoreItemText.h"

#include <QHBoxLayout>
#include <QRegion>
#include <QVBoxLayout>
#include <algorithm>

namespace morvex {

namespace {

constexpr int margin = 28;
constexpr int spacing = 22;
constexpr int textMinimum = 180;
constexpr int artMinimum = 96;
constexpr int artMaximum = 190;

} // namespace

EditorialCard::EditorialCard(AppModel& model, StoreSummary item, const QString& eyebrow,
                             QWidget* parent)
    : CardFrame(parent), item_(std::move(item)) {
    setObjectName("editorialCard");
    setFixedHeight(250);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Localizer l = model.localizer();

    // The texts fill the layout; the circle sits in its right margin.
    auto* row = row_ = new QHBoxLayout(this);
    row->setContentsMargins(margin, margin, margin, margin);
    row->setSpacing(spacing);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* eyebrowLabel = new PlainLabel(eyebrow.toUpper(), this);
    QFont eyebrowFont = captionFont();
    eyebrowFont.setBold(true);
    eyebrowFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    eyebrowLabel->setFont(eyebrowFont);
    StoreItemArt::makeSecondary(eyebrowLabel);
    texts->addWidget(eyebrowLabel);
    auto* name = new ClampedLabel(StoreItemText::name(item_, l), 2, this);
    name->setFont(systemFont(28, QFont::DemiBold));
    texts->addWidget(name);
    auto* description =
        new ClampedLabel(StoreItemText::description(item_, l).value_or(QString()), 3, this);
    description->setFont(bodyFont());
    StoreItemArt::makeSecondary(description);
    texts->addWidget(description);
    texts->addStretch(1);
    texts->addSpacing(8);
    texts->addWidget(new StoreActionButton(model, item_, false, this), 0, Qt::AlignLeft);
    auto* textBox = new QWidget(this);
    textBox->setLayout(texts);
    texts->setContentsMargins(0, 0, 0, 0);
    textBox->setMinimumWidth(textMinimum);
    row->addWidget(textBox, 1);

    // The art is not added to the row; it starts hidden, and only resizeEvent shows and places it.
    art_ = new CoverArt(StoreItemArt::cover(item_, false, 84), this);
    art_->hide();

    Lift::apply(this, 20);
    OpensDetail::apply(this, model, item_, StoreItemText::name(item_, l));
}

QSize EditorialCard::minimumSizeHint() const {
    // The texts alone: the circle gives way on narrow cards.
    return {textMinimum + 2 * margin, 250};
}

void EditorialCard::resizeEvent(QResizeEvent* event) {
    CardFrame::resizeEvent(event);
    // The circle is as large as the room beside the texts allows.
    const int side = std::min(width() - 2 * margin - spacing - textMinimum, artMaximum);
    if (side < artMinimum) {
        art_->hide();
        row_->setContentsMargins(margin, margin, margin, margin);
        return;
    }
    art_->setGeometry(width() - margin - side, (height() - side) / 2, side, side);
    // The elliptical mask over a square rect makes the art a circle.
    art_->setMask(QRegion(0, 0, side, side, QRegion::Ellipse));
    art_->show();
    // Adding spacing + side to the right margin ends the texts box where the gap before the circle
    // begins.
    row_->setContentsMargins(margin, margin, margin + spacing + side, margin);
}

} // namespace morvex
