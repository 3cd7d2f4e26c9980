/*
 * Holds the items of one Store list and offers them as rows to Qt item views: the name is the
 * display text, and repo and appID are extra roles. setItems compares the new list with the old
 * one by repository. It keeps the longest shared prefix and suffix, removes the old middle,
 * inserts the new middle, and then compares the kept rows field by field to report the runs that
 * changed.
 */
#include "MorvexUI/Store/StoreItemListModel.h"

namespace morvex {

StoreItemListModel::StoreItemListModel(QObject* parent) : QAbstractListModel(parent) {}

void StoreItemListModel::setItems(std::vector<StoreSummary> items) {
    // A list equal to the current one emits nothing.
    if (items == items_)
        return;
    // Rows are the same item when their repository is; an item's other
    // fields may change in place.
    const auto sameItem = [](const StoreSummary& a, const StoreSummary& b) {
        return a.repo == b.repo;
    };
    const std::size_t oldCount = items_.size();
    const std::size_t newCount = items.size();
    std::size_t prefix = 0;
    while (prefix < oldCount && prefix < newCount && sameItem(items_[prefix], items[prefix]))
        ++prefix;
    std::size_t suffix = 0;
    // The suffix is limited to what the prefix left over, so the two never overlap. For example,
    // old [a,b,c] to new [a,c] gives prefix 1 and suffix 1, and only old row 1 (b) is removed.
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           sameItem(items_[oldCount - 1 - suffix], items[newCount - 1 - suffix]))
        ++suffix;

    const auto first = static_cast<int>(prefix);
    // Removal comes before insertion at the same first row, so each begin call gets indices that
    // are valid for the list as it is at that moment.
    if (oldCount - suffix > prefix) {
        beginRemoveRows({}, first, static_cast<int>(oldCount - suffix) - 1);
        items_.erase(items_.begin() + first, items_.begin() + static_cast<long>(oldCount - suffix));
        endRemoveRows();
    }
    if (newCount - suffix > prefix) {
        beginInsertRows({}, first, static_cast<int>(newCount - suffix) - 1);
        // Inserted rows are copies from the new list, so the loop below finds them equal and
        // reports nothing for them.
        items_.insert(items_.begin() + first, items.begin() + first,
                      items.begin() + static_cast<long>(newCount - suffix));
        endInsertRows();
    }

    // The kept rows at both ends: one dataChanged per run of changed rows.
    int runStart = -1;
    // The loop runs one step past the end so that a run reaching the last row is closed and
    // reported.
    for (std::size_t row = 0; row <= newCount; ++row) {
        const bool changed = row < newCount && !(items_[row] == items[row]);
        if (changed) {
            // At this point items_ has newCount rows and lines up with the new list index for
            // index.
            items_[row] = std::move(items[row]);
            if (runStart < 0)
                runStart = static_cast<int>(row);
        } else if (runStart >= 0) {
            emit dataChanged(index(runStart), index(static_cast<int>(row) - 1));
            runStart = -1;
        }
    }
}

int StoreItemListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant StoreItemListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const StoreSummary& item = items_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(item.name);
    case RepoRole:
        return QString::fromStdString(item.repo);
    case AppIDRole:
        return QString::fromStdString(item.appID);
    default:
        return {};
    }
}

QHash<int, QByteArray> StoreItemListModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(RepoRole, "repo");
    names.insert(AppIDRole, "appID");
    return names;
}

} // namespace morvex
