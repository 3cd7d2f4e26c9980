#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

class QAbstractScrollArea;

namespace morvex {

// A grid of equal cells that builds only the cells near the visible part of
// the scroll area it sits in, and drops the ones far from it, so a list of
// hundreds of cards costs only the cards on screen (and their images). Cells
// are built a few at a time, those on screen first, so that building never
// holds the event loop for long; a hidden grid builds nothing.
//
// Vertical: as many columns as fit at `minimumWidth` (each at most
// `maximumWidth`), as many rows as needed. Horizontal: one row of cells
// `minimumWidth` wide, as wide as the cells need (for a horizontal scroll
// area). Every cell is as tall as the first cell wants at the cell width.
class LazyGrid : public QWidget {
    Q_OBJECT

public:
    using Factory = std::function<QWidget*(int index, QWidget* parent)>;

    LazyGrid(Qt::Orientation orientation, int minimumWidth, int maximumWidth, int columnSpacing,
             int rowSpacing, QWidget* parent = nullptr);

    void setCells(int count, Factory factory);
    int count() const { return count_; }
    // The cells built now, by index.
    const std::map<int, QWidget*>& builtCells() const { return cells_; }
    // Cells in or near view are still waiting to be built.
    bool building() const { return !waiting_.empty(); }
    int columnCount() const;
    int cellWidth() const;
    int cellHeight() const;

    bool hasHeightForWidth() const override { return orientation_ == Qt::Vertical; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int columnsFor(int width) const;
    int cellWidthFor(int width) const;
    int cellHeightFor(int cellWidth) const;
    QRect cellRect(int index) const;
    void watchScrollArea();
    void layoutCells();
    // Builds waiting cells for a short slice of time; the rest on a later turn.
    void buildSome();

    Qt::Orientation orientation_;
    int minimumWidth_;
    int maximumWidth_;
    int columnSpacing_;
    int rowSpacing_;
    int count_ = 0;
    Factory factory_;
    std::map<int, QWidget*> cells_;
    mutable std::map<int, int> heights_; // cell width to cell height
    QPointer<QAbstractScrollArea> scrollArea_;
    // Its viewport, kept apart: events reach the filter while the scroll
    // area is being destroyed, when it must no longer be used.
    QPointer<QWidget> viewport_;
    std::vector<int> waiting_; // cells to build, the next one last
    bool buildScheduled_ = false;
};

} // namespace morvex
