#pragma once

#include "MorvexCore/Store/StoreSummary.h"

#include <QScrollArea>
#include <vector>

namespace morvex {

class AppModel;
class LazyGrid;

// A horizontal row of game cards, 300 wide, scrolled sideways; only the
// cards near the visible part are built.
class Shelf : public QScrollArea {
    Q_OBJECT

public:
    Shelf(AppModel& model, std::vector<StoreSummary> items, QWidget* parent = nullptr);

    LazyGrid* grid() const { return grid_; }
    QSize sizeHint() const override;

private:
    LazyGrid* grid_;
};

} // namespace morvex
