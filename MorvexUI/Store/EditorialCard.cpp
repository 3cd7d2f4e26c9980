#include "MorvexUI/Store/EditorialCard.h"

#include "MorvexUI/App/AppModel.h"
#include "MorvexUI/Common/CoverArt.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Lift.h"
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

EditorialCard::EditorialCard(AppModel& model, StoreSummary item, const QString& eyebrow,
                             QWidget* parent)
    : CardFrame(parent), item_(std::move(item)) {
    setObjectName("editorialCard");
    setFixedHeight(250);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Localizer l = model.localizer();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(28, 28, 28, 28);
    row->setSpacing(22);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* eyebrowLabel = new QLabel(eyebrow.toUpper(), this);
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
    textBox->setMinimumWidth(180);
    row->addWidget(textBox, 1);

    art_ = new CoverArt(StoreItemArt::cover(item_, false, 84), this);
    art_->setMinimumSize(96, 96);
    art_->setMaximumSize(190, 190);
    art_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(art_, 0, Qt::AlignVCenter);

    Lift::apply(this, 20);
    OpensDetail::apply(this, model, item_, StoreItemText::name(item_, l));
}

void EditorialCard::resizeEvent(QResizeEvent* event) {
    CardFrame::resizeEvent(event);
    // The art is a circle as large as the room beside the texts allows.
    int side = std::clamp(std::min(width() - 28 * 2 - 22 - 180, 190), 96, 190);
    art_->setFixedSize(side, side);
    art_->setMask(QRegion(0, 0, side, side, QRegion::Ellipse));
}

} // namespace morvex
