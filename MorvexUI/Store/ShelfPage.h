#pragma once

#include "MorvexUI/Store/StoreLoading.h"
#include "MorvexUI/Store/StoreModel.h"

namespace morvex {

// The Games or Apps page: the shelf's top item as a hero card, then every
// item of the shelf as game cards in a grid.
class ShelfPage : public StoreLoading {
    Q_OBJECT

public:
    ShelfPage(AppModel& model, StoreModel::Shelf shelf, QWidget* parent = nullptr);

    StoreModel::Shelf shelf() const { return shelf_; }

protected:
    bool ready(StoreModel& store) const override;
    QWidget* content(StoreModel& store) override;
    std::size_t contentKey(StoreModel& store) const override;

private:
    StoreModel::Shelf shelf_;
};

} // namespace morvex
