#include "MorvexUI/Store/LazyGrid.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

using namespace morvex;

namespace {

class Cell : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {200, 100}; }
};

} // namespace

// The grid behind every long Store list: a list of hundreds of items must
// cost only the cells near the screen, however the page around it is put
// together and shown.
class LazyGridTests : public QObject {
    Q_OBJECT

private slots:
    void buildsOnlyTheCellsNearTheScreen_data() {
        QTest::addColumn<Qt::Orientation>("orientation");
        QTest::newRow("vertical") << Qt::Vertical;
        QTest::newRow("horizontal") << Qt::Horizontal;
    }

    void buildsOnlyTheCellsNearTheScreen() {
        QFETCH(Qt::Orientation, orientation);
        const bool vertical = orientation == Qt::Vertical;
        QScrollArea area;
        area.resize(800, 600);
        // As the pages do: the grid goes into its content first, and the
        // content into the scroll area afterwards.
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* grid = new LazyGrid(orientation, 200, 300, 10, 10, content);
        int made = 0;
        grid->setCells(500, [&](int, QWidget* parent) {
            ++made;
            return new Cell(parent);
        });
        column->addWidget(grid);
        if (vertical) {
            area.setWidgetResizable(true);
        } else {
            grid->resize(grid->sizeHint());
            content->resize(grid->sizeHint() + QSize(20, 20));
        }
        area.setWidget(content);
        QVERIFY(grid->builtCells().empty()); // nothing is built while hidden

        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // Three screens at the most: the one shown and one on either side.
        const int screenful = vertical ? 3 * 6 : 4;
        QTRY_VERIFY(grid->builtCells().size() >= std::size_t(screenful));
        QTest::qWait(100);
        QVERIFY2(made < 3 * screenful + 2, qPrintable(QString("%1 cells made").arg(made)));
        QVERIFY(grid->builtCells().count(0));

        // At the far end, the cells there are built and those at the start dropped.
        QScrollBar* bar = vertical ? area.verticalScrollBar() : area.horizontalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        QTRY_VERIFY(grid->builtCells().count(499));
        QVERIFY(!grid->builtCells().count(0));
        QVERIFY(grid->builtCells().size() < std::size_t(3 * screenful + 2));
    }
};

QTEST_MAIN(LazyGridTests)
#include "LazyGridTests.moc"
