/*
 * Builds the hero card: a cover and a shade layer that fill the whole card, behind a bottom row of
 * text, icon and action button. The cover and shade are plain children outside the layout, and
 * resizeEvent stretches both to the card's rect on every resize. Because they are created before
 * the layout's widgets, they stack beneath them. The shade's tint is the item's hex colour, or
 * black when the item has none or it does not parse.
 */
#include "MorvexUI/Store/HeroCard.h"

#include "MorvexUI/Base/Theme.h"
#include "MorvexUI/Common/ColorFromHex.h"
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
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace morvex {

namespace {

// The two gradients over the cover: dark towards the bottom, the item's
// colour from the leading edge.
class HeroShade : public QWidget {
public:
    HeroShade(QColor tint, QWidget* parent) : QWidget(parent), tint_(tint) {
        // Lets clicks and hover pass through to the card, so the card still opens its detail
        // wherever the shade covers it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient down(0, 0, 0, height());
        // The top 30 percent stays clear; from there the dark grows to alpha 204 (0.8 × 255) at
        // the bottom edge, under the white text.
        down.setColorAt(0.3, QColor(0, 0, 0, 0));
        down.setColorAt(1.0, QColor(0, 0, 0, int(0.8 * 255)));
        painter.fillRect(rect(), down);
        // The tint runs from the left edge at 75 percent opacity to clear at half the width, so
        // the right half shows the cover untinted.
        QLinearGradient across(0, 0, width() / 2.0, 0);
        QColor start = tint_;
        start.setAlphaF(0.75f);
        QColor end = tint_;
        end.setAlphaF(0);
        across.setColorAt(0, start);
        across.setColorAt(1, end);
        painter.fillRect(rect(), across);
    }

private:
    QColor tint_;
};

} // namespace

HeroCard::HeroCard(AppModel& model, StoreSummary item, const QString& eyebrow, QWidget* parent)
    : QWidget(parent), item_(std::move(item)) {
    setObjectName("heroCard");
    // Set on the card itself so the child labels and the action button inherit the dark colours
    // whatever the app's theme.
    setPalette(Theme::darkPalette());
    setAutoFillBackground(false);
    setFixedHeight(380);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Localizer l = model.localizer();

    // Created first, with the shade next, so both stay under every widget the layout adds
    // afterwards.
    cover_ = new CoverArt(StoreItemArt::cover(item_, true, 150), this);
    std::optional<QString> colour;
    if (item_.color) {
        colour = QString::fromStdString(*item_.color);
    }
    shade_ = new HeroShade(colorFromHex(colour).value_or(QColor(Qt::black)), this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(34, 0, 34, 38);
    row->setSpacing(24);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    // The leading stretch pushes the eyebrow, name and description down to the bottom of the fixed
    // 380-pixel height.
    texts->addStretch();
    auto* eyebrowLabel = new PlainLabel(eyebrow.toUpper(), this);
    QFont eyebrowFont = captionFont();
    eyebrowFont.setBold(true);
    eyebrowFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    eyebrowLabel->setFont(eyebrowFont);
    StoreItemArt::makeWhite(eyebrowLabel, 0.75);
    texts->addWidget(eyebrowLabel);
    // The name is held to one line and the description below to two lines of at most 560 pixels,
    // so long text cannot outgrow the fixed height.
    auto* name = new ClampedLabel(StoreItemText::name(item_, l), 1, this);
    name->setObjectName("heroName");
    name->setFont(systemFont(38, QFont::Bold));
    StoreItemArt::makeWhite(name, 1.0);
    texts->addWidget(name);
    if (auto description = StoreItemText::description(item_, l)) {
        auto* text = new ClampedLabel(*description, 2, this);
        text->setFont(title3Font());
        text->setMaximumWidth(560);
        StoreItemArt::makeWhite(text, 0.85);
        texts->addWidget(text);
    }
    row->addLayout(texts, 1);
    auto* trailing = new QHBoxLayout;
    trailing->setSpacing(14);
    trailing->setAlignment(Qt::AlignBottom);
    auto* icon = new AppIcon(StoreItemArt::icon(item_), 58, this);
    trailing->addWidget(icon, 0, Qt::AlignVCenter);
    action_ = new StoreActionButton(model, item_, true, this);
    trailing->addWidget(action_, 0, Qt::AlignVCenter);
    row->addLayout(trailing);
    // Keeps the icon and button on the row's bottom edge, level with the bottom of the text
    // column.
    row->setAlignment(trailing, Qt::AlignBottom);

    StoreItemArt::clipRounded(this, 20);
    Lift::apply(this, 20);
    OpensDetail::apply(this, model, item_, StoreItemText::name(item_, l));
}

void HeroCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Both layers are outside the layout, so without these calls they would keep their first size
    // while the card grows.
    cover_->setGeometry(rect());
    shade_->setGeometry(rect());
}

} // namespace morvex
