/*
 * Scrolls one horizontal row of 300-wide game cards, built only near the visible part. The grid is
 * sized to its own size hint and sits in a content widget with margins. The scroll area's height
 * is fixed to that content plus the horizontal scroll bar, so only sideways scrolling happens.
 */
#include "MorvexUI/Store/Shelf.h"

#include "MorvexUI/Store/GameCard.h"
#include "MorvexUI/Store/LazyGrid.h"

#include <QScrollBar>
#include <memory>

namespace morvex {

Shelf::Shelf(AppModel& model, std::vector<StoreSummary> items, QWidget* parent)
    : QScrollArea(parent) {
    setObjectName("shelf");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    grid_ = new LazyGrid(Qt::Horizontal, 300, 300, 22, 0, content);
    grid_->move(2, 10);
    // The items move into a shared vector so the cell factory, which can run long after the
    // constructor, keeps them alive.
    auto shared = std::make_shared<std::vector<StoreSummary>>(std::move(items));
    grid_->setCells(int(shared->size()), [&model, shared](int index, QWidget* parent) {
        return new GameCard(model, (*shared)[std::size_t(index)], 300, parent);
    });
    QSize size = grid_->sizeHint();
    grid_->resize(size);
    // The grid sits at (2, 10), so 4 extra width and 20 extra height leave equal margins on each
    // side.
    content->resize(size.width() + 4, size.height() + 20);
    setWidget(content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(content->height() + horizontalScrollBar()->sizeHint().height());
}

QSize Shelf::sizeHint() const {
    return {600, height()};
}

} // namespace morvex
