/*
 * Provides two layouts that share ItemListLayout's owned item list and differ only in placement.
 * Each measures height-for-width by running its placement with apply false, and places items by
 * running it with apply true from setGeometry, so the measured and the placed heights match.
 * AdaptiveGridLayout derives a column count from the width and gives every shown item the same
 * width. FlowLayout keeps preferred sizes and wraps to a new line.
 */
#include "MorvexUI/Common/AdaptiveGrid.h"

#include <QWidget>
#include <algorithm>

namespace morvex {
namespace {

// A hidden widget's item reports empty, so it takes no cell or slot.
bool shown(QLayoutItem* item) {
    return !item->isEmpty();
}

// Items whose height depends on width, such as wrapped text, are measured at the width they will
// get.
int itemHeight(QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

} // namespace

ItemListLayout::~ItemListLayout() {
    // The layout owns its items and deletes each one it takes until takeAt() returns null.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void ItemListLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* ItemListLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* ItemListLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

AdaptiveGridLayout::AdaptiveGridLayout(int minimumItemWidth, int spacing, QWidget* parent)
    : ItemListLayout(parent), minimumItemWidth_(std::max(1, minimumItemWidth)) {
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

void AdaptiveGridLayout::setMinimumItemWidth(int width) {
    minimumItemWidth_ = std::max(1, width);
    invalidate();
}

int AdaptiveGridLayout::columnsFor(int width) const {
    const int gap = std::max(0, spacing());
    // Each column except the last needs one gap: width 500, gap 16, minimum 150 gives 516 / 166 =
    // 3 columns; width 100 gives 0, raised to 1, so a single item narrower than the minimum.
    return std::max(1, (width + gap) / (minimumItemWidth_ + gap));
}

int AdaptiveGridLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize AdaptiveGridLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    // The hint is the width of three minimum columns and their two gaps.
    const int width = minimumItemWidth_ * 3 + spacing() * 2 + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize AdaptiveGridLayout::minimumSize() const {
    const QMargins m = contentsMargins();
    return {minimumItemWidth_ + m.left() + m.right(), 0};
}

void AdaptiveGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int AdaptiveGridLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = std::max(0, spacing());
    const int columns = columnsFor(area.width());
    // Width 500 with 3 columns and gap 16 gives (500 - 32) / 3 = 156 each; pixels left over by the
    // division stay at the right edge.
    const int itemWidth = std::max(1, (area.width() - gap * (columns - 1)) / columns);
    int y = area.y();
    int column = 0;
    int rowHeight = 0;
    QList<QLayoutItem*> row;
    auto finishRow = [&] {
        if (row.isEmpty())
            return;
        if (apply) {
            for (int i = 0; i < row.size(); ++i)
                row[i]->setGeometry(
                    QRect(area.x() + i * (itemWidth + gap), y, itemWidth, rowHeight));
        }
        y += rowHeight + gap;
        row.clear();
        rowHeight = 0;
        column = 0;
    };
    for (QLayoutItem* item : items_) {
        if (!shown(item))
            continue;
        row.append(item);
        // Every item in a row is given the row's height, taken from its tallest item at the column
        // width.
        rowHeight = std::max(rowHeight, itemHeight(item, itemWidth));
        if (++column == columns)
            finishRow();
    }
    finishRow();
    // Takes back the gap finishRow() added after the last row; with no shown items the content
    // height is 0.
    const int used = y == area.y() ? 0 : y - gap - area.y();
    return used + contentsMargins().top() + contentsMargins().bottom();
}

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : ItemListLayout(parent), horizontal_(horizontalSpacing), vertical_(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::sizeHint() const {
    // The hint is only the largest single item plus margins, the least that still fits every item.
    return minimumSize();
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : items_)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem* item : items_) {
        if (!shown(item))
            continue;
        // Caps an over-wide item at the line's width, so it fills one line alone.
        const QSize hint = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
        // Wraps only when the item is not first on its line: with the area from x 0 to 199, an
        // item 60 wide at x 150 would reach 210 and moves down.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + vertical_;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + horizontal_;
        lineHeight = std::max(lineHeight, hint.height());
    }
    // With no shown items this is just the vertical margins.
    return y + lineHeight - area.y() + contentsMargins().top() + contentsMargins().bottom();
}

} // namespace morvex
