#pragma once

#include "MorvexCore/Store/StoreSummary.h"

#include <QWidget>

namespace morvex {

class AppModel;
class CoverArt;
class StoreActionButton;

// The large card at the top of the Store pages: the item's cover across the
// full width, darkened towards the bottom and tinted in the item's colour
// from the leading edge, with the eyebrow, name, description, icon and the
// item's large action button over it. Always drawn in dark colours.
class HeroCard : public QWidget {
    Q_OBJECT

public:
    HeroCard(AppModel& model, StoreSummary item, const QString& eyebrow, QWidget* parent = nullptr);

    const StoreSummary& item() const { return item_; }
    StoreActionButton* actionButton() const { return action_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    StoreSummary item_;
    CoverArt* cover_;
    QWidget* shade_;
    StoreActionButton* action_;
};

} // namespace morvex
