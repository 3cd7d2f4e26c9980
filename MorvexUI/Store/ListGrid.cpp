/*
 * Fills a vertical LazyGrid with one ListGridRow per Store item, in columns at least 320 wide with
 * 24 pixels between them and 4 between rows. The items move into a shared vector that the factory
 * captures. The factory also captures the model by reference, so the model must outlive the grid.
 * Each row shows the icon, name, description and kind beside the item's action button, and opens
 * the item's detail.
 */
#include "MorvexUI/Store/ListGrid.h"

#include "MorvexUI/Common/AppIcon.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/ClampedLabel.h"
#include "MorvexUI/Store/OpensDetail.h"
#include "MorvexUI/Store/StoreActionButton.h"
#include "MorvexUI/Store/StoreItemArt.h"
#include "MorvexUI/Store/StoreItemText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <climits>
#include <memory>

namespace morvex {

ListGrid::ListGrid(AppModel& model, std::vector<StoreSummary> items, QWidget* parent)
    : LazyGrid(Qt::Vertical, 320, INT_MAX, 24, 4, parent) {
    setObjectName("listGrid");
    auto shared = std::make_shared<std::vector<StoreSummary>>(std::move(items));
    setCells(int(shared->size()), [&model, shared](int index, QWidget* parent) {
        // LazyGrid asks only for indices below the count passed here, so this lookup stays in
        // range.
        return new ListGridRow(model, (*shared)[std::size_t(index)], parent);
    });
}

ListGridRow::ListGridRow(AppModel& model, StoreSummary item, QWidget* parent)
    : QWidget(parent), item_(std::move(item)) {
    setObjectName("listGridRow");
    Localizer l = model.localizer();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 12, 0, 13);
    row->setSpacing(14);
    row->addWidget(new AppIcon(StoreItemArt::icon(item_), 64, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* name = new ClampedLabel(StoreItemText::name(item_, l), 1, this);
    name->setFont(headlineFont());
    texts->addWidget(name);
    auto* description =
        new ClampedLabel(StoreItemText::description(item_, l).value_or(QString()), 2, this);
    description->setFont(systemFont(12));
    QFontMetrics metrics(description->font());
    // The fixed two-line height holds even for an empty description, so every row has the same
    // height, as LazyGrid needs when it sizes all cells from the first one.
    description->setFixedHeight(metrics.lineSpacing() * 2);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StoreItemArt::makeSecondary(description);
    texts->addWidget(description);
    auto* kind = new PlainLabel(StoreItemText::kindWord(item_, l), this);
    kind->setFont(captionFont());
    StoreItemArt::makeSecondary(kind);
    texts->addWidget(kind);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    row->addWidget(new StoreActionButton(model, item_, false, this));
    OpensDetail::apply(this, model, item_, StoreItemText::name(item_, l));
}

void ListGridRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor divider = palette().color(QPalette::Mid);
    divider.setAlphaF(0.5f);
    painter.setPen(divider);
    // Starts at x 78, the 64-pixel icon plus 14 of spacing, so the divider runs under the text and
    // not the icon.
    painter.drawLine(78, height() - 1, width(), height() - 1);
    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Highlight);
        painter.setPen(QPen(ring, 2));
        // A 2-pixel pen on a rect inset by 1 keeps the whole focus ring inside the row.
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

} // namespace morvex
