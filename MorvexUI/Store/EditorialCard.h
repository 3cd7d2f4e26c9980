#pragma once

#include "MorvexCore/Store/StoreSummary.h"
#include "MorvexUI/Store/CardFrame.h"

class QHBoxLayout;

namespace morvex {

class AppModel;
class CoverArt;

// A card of the Discover page's editorial row: eyebrow, name, description
// and the action button on the leading side, the item's art in a circle on
// the trailing side, 250 high. Where the card is too narrow for the circle
// beside the texts, the circle is left out.
class EditorialCard : public CardFrame {
    Q_OBJECT

public:
    EditorialCard(AppModel& model, StoreSummary item, const QString& eyebrow,
                  QWidget* parent = nullptr);

    const StoreSummary& item() const { return item_; }
    CoverArt* art() const { return art_; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    StoreSummary item_;
    QHBoxLayout* row_;
    CoverArt* art_;
};

} // namespace morvex
