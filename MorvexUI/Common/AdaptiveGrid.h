#pragma once

#include <QLayout>
#include <QList>

namespace morvex {

// The item list both layouts below keep; they differ only in placement.
class ItemListLayout : public QLayout {
public:
    using QLayout::QLayout;
    ~ItemListLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

protected:
    QList<QLayoutItem*> items_;
};

// Lays its items out in as many equal columns as fit, each at least
// `minimumItemWidth` wide, stretched to share the width; rows are as tall as
// their tallest item. Used by card and tile grids.
class AdaptiveGridLayout : public ItemListLayout {
public:
    explicit AdaptiveGridLayout(int minimumItemWidth, int spacing = 16, QWidget* parent = nullptr);

    int minimumItemWidth() const { return minimumItemWidth_; }
    void setMinimumItemWidth(int width);
    // The number of columns for a given width of the layout's contents.
    int columnsFor(int width) const;

    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    int minimumItemWidth_;
};

// Lays its items out left to right at their preferred sizes, wrapping to a
// new line when the width runs out (chips, buttons of varying length).
class FlowLayout : public ItemListLayout {
public:
    explicit FlowLayout(int horizontalSpacing = 8, int verticalSpacing = 8,
                        QWidget* parent = nullptr);

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    int horizontal_;
    int vertical_;
};

} // namespace morvex
