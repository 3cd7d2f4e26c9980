/*
 * Checks how StoreItemListModel::setItems reports a change of list: each data row describes a list
 * before and after in short words, and the test loads the first list, records the row signals the
 * second load emits, and compares them with the expected ones. QAbstractItemModelTester watches
 * the model throughout, so any signal that disagrees with the row counts fails the test.
 * Afterwards the model's items and each row's RepoRole must match the second list.
 */
#include "MorvexUI/Store/StoreItemListModel.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace morvex;

namespace {

// "b2" is the item of repository "b" at version 2.
std::vector<StoreSummary> itemsFrom(const QString& words) {
    std::vector<StoreSummary> items;
    for (const QString& word : words.split(u' ', Qt::SkipEmptyParts)) {
        StoreSummary item;
        // Repository, app ID and name come from the first letter only, so "b1" and "b2" are the
        // same item at two versions, which the expected signals treat as a change in place.
        item.repo = "github.com/example/" + word.left(1).toStdString();
        item.appID = "io.example." + word.left(1).toStdString();
        item.name = word.left(1).toUpper().toStdString();
        // A bare letter leaves the version at its default.
        if (word.size() > 1)
            item.version = word.mid(1).toStdString();
        items.push_back(item);
    }
    return items;
}

} // namespace

class StoreItemListModelTests : public QObject {
    Q_OBJECT

private slots:
    void replacingSignalsOnlyChangedRows_data();
    void replacingSignalsOnlyChangedRows();
};

void StoreItemListModelTests::replacingSignalsOnlyChangedRows_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("equal list") << "a b c"
                                << "a b c" << QStringList{};
    // An empty string splits into no words, so the list starts empty.
    QTest::newRow("first load") << ""
                                << "a b c" << QStringList{"insert 0-2"};
    QTest::newRow("cleared") << "a b c"
                             << "" << QStringList{"remove 0-2"};
    QTest::newRow("appended") << "a b"
                              << "a b c d" << QStringList{"insert 2-3"};
    QTest::newRow("prepended") << "c d"
                               << "a b c d" << QStringList{"insert 0-1"};
    QTest::newRow("one dropped in the middle") << "a b c d"
                                               << "a c d" << QStringList{"remove 1-1"};
    QTest::newRow("one replaced in the middle")
        << "a b c"
        << "a x c" << QStringList{"remove 1-1", "insert 1-1"};
    QTest::newRow("one item changed in place") << "a b1 c"
                                               << "a b2 c" << QStringList{"change 1-1"};
    // Traced: "a1 b c1" becomes "a2 b x c2", where x goes in at row 2 and pushes c to row 3. The
    // changes are reported after the insert, in the new row numbers.
    QTest::newRow("changes at both ends around an insert")
        << "a1 b c1"
        << "a2 b x c2" << QStringList{"insert 2-2", "change 0-0", "change 3-3"};
    QTest::newRow("two neighbours changed") << "a1 b1 c"
                                            << "a2 b2 c" << QStringList{"change 0-1"};
    // A new order is expected as a full removal and a full insertion, not as moves.
    QTest::newRow("reordered") << "a b c"
                               << "c b a" << QStringList{"remove 0-2", "insert 0-2"};
}

void StoreItemListModelTests::replacingSignalsOnlyChangedRows() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QStringList, expected);

    StoreItemListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Loaded before the connections below, so the first load's signals are not recorded.
    model.setItems(itemsFrom(before));

    QStringList seen;
    const auto range = [](int first, int last) {
        return QString::number(first) + u'-' + QString::number(last);
    };
    connect(
        &model, &QAbstractItemModel::rowsInserted, this,
        [&](const QModelIndex&, int first, int last) { seen << "insert " + range(first, last); });
    connect(
        &model, &QAbstractItemModel::rowsRemoved, this,
        [&](const QModelIndex&, int first, int last) { seen << "remove " + range(first, last); });
    connect(&model, &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex& from, const QModelIndex& to) {
                seen << "change " + range(from.row(), to.row());
            });
    // A reset is recorded too, so a model that reset instead of signalling rows would not match
    // any expected list.
    connect(&model, &QAbstractItemModel::modelReset, this, [&] { seen << "reset"; });

    model.setItems(itemsFrom(after));
    QCOMPARE(seen, expected);
    QVERIFY(model.items() == itemsFrom(after));
    for (int row = 0; row < model.rowCount(); ++row)
        QCOMPARE(model.data(model.index(row), StoreItemListModel::RepoRole).toString(),
                 QString::fromStdString(itemsFrom(after)[static_cast<std::size_t>(row)].repo));
}

QTEST_GUILESS_MAIN(StoreItemListModelTests)
#include "StoreItemListModelTests.moc"
