#pragma once

#include "MorvexCore/Store/StoreSummary.h"

#include <QWidget>
#include <optional>

namespace morvex {

class AppModel;
class CoverArt;
class StoreActionButton;

// The small card of shelves and grids: a 16:9 cover above a row of icon,
// name, second line and action button. A fixed width when given, else the
// width of its cell.
class GameCard : public QWidget {
    Q_OBJECT

public:
    GameCard(AppModel& model, StoreSummary item, std::optional<int> width = std::nullopt,
             QWidget* parent = nullptr);

    const StoreSummary& item() const { return item_; }
    CoverArt* cover() const { return cover_; }
    StoreActionButton* actionButton() const { return action_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int rowHeight() const;

    StoreSummary item_;
    CoverArt* cover_;
    QWidget* row_;
    StoreActionButton* action_;
};

} // namespace morvex
