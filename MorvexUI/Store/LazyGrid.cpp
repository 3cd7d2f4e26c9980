/*
 * Lays out a grid of equal cells and builds only the cells near the part of the nearest
 * scroll-area ancestor that is on screen. Geometry comes from columnsFor and cellWidthFor, plus a
 * per-width height cache filled by probing cell 0; cellRect turns an index into a rectangle from
 * these. layoutCells runs on resize, show, scroll bar changes and viewport resizes. It moves or
 * drops the built cells and queues the missing ones in waiting_, which buildSome works through in
 * time slices across event-loop turns.
 */
#include "MorvexUI/Store/LazyGrid.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace morvex {

LazyGrid::LazyGrid(Qt::Orientation orientation, int minimumWidth, int maximumWidth,
                   int columnSpacing, int rowSpacing, QWidget* parent)
    : QWidget(parent), orientation_(orientation), minimumWidth_(minimumWidth),
      maximumWidth_(maximumWidth), columnSpacing_(columnSpacing), rowSpacing_(rowSpacing) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Only the vertical grid reports height-for-width, since its row count depends on how many
    // columns fit the width.
    policy.setHeightForWidth(orientation == Qt::Vertical);
    setSizePolicy(policy);
}

void LazyGrid::setCells(int count, Factory factory) {
    // Old cells are deleted at once and every cache is cleared, because the cached heights came
    // from the old factory.
    for (auto& [index, cell] : cells_) {
        delete cell;
    }
    cells_.clear();
    waiting_.clear();
    heights_.clear();
    count_ = count;
    factory_ = std::move(factory);
    updateGeometry();
    layoutCells();
}

int LazyGrid::columnsFor(int width) const {
    if (orientation_ == Qt::Horizontal) {
        return std::max(count_, 1);
    }
    // Counts the minimumWidth cells that fit with gaps between them, at least one; width 1000,
    // minimum 320 and spacing 24 give (1000 + 24) / 344 = 2 columns.
    return std::max(1, (width + columnSpacing_) / (minimumWidth_ + columnSpacing_));
}

int LazyGrid::cellWidthFor(int width) const {
    if (orientation_ == Qt::Horizontal) {
        return minimumWidth_;
    }
    int columns = columnsFor(width);
    // Splits the width left after the gaps, capped at maximumWidth and at least 1; the same
    // example gives (1000 − 24) / 2 = 488.
    int cell = (width - (columns - 1) * columnSpacing_) / columns;
    return std::max(1, std::min(cell, maximumWidth_));
}

int LazyGrid::cellHeightFor(int cellWidth) const {
    if (count_ == 0 || !factory_) {
        return 0;
    }
    auto found = heights_.find(cellWidth);
    if (found != heights_.end()) {
        return found->second;
    }
    // A probe of the first cell tells the height of every cell.
    std::unique_ptr<QWidget> probe(factory_(0, nullptr));
    probe->ensurePolished();
    int height =
        probe->hasHeightForWidth() ? probe->heightForWidth(cellWidth) : probe->sizeHint().height();
    height = std::max(height, probe->minimumSizeHint().height());
    // The map is mutable so const size queries can fill it; each width is probed only once until
    // setCells clears it.
    heights_[cellWidth] = height;
    return height;
}

int LazyGrid::columnCount() const {
    return columnsFor(width());
}

int LazyGrid::cellWidth() const {
    return cellWidthFor(width());
}

int LazyGrid::cellHeight() const {
    return cellHeightFor(cellWidth());
}

int LazyGrid::heightForWidth(int width) const {
    if (count_ == 0) {
        return 0;
    }
    // Rows round up: 5 cells in 2 columns make 3 rows, so 3 cell heights plus 2 row gaps.
    int rows = (count_ + columnsFor(width) - 1) / columnsFor(width);
    return rows * cellHeightFor(cellWidthFor(width)) + (rows - 1) * rowSpacing_;
}

QSize LazyGrid::sizeHint() const {
    if (orientation_ == Qt::Horizontal) {
        // Three cells 200 wide with spacing 16 ask for 600 + 32 = 632 pixels.
        int width = count_ * minimumWidth_ + std::max(0, count_ - 1) * columnSpacing_;
        return {width, cellHeightFor(minimumWidth_)};
    }
    int width = std::max(this->width(), minimumWidth_);
    return {minimumWidth_, heightForWidth(width)};
}

QSize LazyGrid::minimumSizeHint() const {
    if (orientation_ == Qt::Horizontal) {
        return sizeHint();
    }
    return {minimumWidth_, 0};
}

QRect LazyGrid::cellRect(int index) const {
    int columns = columnsFor(width());
    int cellW = cellWidthFor(width());
    int cellH = cellHeightFor(cellW);
    int row = index / columns;
    int column = index % columns;
    // Spacing falls only between cells; the first cell sits at the grid's top-left corner.
    return {column * (cellW + columnSpacing_), row * (cellH + rowSpacing_), cellW, cellH};
}

void LazyGrid::watchScrollArea() {
    QAbstractScrollArea* area = nullptr;
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* found = qobject_cast<QAbstractScrollArea*>(up)) {
            area = found;
            break;
        }
    }
    // An unchanged area returns early, so repeated calls add no duplicate connections or filters.
    if (area == scrollArea_) {
        return;
    }
    if (scrollArea_) {
        scrollArea_->verticalScrollBar()->disconnect(this);
        scrollArea_->horizontalScrollBar()->disconnect(this);
    }
    if (viewport_) {
        viewport_->removeEventFilter(this);
    }
    scrollArea_ = area;
    viewport_ = area ? area->viewport() : nullptr;
    if (area) {
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &LazyGrid::layoutCells);
        connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this,
                &LazyGrid::layoutCells);
        // A viewport resize changes the visible area without resizing the grid, so it is caught
        // here.
        area->viewport()->installEventFilter(this);
    }
}

bool LazyGrid::eventFilter(QObject* watched, QEvent* event) {
    if (viewport_ && watched == viewport_ && event->type() == QEvent::Resize) {
        layoutCells();
    }
    return QWidget::eventFilter(watched, event);
}

bool LazyGrid::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        // Reparenting can move the grid into another scroll area or out of one.
        watchScrollArea();
    }
    return QWidget::event(event);
}

void LazyGrid::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchScrollArea();
    layoutCells();
}

void LazyGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCells();
}

void LazyGrid::layoutCells() {
    if (count_ == 0 || !factory_ || width() <= 0) {
        return;
    }
    if (!scrollArea_) {
        watchScrollArea();
    }
    // The part of the grid on screen, in the grid's own coordinates. Nothing
    // is on screen while the grid is hidden (it lays out again when shown).
    QRect visible;
    if (isVisible()) {
        visible = rect();
        if (viewport_) {
            // The viewport's origin in grid coordinates; for a grid scrolled up by 600 inside a
            // 500-high viewport, the intersection is rows y 600 to 1099.
            QRect port(mapFrom(viewport_, QPoint(0, 0)), viewport_->size());
            visible = rect().intersected(port);
        }
    }
    // Cells a screen away on either side are built ahead; ones beyond two
    // screens are dropped.
    auto grow = [&](QRect area, int screens) {
        int dx = (orientation_ == Qt::Horizontal ? area.width() : 0) * screens;
        int dy = (orientation_ == Qt::Vertical ? area.height() : 0) * screens;
        return area.adjusted(-dx, -dy, dx, dy);
    };
    // An empty visible area, as when hidden, leaves both areas empty, so every built cell is
    // dropped below and nothing is queued.
    QRect build = grow(visible.isEmpty() ? QRect() : visible, 1);
    QRect keep = grow(visible.isEmpty() ? QRect() : visible, 2);

    for (auto it = cells_.begin(); it != cells_.end();) {
        QRect cell = cellRect(it->first);
        if (!keep.intersects(cell)) {
            // Removed from cells_ at once, so the cell is built afresh if it comes back into
            // range; the widget itself goes on a later event-loop turn.
            it->second->deleteLater();
            it = cells_.erase(it);
        } else {
            it->second->setGeometry(cell);
            ++it;
        }
    }
    // The queue is rebuilt on every run, so cells that left the build area before they were built
    // are not built.
    waiting_.clear();
    if (build.isEmpty()) {
        return;
    }
    int columns = columnsFor(width());
    int cellW = cellWidthFor(width());
    int cellH = cellHeightFor(cellW);
    // The first and last cell index that meet an area.
    auto span = [&](QRect area) -> std::pair<int, int> {
        if (orientation_ == Qt::Vertical) {
            int firstRow = std::max(0, area.top() / (cellH + rowSpacing_));
            // Rows use a stride of cell height plus spacing; height 100 and spacing 4 over y 250
            // to 500 give rows 2 to 4, which is indices 4 to 9 in 2 columns, capped at count − 1.
            int lastRow = std::max(0, area.bottom()) / (cellH + rowSpacing_);
            return {firstRow * columns, std::min(count_ - 1, (lastRow + 1) * columns - 1)};
        }
        return {std::max(0, area.left() / (cellW + columnSpacing_)),
                std::min(count_ - 1, std::max(0, area.right()) / (cellW + columnSpacing_))};
    };
    auto [first, last] = span(build);
    auto [firstShown, lastShown] = span(visible);
    // Built from the back of the list: the cells ahead, then those on screen,
    // in order.
    for (int index = last; index >= first; --index) {
        // buildSome takes from the back, so the first on-screen cell is built first, then the rest
        // on screen, then the cells ahead in rising index order.
        if ((index < firstShown || index > lastShown) && !cells_.count(index)) {
            waiting_.push_back(index);
        }
    }
    for (int index = lastShown; index >= firstShown; --index) {
        if (!cells_.count(index)) {
            waiting_.push_back(index);
        }
    }
    buildSome();
}

void LazyGrid::buildSome() {
    // About half a frame of building at a time.
    constexpr qint64 sliceNs = 8'000'000;
    QElapsedTimer clock;
    clock.start();
    // The clock starts at zero, so each call builds at least one waiting cell.
    while (!waiting_.empty() && clock.nsecsElapsed() < sliceNs) {
        int index = waiting_.back();
        waiting_.pop_back();
        // An index can be queued after an earlier slice built it; it is skipped, not built twice.
        if (cells_.count(index)) {
            continue;
        }
        QWidget* cell = factory_(index, this);
        cell->setGeometry(cellRect(index));
        cell->show();
        cells_[index] = cell;
    }
    if (!waiting_.empty() && !buildScheduled_) {
        buildScheduled_ = true;
        // buildScheduled_ allows only one pending continuation; the grid is the timer's context,
        // so the continuation does not run after the grid is destroyed.
        QTimer::singleShot(0, this, [this] {
            buildScheduled_ = false;
            buildSome();
        });
    }
}

} // namespace morvex
