#pragma once

#include "MorvexCore/Store/StoreSummary.h"

#include <QAbstractListModel>
#include <vector>

namespace morvex {

// A list of Store items (a shelf or search results) for item views. A new
// list replaces the old one with the fewest signals that describe the
// change: rows kept at both ends stay, changed ones report dataChanged, and
// only the differing middle is removed and inserted.
class StoreItemListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { RepoRole = Qt::UserRole + 1, AppIDRole };

    explicit StoreItemListModel(QObject* parent = nullptr);

    const std::vector<StoreSummary>& items() const noexcept { return items_; }
    const StoreSummary& item(int row) const { return items_.at(static_cast<std::size_t>(row)); }
    void setItems(std::vector<StoreSummary> items);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<StoreSummary> items_;
};

} // namespace morvex
