#pragma once

#include "MorvexUI/Store/StorePage.h"

namespace morvex {

// What the window shows while the search field holds text: the results as a
// list grid, "Nothing found", the failure with Try Again, or progress while
// the search runs.
class SearchResultsView : public StorePage {
    Q_OBJECT

public:
    explicit SearchResultsView(AppModel& model, QWidget* parent = nullptr);

protected:
    void watch(StoreModel& store) override;
    QWidget* build() override;
};

} // namespace morvex
