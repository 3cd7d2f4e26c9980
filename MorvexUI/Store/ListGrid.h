#pragma once

#include "MorvexCore/Store/StoreSummary.h"
#include "MorvexUI/Store/LazyGrid.h"

#include <vector>

namespace morvex {

class AppModel;

// Store items as rows in columns at least 320 wide: icon, name, description,
// kind and action button, with a divider under each row. Rows are built only
// near the visible part of the page.
class ListGrid : public LazyGrid {
    Q_OBJECT

public:
    ListGrid(AppModel& model, std::vector<StoreSummary> items, QWidget* parent = nullptr);
};

// One row of a ListGrid.
class ListGridRow : public QWidget {
    Q_OBJECT

public:
    ListGridRow(AppModel& model, StoreSummary item, QWidget* parent = nullptr);

    const StoreSummary& item() const { return item_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StoreSummary item_;
};

} // namespace morvex
