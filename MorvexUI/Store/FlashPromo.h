#pragma once

#include "MorvexUI/Store/CardFrame.h"

namespace morvex {

class AppModel;

// The card at the foot of the Discover page that leads to the Flash page.
class FlashPromo : public CardFrame {
    Q_OBJECT

public:
    explicit FlashPromo(AppModel& model, QWidget* parent = nullptr);
};

} // namespace morvex
