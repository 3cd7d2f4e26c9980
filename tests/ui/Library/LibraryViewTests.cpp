/*
 * Drives the Library page through a PageFixture. Each test installs the apps it names, opens the
 * view at 900 by 700, and acts on it as a user would: it clicks tiles, stars and filter buttons,
 * presses keys, or triggers context-menu actions. Results are read back from the view's row model,
 * its stacked states, the tile geometry that LibraryTile computes, the window's pixels, and the
 * AppModel the page shares with the fixture. Changes land after the call that causes them, so
 * checks first wait through waitIdle on the model or a QTRY macro. Dialogs answers questions from
 * a queue, and Desktop's recorded URLs are read back.
 */
#include "MorvexCore/Library/ProfileStore.h"
#include "MorvexUI/Common/Desktop.h"
#include "MorvexUI/Common/Dialogs.h"
#include "MorvexUI/Common/Lift.h"
#include "MorvexUI/Library/LibraryListModel.h"
#include "MorvexUI/Library/LibraryTile.h"
#include "MorvexUI/Library/LibraryView.h"
#include "MorvexUI/Model/AppModel.h"
#include "tests/ui/support/PageFixture.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <filesystem>
#include <set>

using namespace morvex;
using namespace morvex::test;
namespace fs = std::filesystem;

namespace {

// The Library page with the apps named installed (ids com.example.<lower-case name>).
struct Fixture : PageFixture<LibraryView> {
    // Each name is written as an app and installed straight into the library before the page
    // opens, so the view starts with those rows. An empty list gives an empty library.
    explicit Fixture(const std::vector<std::string>& names) {
        for (const std::string& name : names)
            installDirectly(writeApp(idOf(name), name));
        open({900, 700});
    }

    // The name is lower-cased through QString, so "Charlie" gives com.example.charlie, the form
    // every expected id below is written in.
    static std::string idOf(const std::string& name) {
        return "com.example." + QString::fromStdString(name).toLower().toStdString();
    }

    // Gives ids in the view's row order, the order the grid shows. The tests check it for
    // alphabetical order, favorites first, and the favorites filter.
    std::vector<std::string> shownIDs() const {
        std::vector<std::string> ids;
        for (const InstalledApp& app : view->rows()->apps())
            ids.push_back(app.id());
        return ids;
    }
    // Maps the id to its row in the view's list model and makes an index from it, for visualRect
    // and the data roles.
    QModelIndex indexOf(const std::string& id) const {
        return view->rows()->index(view->rows()->row(id));
    }
    // The context menu of the app's tile, as a right click opens it.
    std::unique_ptr<QMenu> menuOf(const std::string& id) {
        // The menu is built from the model's apps rather than the view's rows, so an app hidden by
        // the favorites filter still gets one. An unknown id gives a null pointer. The unique_ptr
        // deletes each menu when the caller is done with it.
        for (const InstalledApp& app : model->apps())
            if (app.id() == id)
                return std::unique_ptr<QMenu>(view->makeMenu(app, view.get()));
        return nullptr;
    }
    // Separators come out as "-", so a whole menu compares against one string list.
    QStringList menuEntries(const std::string& id) {
        QStringList entries;
        auto menu = menuOf(id);
        for (QAction* action : menu->actions())
            entries << (action->isSeparator() ? QString("-") : action->text());
        return entries;
    }
    // Finds the action by its object name, such as "quitAction", and returns false when the menu
    // has none. QVERIFY around a call then fails on a missing entry rather than passing silently.
    bool trigger(const std::string& id, const char* action) {
        auto menu = menuOf(id);
        auto* found = menu->findChild<QAction*>(action);
        if (found == nullptr)
            return false;
        found->trigger();
        return true;
    }
};

} // namespace

// Each private slot is one test, and QTest runs them in order after initTestCase. Each test builds
// its own Fixture, so no library state passes from one test to the next.
class LibraryViewTests : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every other slot, so each fixture sees MORVEX_STORE_API set and empty.
    void initTestCase() { qputenv("MORVEX_STORE_API", QByteArray()); }

    // Unstarred apps stay alphabetical. Starring delta and then bravo gives delta, bravo, alpha,
    // charlie: starred apps come first, and within that block the earlier star comes first.
    void tilesFollowTheLibraryOrderWithFavoritesFirst() {
        Fixture f({"Alpha", "Bravo", "Charlie", "Delta"});
        // For the rest of the test, the tester checks every signal and index the row model emits,
        // and it fails the test through QtTest on any inconsistency. This covers the reorders that
        // the star clicks and filter changes cause.
        QAbstractItemModelTester tester(f.view->rows(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(f.shownIDs(),
                 (std::vector<std::string>{"com.example.alpha", "com.example.bravo",
                                           "com.example.charlie", "com.example.delta"}));
        // Starred from the tiles' stars: the later star stands behind.
        for (const char* id : {"com.example.delta", "com.example.bravo"}) {
            // indexOf runs again on each pass because starring delta moves it to the front and
            // shifts the other tiles. The star is hit at the centre of the rectangle LibraryTile
            // computes from the cell and the current tile width.
            const QRect cell = f.view->grid()->visualRect(f.indexOf(id));
            const QPoint star =
                LibraryTile::starRect(cell, f.view->grid()->tile()->tileWidth()).center();
            QTest::mouseClick(f.view->grid()->viewport(), Qt::LeftButton, {}, star);
            // The second click waits until the first favorite has reached the model, so bravo's
            // cell is looked up in its settled position.
            QVERIFY(waitIdle(*f.model));
        }
        QCOMPARE(f.shownIDs(),
                 (std::vector<std::string>{"com.example.delta", "com.example.bravo",
                                           "com.example.alpha", "com.example.charlie"}));
        // The filter button sets the model's flag. Two favorites remain, so the grid stays the
        // shown state.
        QTest::mouseClick(f.view->findChild<QPushButton*>("libraryFilterFavorites"),
                          Qt::LeftButton);
        QVERIFY(f.model->showFavoritesOnly());
        QCOMPARE(f.shownIDs(),
                 (std::vector<std::string>{"com.example.delta", "com.example.bravo"}));
        QCOMPARE(f.view->states()->currentWidget(), f.view->grid());

        // The filter with no favorites left shows its own empty state, without buttons.
        f.model->toggleFavorite("com.example.delta");
        // The stars are cleared through the model rather than the tiles. Once both are off, the
        // filter has nothing left to show.
        f.model->toggleFavorite("com.example.bravo");
        QVERIFY(waitIdle(*f.model));
        // The no-favorites state is a separate page of the stack, told apart from the
        // empty-library state by having no buttons.
        QCOMPARE(f.view->states()->currentWidget()->objectName(), QString("libraryNoFavorites"));
        QVERIFY(!f.view->states()->currentWidget()->findChild<QPushButton*>());
        // Switching back to All brings the four apps back, and the grid is the shown state again.
        QTest::mouseClick(f.view->findChild<QPushButton*>("libraryFilterAll"), Qt::LeftButton);
        QCOMPARE(f.view->states()->currentWidget(), f.view->grid());
    }

    // With no apps installed, libraryEmptyState and both of its buttons show under either filter.
    // An empty library wins over the no-favorites state.
    void anEmptyLibraryShowsItsStateWhateverTheFilter() {
        Fixture f({});
        for (bool favorites : {false, true}) {
            // The state is read right after the flag changes, with no wait, so the stack must
            // switch at once.
            f.model->setShowFavoritesOnly(favorites);
            QWidget* shown = f.view->states()->currentWidget();
            QCOMPARE(shown->objectName(), QString("libraryEmptyState"));
            auto* discover = shown->findChild<QPushButton*>("libraryDiscoverButton");
            QVERIFY(discover && shown->findChild<QPushButton*>("libraryEmptyInstallButton"));
        }
        // The section is set to the library first, so the discover button's effect shows as a
        // change to Page::discover.
        f.model->setSection(Page::library);
        QTest::mouseClick(
            f.view->states()->currentWidget()->findChild<QPushButton*>("libraryDiscoverButton"),
            Qt::LeftButton);
        QCOMPARE(f.model->section(), Page::discover);
        // The page's own toolbar item, which the window places in its toolbar.
        auto* install = f.view->findChild<QAction*>("installPackage");
        // The action is among the page's own actions, and no in-page installPackageButton exists.
        // Triggering the action sets the model's import request.
        QVERIFY(install && f.view->actions().contains(install));
        QVERIFY(!f.view->findChild<QPushButton*>("installPackageButton"));
        install->trigger();
        QVERIFY(f.model->requestImport());
    }

    // Across five widths, the columns of the first row must end inside the viewport with no room
    // for another column. The tile width must also stay within LibraryTile's minimum and maximum.
    void tilesFillTheRowWithAsManyColumnsAsFit() {
        Fixture f({"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf"});
        LibraryGrid* grid = f.view->grid();
        // Where the tiles of the first row end: every tile lies inside the
        // view, and no room is left for one more column of the narrowest tiles.
        auto rowEnd = [&] {
            // Distinct left edges count the columns and the furthest right edge marks where they
            // end, to go in the failure message.
            std::set<int> lefts;
            int right = 0;
            for (int row = 0; row < f.view->rows()->rowCount(); ++row) {
                const QRect tile = LibraryTile::tileRect(
                    grid->visualRect(f.view->rows()->index(row)), grid->tile()->tileWidth());
                lefts.insert(tile.left());
                right = std::max(right, tile.left() + tile.width());
            }
            return QString("%1 columns of %2 end at %3 of %4")
                .arg(lefts.size())
                .arg(grid->tile()->tileWidth())
                .arg(right)
                .arg(grid->viewport()->width());
        };
        // right is one past the rightmost pixel (right() + 1), so tiles ending exactly at the
        // viewport edge give right == width and still fit. The second term fails when one more
        // spacing plus a minimum-width column would also fit.
        auto fills = [&] {
            int right = 0;
            for (int row = 0; row < f.view->rows()->rowCount(); ++row)
                right = std::max(right,
                                 LibraryTile::tileRect(grid->visualRect(f.view->rows()->index(row)),
                                                       grid->tile()->tileWidth())
                                         .right() +
                                     1);
            const int width = grid->viewport()->width();
            return right <= width &&
                   right + LibraryTile::columnSpacing + LibraryTile::minimumWidth > width;
        };
        // QTRY_VERIFY2 retries because the grid lays out again after the resize. When it times
        // out, it prints rowEnd, for example "3 columns of 280 end at 880 of 900".
        for (int width : {600, 640, 900, 1000, 1400}) {
            f.view->resize(width, 700);
            QTRY_VERIFY2(fills(), qPrintable(rowEnd()));
            const int tile = grid->tile()->tileWidth();
            QVERIFY(tile >= LibraryTile::minimumWidth && tile <= LibraryTile::maximumWidth);
        }
    }

    // Where the tiles only fit without the scroll bar at their wider size,
    // the grid settles on one size and stays there.
    void theGridSettlesWhereTheScrollBarDecidesTheFit() {
        Fixture f({"Alpha", "Bravo", "Charlie", "Delta", "Echo"});
        LibraryGrid* grid = f.view->grid();
        // A state pairs the tile width with whether the scroll bar shows, since the two change
        // together when the fit depends on the bar.
        const auto state = [&] {
            return std::pair{grid->tile()->tileWidth(), grid->verticalScrollBar()->isVisible()};
        };
        // Settled: ten looks 100 ms apart find the same size. A grid that
        // flips between its two sizes never gets there; one that is only slow
        // on a busy machine does.
        const auto settles = [&] {
            // The 30 second cap keeps a grid that flips between sizes from hanging the test. The
            // loop then ends short of ten matches, and settles returns false.
            QElapsedTimer waited;
            waited.start();
            auto seen = state();
            int same = 0;
            while (same < 10 && waited.elapsed() < 30000) {
                QTest::qWait(100);
                // Any change resets the count to zero, so only ten unchanged looks in a row end
                // the loop.
                same = state() == seen ? same + 1 : 0;
                seen = state();
            }
            return same == 10;
        };
        // Both sizes must settle, the second reached by growing from the first settled one.
        f.view->resize(669, 560);
        QVERIFY(settles());
        f.view->resize(1009, 780);
        QVERIFY(settles());
        // Whichever size the grid kept, every tile ends left of the viewport's right edge, so none
        // is cut off beside the scroll bar.
        for (int row = 0; row < f.view->rows()->rowCount(); ++row) {
            const QRect tile = LibraryTile::tileRect(grid->visualRect(f.view->rows()->index(row)),
                                                     grid->tile()->tileWidth());
            QVERIFY(tile.right() < grid->viewport()->width());
        }
    }

    // A cover rests on the shadow a Store card's cover rests on, and keeps
    // it where a neighbouring cell alone is drawn again.
    void aCoverRestsOnTheStoreCardsShadow() {
        Fixture f({"Alpha", "Bravo"});
        LibraryGrid* grid = f.view->grid();
        const int width = grid->tile()->tileWidth();
        const QModelIndex alphaIndex = f.indexOf("com.example.alpha");
        const QRect alpha = LibraryTile::coverRect(grid->visualRect(alphaIndex), width);
        const QRect bravo =
            LibraryTile::coverRect(grid->visualRect(f.indexOf("com.example.bravo")), width);
        // What the window shows, not a fresh drawing of it.
        auto shown = [&] { return f.view->screen()->grabWindow(f.view->winId()).toImage(); };
        // The grab is of the view's whole window, so each viewport point is mapped into view
        // coordinates before its gray level is read.
        auto at = [&](const QImage& image, QPoint point) {
            return qGray(image.pixel(grid->viewport()->mapTo(f.view.get(), point)));
        };
        QImage image = shown();
        // Where no tile's shadow reaches.
        const int page = at(image, {bravo.right() + 60, bravo.center().y()});
        // Shadow depth is the page's gray minus the pixel's gray, 3 pixels below Alpha's cover or
        // 3 left of Bravo's, so a larger number means a darker shadow.
        const int below = page - at(image, {alpha.center().x(), alpha.bottom() + 3});
        const int beside = page - at(image, {bravo.left() - 3, bravo.center().y()});

        // A Store card's cover of the same size, at rest.
        QWidget stage;
        // The card has a 100 pixel margin on every side for its shadow. The pixel at (10, 10) lies
        // in that margin, far from the card, as the page reference.
        stage.resize(alpha.width() + 200, alpha.height() + 200);
        auto* card = new QWidget(&stage);
        card->setGeometry(100, 100, alpha.width(), alpha.height());
        // The reference card gets its shadow from Lift and is rendered with grab, so the library
        // is measured against the real Store look rather than fixed numbers.
        Lift::apply(card, 14);
        const QImage store = stage.grab().toImage();
        const QRect cover = card->geometry();
        const int storePage = qGray(store.pixel(10, 10));
        const int storeBelow =
            storePage - qGray(store.pixel(cover.center().x(), cover.bottom() + 3));
        const int storeBeside =
            storePage - qGray(store.pixel(cover.left() - 3, cover.center().y()));
        // The reference must itself show a shadow below and beside. Without that, the comparison
        // after it would also pass with no shadows at all.
        QVERIFY2(storeBelow > 5 && storeBeside > 3,
                 qPrintable(QString("%1 %2").arg(storeBelow).arg(storeBeside)));
        // The library's shadow may differ from the reference by at most 3 gray levels on each
        // side.
        QVERIFY2(std::abs(below - storeBelow) <= 3 && std::abs(beside - storeBeside) <= 3,
                 qPrintable(QString("below %1 (a Store cover %2), beside %3 (%4)")
                                .arg(below)
                                .arg(storeBelow)
                                .arg(beside)
                                .arg(storeBeside)));

        // Bravo's shadow beside it lies in Alpha's cell: drawing that cell
        // alone again, as when its cover arrives, leaves it there.
        grid->viewport()->repaint();
        // Alpha's cell is repainted alone after a full repaint. The grab after it must still show
        // Bravo's shadow where it falls inside Alpha's cell, at the depth measured before.
        grid->viewport()->repaint(grid->visualRect(alphaIndex));
        QCOMPARE(page - at(shown(), {bravo.left() - 3, bravo.center().y()}), beside);
    }

    // Each row gives the selected index at the start (-1 for none), the key, the view width, and
    // the index expected among ten apps, AppA to AppJ.
    void arrowKeysMoveTheSelection_data() {
        QTest::addColumn<int>("start"); // -1: nothing selected
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("expected");
        QTest::newRow("no selection selects the first") << -1 << int(Qt::Key_Down) << 900 << 0;
        QTest::newRow("up from 1") << 1 << int(Qt::Key_Up) << 900 << 0;
        // At the last tile, Right and Down leave the selection in place, and Left at the first
        // does the same. Nothing wraps.
        QTest::newRow("right from the last") << 9 << int(Qt::Key_Right) << 900 << 9;
        QTest::newRow("down from the last") << 9 << int(Qt::Key_Down) << 900 << 9;
        QTest::newRow("left from 0") << 0 << int(Qt::Key_Left) << 900 << 0;
        QTest::newRow("down by three, two columns") << 0 << int(Qt::Key_Down) << 560 << 3;
        QTest::newRow("down by three, five columns") << 0 << int(Qt::Key_Down) << 1400 << 3;
        QTest::newRow("right from 4") << 4 << int(Qt::Key_Right) << 900 << 5;
    }

    void arrowKeysMoveTheSelection() {
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, width);
        QFETCH(int, expected);
        std::vector<std::string> names;
        for (int i = 0; i < 10; ++i)
            names.push_back("App" + std::string(1, char('A' + i)));
        Fixture f(names);
        f.view->resize(width, 700);
        LibraryGrid* grid = f.view->grid();
        const auto ids = f.shownIDs();
        // With -1 nothing is selected, the case the first data row covers.
        if (start >= 0)
            grid->setSelection(ids[std::size_t(start)]);
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key(key));
        QCOMPARE(grid->selection(), std::optional(ids[std::size_t(expected)]));
    }

    void playStartsTheAppAndQuitStopsIt() {
        Fixture f({"Sleeper"});
        const std::string id = "com.example.sleeper";
        LibraryGrid* grid = f.view->grid();
        // Return without a selection is not the page's to handle.
        grid->setFocus();
        // With no tile selected, Return starts nothing. waitIdle makes sure no launch is pending
        // before isRunning is checked.
        QTest::keyClick(grid, Qt::Key_Return);
        QVERIFY(waitIdle(*f.model));
        QVERIFY(!f.model->isRunning(id));

        // A double click selects the tile and launches the real app.
        const QRect cell = grid->visualRect(f.indexOf(id));
        // A double click at a point inside the cell selects the tile and starts the app.
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.topLeft() + QPoint(20, 20));
        QCOMPARE(grid->selection(), std::optional(id));
        // RunningRole turns true only once the process has started, hence the 3 s retry. The
        // running record under the fixture root must then list it too.
        QTRY_VERIFY_WITH_TIMEOUT(f.indexOf(id).data(LibraryListModel::RunningRole).toBool(), 3000);
        QVERIFY(!RunningApps(f.root).snapshot().empty());
        // The menu's first entry follows the running state: Quit while running, Play once stopped.
        QCOMPARE(f.menuEntries(id).first(), QString("Quit"));

        QVERIFY(f.trigger(id, "quitAction"));
        // Quitting gets 8 s. The row and the running record under the root are each waited on, so
        // both must clear.
        QTRY_VERIFY_WITH_TIMEOUT(!f.indexOf(id).data(LibraryListModel::RunningRole).toBool(), 8000);
        QTRY_VERIFY_WITH_TIMEOUT(RunningApps(f.root).snapshot().empty(), 5000);
        QCOMPARE(f.menuEntries(id).first(), QString("Play"));

        // Return on the selected tile plays it again.
        QTest::keyClick(grid, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(f.model->isRunning(id), 3000);
    }

    // The round button takes single clicks: a double click on it, a habit
    // from other grids, plays once and does not quit what it started.
    void aDoubleClickOnThePlayButtonPlaysOnce() {
        Fixture f({"Sleeper"});
        const std::string id = "com.example.sleeper";
        LibraryGrid* grid = f.view->grid();
        const QRect cell = grid->visualRect(f.indexOf(id));
        // The centre of the round button, computed the way the grid places it.
        const QPoint play = LibraryTile::playButtonRect(cell, grid->tile()->tileWidth()).center();
        // What a window system sends for a double click: a click, then a
        // press that is also a double click, then its release.
        // The pointer comes over the cover, which shows the round button.
        QMouseEvent move(QEvent::MouseMove, play, grid->viewport()->mapToGlobal(play), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        // The move goes straight to the viewport, not through QTest, so the grid's hover state is
        // set before the clicks arrive.
        QApplication::sendEvent(grid->viewport(), &move);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, play);
        QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, play);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, play);
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, play);
        QTRY_VERIFY_WITH_TIMEOUT(f.model->isRunning(id), 3000);
        QVERIFY(waitIdle(*f.model));
        // Half a second after the model is idle, the app must still run, as one process with no
        // notice. A second press handled as a toggle would have quit it by then.
        QTest::qWait(500);
        QVERIFY(f.model->isRunning(id));
        QCOMPARE(RunningApps(f.root).snapshot().size(), std::size_t(1));
        QVERIFY(!f.model->notice());
    }

    void uninstallAsksFirst() {
        Fixture f({"Alpha", "Bravo"});
        const std::string id = "com.example.alpha";
        const fs::path folder = f.model->apps().front().directory;
        QVERIFY(fs::exists(folder));

        // The answer is queued before the trigger because the question is asked while the action
        // runs.
        Dialogs::answerNextQuestion(1); // Cancel
        QVERIFY(f.trigger(id, "uninstallAction"));
        // Waits until the page has handled the answer. With Cancel, the folder and both rows
        // remain, and the question was asked once, with the app's name.
        QTRY_VERIFY(!f.view->uninstalling());
        QVERIFY(waitIdle(*f.model));
        QCOMPARE(Dialogs::asked(), QStringList{"Uninstall Alpha?"});
        QVERIFY(fs::exists(folder));
        QCOMPARE(f.view->rows()->rowCount(), 2);

        Dialogs::answerNextQuestion(0); // Uninstall
        QVERIFY(f.trigger(id, "uninstallAction"));
        // The row goes away asynchronously, so the count is retried before the folder and the
        // remaining ids are checked.
        QTRY_VERIFY(f.view->rows()->rowCount() == 1);
        QVERIFY(waitIdle(*f.model));
        QVERIFY(!fs::exists(folder));
        QCOMPARE(f.shownIDs(), (std::vector<std::string>{"com.example.bravo"}));
        QVERIFY(!f.model->notice());
    }

    void aRunningAppIsNotUninstalled() {
        Fixture f({"Sleeper"});
        const std::string id = "com.example.sleeper";
        f.model->launch(f.model->apps().front());
        QTRY_VERIFY_WITH_TIMEOUT(f.model->isRunning(id), 3000);
        const fs::path folder = f.model->apps().front().directory;

        // Uninstall is confirmed, yet the model posts a notice instead of removing the running
        // app. manifest.json is still there and the row remains.
        Dialogs::answerNextQuestion(0);
        QVERIFY(f.trigger(id, "uninstallAction"));
        QTRY_VERIFY(f.model->notice().has_value());
        QVERIFY(waitIdle(*f.model));
        QVERIFY(fs::exists(folder / "manifest.json"));
        QCOMPARE(f.view->rows()->rowCount(), 1);
        // Nothing to update offers no update either.
        QVERIFY(!f.menuEntries(id).contains("Update"));
    }

    void anUpdateIsRefusedWhileTheAppRuns() {
        Fixture f({});
        const std::string repo = "github.com/someone/game";
        const std::string id = "com.example.game";
        // Publishes version 1.0 to the fixture's store and installs it through a store install
        // from the repo, so the app has a store source to update from.
        f.publish(repo, id, "Game", "1.0");
        f.model->startDownload(id, "Game", {}, AppModel::installFromStoreOperation(repo), nullptr,
                               {});
        QTRY_COMPARE(f.view->rows()->rowCount(), 1);
        QVERIFY(waitIdle(*f.model));
        // Version 2.0 is offered as an update from 1.0, and refreshUpdates marks the row.
        const auto newer = f.publish(repo, id, "Game", "2.0", 0, false);
        f.answerUpdates({newer.updateFrom("1.0")});
        f.model->refreshUpdates();
        QVERIFY(waitIdle(*f.model));
        // The tile carries the badge and its menu the action.
        QVERIFY(f.indexOf(id).data(LibraryListModel::UpdateRole).toBool());
        // The Update entry sits after the favorites entry only while an update is offered. The
        // Alpha menu in showSavesMakesTheFolderAndRevealsIt has none.
        QCOMPARE(f.menuEntries(id), (QStringList{"Play", "Add to Favorites", "Update", "-",
                                                 "Show Saves in File Manager", "-", "Uninstall…"}));

        f.model->launch(f.model->apps().front());
        QTRY_VERIFY_WITH_TIMEOUT(f.indexOf(id).data(LibraryListModel::RunningRole).toBool(), 3000);
        const fs::path folder = f.model->apps().front().directory;
        // Requests are cleared so that any fetch made by the refused update would show up below.
        f.store.clearRequests();
        QVERIFY(f.trigger(id, "updateAction"));
        QTRY_VERIFY(f.model->notice().has_value());
        QVERIFY(waitIdle(*f.model));
        QCOMPARE(f.model->notice()->title, QString("Cannot update"));
        // Nothing was fetched or replaced, and the update is still offered.
        QVERIFY(f.store.requests("/files/" + newer.package.file).empty());
        QCOMPARE(f.model->apps().front().manifest.version, std::string("1.0"));
        QVERIFY(fs::exists(folder / "manifest.json"));
        QVERIFY(f.model->storeDownloads().empty());
        QVERIFY(!f.indexOf(id).data(LibraryListModel::BusyRole).toBool());
        QVERIFY(f.indexOf(id).data(LibraryListModel::UpdateRole).toBool());
        QVERIFY(f.indexOf(id).data(LibraryListModel::RunningRole).toBool());
    }

    void showSavesMakesTheFolderAndRevealsIt() {
        Fixture f({"Alpha"});
        const std::string id = "com.example.alpha";
        // The saves folder is the app's directory in the current profile's ProfileStore under the
        // fixture root. It must not exist before the action.
        const fs::path saves =
            ProfileStore{f.root.profiles() / f.model->profile().id}.appDirectory(id);
        QVERIFY(!fs::exists(saves));
        QCOMPARE(f.menuEntries(id), (QStringList{"Play", "Add to Favorites", "-",
                                                 "Show Saves in File Manager", "-", "Uninstall…"}));
        QVERIFY(f.trigger(id, "showSavesAction"));
        // Desktop::recorded lists the URLs the page asked to open. By the time the URL shows up,
        // the folder must exist.
        QTRY_COMPARE(Desktop::recorded(),
                     QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(saves.string()))});
        QVERIFY(fs::is_directory(saves));
    }

    void theLanguageRedrawsThePage() {
        Fixture f({"Alpha"});
        // The language is set through the model, and the page retranslates once the model is idle.
        // Menus are built fresh, so they come out in Japanese too.
        f.model->setLanguage(ProfileSettings::Language::japanese);
        QVERIFY(waitIdle(*f.model));
        QCOMPARE(f.view->findChild<QLabel*>("libraryTitle")->text(), QString("ライブラリ"));
        QCOMPARE(f.view->findChild<QLabel*>("librarySubtitle")->text(),
                 QString("デフォルトのゲームとアプリ"));
        QCOMPARE(f.view->findChild<QPushButton*>("libraryFilterAll")->text(), QString("すべて"));
        QCOMPARE(f.menuEntries("com.example.alpha"),
                 (QStringList{"プレイ", "お気に入りに追加", "-",
                              "ファイルマネージャでセーブデータを表示", "-", "アンインストール…"}));
        // Any label in the shown no-favorites state may carry the Japanese text.
        f.model->setShowFavoritesOnly(true);
        auto* empty = f.view->states()->currentWidget();
        bool found = false;
        for (QLabel* label : empty->findChildren<QLabel*>())
            found = found || label->text() == "お気に入りはまだありません";
        QVERIFY(found);
    }
};

// Builds a QApplication and runs this class's slots. The moc include supplies the Q_OBJECT code
// for a class defined in a .cpp file.
QTEST_MAIN(LibraryViewTests)
#include "LibraryViewTests.moc"
