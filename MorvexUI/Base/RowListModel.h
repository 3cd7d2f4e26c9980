/*
 * A Qt list model over a vector of rows, updated by key so that views receive fine-grained signals
 * instead of a reset. setRows makes rows_ equal to the new list in two passes. First, rows whose
 * key is gone are removed. Then the new list is walked forward, inserting runs of unknown keys,
 * moving an existing row up to its place and replacing a row whose value differs. Row needs ==,
 * and each key is expected to appear once in a list.
 */
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace morvex {

// A list of rows keyed by a text, for views over lists that can be long.
// setRows() tells views only what changed: removed, inserted and moved rows,
// and dataChanged for a row whose value differs. data() only reads memory.
template <typename Row> class RowListModel : public QAbstractListModel {
public:
    // Rows report their key under this role as a QString.
    static constexpr int keyRole = Qt::UserRole;

    using KeyOf = std::function<std::string(const Row&)>;
    using DisplayOf = std::function<QString(const Row&)>;

    RowListModel(KeyOf keyOf, DisplayOf displayOf, QObject* parent = nullptr)
        : QAbstractListModel(parent), keyOf_(std::move(keyOf)), displayOf_(std::move(displayOf)) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // A flat list: any valid parent has no children.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // Rejects invalid and out-of-range indexes and any index with a parent.
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        const Row& row = rows_[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return displayOf_(row);
        if (role == keyRole)
            return QString::fromStdString(keyOf_(row));
        return {};
    }

    const std::vector<Row>& rows() const noexcept { return rows_; }
    const Row& at(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

    void setRows(const std::vector<Row>& next) {
        std::unordered_set<std::string> nextKeys;
        for (const Row& row : next)
            nextKeys.insert(keyOf_(row));
        removeRowsNotIn(nextKeys);

        // Taken after removal and before any insert, so it holds exactly the surviving old keys.
        std::unordered_set<std::string> currentKeys;
        for (const Row& row : rows_)
            currentKeys.insert(keyOf_(row));

        // Before each step, rows_[0, i) already equals next[0, i), and every surviving row not yet
        // placed sits at or after i.
        std::size_t i = 0;
        while (i < next.size()) {
            const std::string key = keyOf_(next[i]);
            if (!currentKeys.contains(key)) {
                // A run of new rows goes in at once.
                std::size_t end = i + 1;
                while (end < next.size() && !currentKeys.contains(keyOf_(next[end])))
                    ++end;
                // With rows_ [a, c] and next [a, b, d, c], at i = 1 the new b and d go in as rows
                // 1 to 2 in one signal, and i jumps to 3.
                beginInsertRows({}, static_cast<int>(i), static_cast<int>(end - 1));
                rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i),
                             next.begin() + static_cast<std::ptrdiff_t>(i),
                             next.begin() + static_cast<std::ptrdiff_t>(end));
                endInsertRows();
                i = end;
                continue;
            }
            if (keyOf_(rows_[i]) != key) {
                std::size_t from = i + 1;
                // The search stays in range: the key is a surviving one, and by the invariant it
                // lies beyond i.
                while (keyOf_(rows_[from]) != key)
                    ++from;
                // The move is always upward, so the destination index i is exactly where the row
                // ends up; rotate then shifts rows i to from − 1 down by one.
                beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {},
                              static_cast<int>(i));
                std::rotate(rows_.begin() + static_cast<std::ptrdiff_t>(i),
                            rows_.begin() + static_cast<std::ptrdiff_t>(from),
                            rows_.begin() + static_cast<std::ptrdiff_t>(from + 1));
                endMoveRows();
            }
            // Compared after any move, so the row's new value is checked against the row now at i.
            if (!(rows_[i] == next[i])) {
                rows_[i] = next[i];
                const QModelIndex changed = index(static_cast<int>(i));
                emit dataChanged(changed, changed);
            }
            ++i;
        }
    }

private:
    // Walks backward so that erasing never shifts rows not yet visited; each contiguous run of
    // gone keys is removed with one signal.
    void removeRowsNotIn(const std::unordered_set<std::string>& keys) {
        std::size_t end = rows_.size();
        while (end > 0) {
            if (keys.contains(keyOf_(rows_[end - 1]))) {
                --end;
                continue;
            }
            std::size_t start = end - 1;
            while (start > 0 && !keys.contains(keyOf_(rows_[start - 1])))
                --start;
            beginRemoveRows({}, static_cast<int>(start), static_cast<int>(end - 1));
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(start),
                        rows_.begin() + static_cast<std::ptrdiff_t>(end));
            endRemoveRows();
            end = start;
        }
    }

    KeyOf keyOf_;
    DisplayOf displayOf_;
    std::vector<Row> rows_;
};

} // namespace morvex
