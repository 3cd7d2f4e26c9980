/*
 * Builds the capsule badge that marks a Store item as handheld-only, in one of two sizes picked by
 * the large flag. The constructor lays out a symbol and a localized title, and applyColours tints
 * both with the palette's WindowText at 60 percent. changeEvent repeats that tinting on each
 * palette change, so the badge follows the theme, and paintEvent draws the faint capsule behind
 * both.
 */
#include "MorvexUI/Store/HandheldBadge.h"

#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/PlainText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace morvex {

HandheldBadge::HandheldBadge(const Localizer& l, bool large, QWidget* parent)
    : QWidget(parent), symbol_(new PlainLabel(this)), title_(new PlainLabel(this)) {
    setObjectName("handheldBadge");
    auto* layout = new QHBoxLayout(this);
    // Horizontal margins are 14 and vertical ones 8 when large, 10 and 5 when small; with the
    // Fixed size policy, these margins plus the label sizes set the badge's whole size.
    layout->setContentsMargins(large ? 14 : 10, large ? 8 : 5, large ? 14 : 10, large ? 8 : 5);
    layout->setSpacing(5);
    QFont font = systemFont(large ? 15 : 11, QFont::DemiBold);
    // Must be set before applyColours runs, since that draws the symbol at this side.
    symbolSide_ = large ? 16 : 12;
    title_->setFont(font);
    title_->setText(
        l.text({.en = "Handheld", .zhHans = "掌机", .ja = "携帯ゲーム機", .zhHant = "掌機"}));
    layout->addWidget(symbol_);
    layout->addWidget(title_);
    setToolTip(
        l.text({.en = "Runs on Morvex OS handhelds; there is no version for this computer "
                      "yet.",
                .zhHans = "运行在 Morvex OS 掌机上，暂无电脑版。",
                .ja = "Morvex OS搭載の携帯ゲーム機で動作します。コンピュータ版はまだありません。",
                .zhHant = "運行在 Morvex OS 掌機上，暫無電腦版。"}));
    setAccessibleName(title_->text());
    setAccessibleDescription(toolTip());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    applyColours();
}

QString HandheldBadge::title() const {
    return title_->text();
}

void HandheldBadge::applyColours() {
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.6);
    QPalette labels = title_->palette();
    labels.setColor(QPalette::WindowText, secondary);
    title_->setPalette(labels);
    // Rendered at the widget's device pixel ratio so the symbol stays sharp on high-density
    // screens.
    symbol_->setPixmap(symbolPixmap("gamecontroller", symbolSide_, secondary, devicePixelRatioF()));
}

void HandheldBadge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        applyColours();
    }
    QWidget::changeEvent(event);
}

void HandheldBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.1);
    QPainterPath capsule;
    QRectF bounds = rect();
    // A radius of half the height gives round ends, so the shape is a capsule whatever the title's
    // width.
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, fill);
}

} // namespace morvex
