#pragma once

#include "MorvexUI/Store/StoreLoading.h"

namespace morvex {

// The Discover page: the hero carousel, the editorial row, one shelf or list
// per featured section in document order, and the Flash promotion.
class DiscoverView : public StoreLoading {
    Q_OBJECT

public:
    explicit DiscoverView(AppModel& model, QWidget* parent = nullptr);

protected:
    bool ready(StoreModel& store) const override;
    QWidget* content(StoreModel& store) override;
    std::size_t contentKey(StoreModel& store) const override;
};

} // namespace morvex
