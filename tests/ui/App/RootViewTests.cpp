/*
 * Tests the main window: the sidebar's page rows in each language, and how picking a row, typing
 * in the search field or using shortcuts moves between pages. It also covers the page toolbar
 * items, the back button, notice alerts and the file chooser for packages. Each test builds a
 * WindowFixture that holds an app model with a test Store server and a fake OS release feed, and a
 * RootView over that model. Dialogs answers file choices ahead of time, so no real file dialog
 * opens. The helpers read the window as a user would: the sidebar texts, the object name of the
 * shown page and the toolbar buttons of that page.
 */
#include "MorvexCore/Flash/FlashError.h"
#include "MorvexUI/App/MorvexCommands.h"
#include "MorvexUI/App/ProfileButton.h"
#include "MorvexUI/App/RootView.h"
#include "MorvexUI/App/Sidebar.h"
#include "MorvexUI/Common/Dialogs.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"
#include "tests/ui/support/WindowFixture.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <atomic>
#include <thread>

using namespace morvex;
using Language = ProfileSettings::Language;

namespace {

// Lists the text of every sidebar row in order, headings included.
QStringList sidebarTexts(const Sidebar& sidebar) {
    QStringList texts;
    for (int i = 0; i < sidebar.list()->count(); ++i)
        texts << sidebar.list()->item(i)->text();
    return texts;
}

// A Store summary with only a repository path and a fixed name, enough for setPath to open a
// detail page.
StoreSummary item(const std::string& repo) {
    StoreSummary summary;
    summary.repo = repo;
    summary.name = "Item";
    return summary;
}

// The object name of the shown page, or an empty string when no page is shown.
QString shownPage(const RootView& window) {
    return window.currentPage() ? window.currentPage()->objectName() : QString();
}

// The buttons of the window's toolbar that belong to the page shown.
QList<QToolButton*> pageToolbarItems(const RootView& window) {
    // Only visible buttons whose default action is one of the three page actions count, so the
    // window's other toolbar buttons, such as back, are left out.
    QList<QToolButton*> items;
    for (QToolButton* button : window.findChild<QToolBar*>("toolbar")->findChildren<QToolButton*>())
        if (button->isVisible() && button->defaultAction() &&
            (button->defaultAction()->objectName() == "reloadStore" ||
             button->defaultAction()->objectName() == "checkForUpdates" ||
             button->defaultAction()->objectName() == "installPackage"))
            items << button;
    return items;
}

// Clicks the first enabled row whose page, stored in the UserRole + 1 data, matches; a heading has
// no flags and is skipped, and the test fails when no row matches.
void clickRow(Sidebar& sidebar, Page page) {
    for (int i = 0; i < sidebar.list()->count(); ++i) {
        QListWidgetItem* row = sidebar.list()->item(i);
        if (row->text() == sidebar.list()->item(i)->text() &&
            row->data(Qt::UserRole + 1).toInt() == int(page) &&
            (row->flags() & Qt::ItemIsEnabled)) {
            // The click lands in the viewport at the row's centre, as a user's click would.
            const QRect area = sidebar.list()->visualItemRect(row);
            QTest::mouseClick(sidebar.list()->viewport(), Qt::LeftButton, {}, area.center());
            return;
        }
    }
    QFAIL("no row for the page");
}

} // namespace

class RootViewTests : public QObject {
    Q_OBJECT

private slots:
    void sidebarGroupsAndHeadingInEachLanguage_data() {
        QTest::addColumn<Language>("language");
        QTest::addColumn<QStringList>("rows");
        // Eight rows: three Store pages, then the On This Computer heading at index 3, then four
        // local pages.
        QTest::newRow("English") << Language::english
                                 << QStringList{"Discover", "Games",   "Apps",  "On This Computer",
                                                "Library",  "Updates", "Flash", "Logs"};
        QTest::newRow("Japanese") << Language::japanese
                                  << QStringList{"見つける",         "ゲーム",     "アプリ",
                                                 "このコンピュータ", "ライブラリ", "更新",
                                                 "カード書き込み",   "ログ"};
        QTest::newRow("Simplified Chinese")
            << Language::chinese
            << QStringList{"发现", "游戏", "应用", "本机", "游戏库", "更新", "刷机", "日志"};
        QTest::newRow("Traditional Chinese")
            << Language::traditionalChinese
            << QStringList{"發現", "遊戲", "應用", "本機", "遊戲庫", "更新", "刷寫", "日誌"};
    }
    void sidebarGroupsAndHeadingInEachLanguage() {
        QFETCH(Language, language);
        QFETCH(QStringList, rows);
        test::WindowFixture f;
        f.setLanguage(language);
        QCOMPARE(sidebarTexts(*f.window->sidebar()), rows);
        // The heading is no page: it cannot be chosen.
        QCOMPARE(f.window->sidebar()->list()->item(3)->flags(), Qt::NoItemFlags);
        // The window keeps its name in every language.
        QCOMPARE(f.window->windowTitle(), QString("Morvex"));
    }

    void pickingARowClearsTheSearchAndClosesDetailPages() {
        test::WindowFixture f;
        StoreModel& store = *f.model->storeModel();
        store.setPath({item("github.com/a/one"), item("github.com/a/two")});
        // A path of two summaries opens Store detail pages, so the store detail page is shown.
        QCOMPARE(shownPage(*f.window), QString("storeDetailPage"));
        QTest::keyClicks(f.window->searchField(), "star");
        QCOMPARE(store.query(), QString("star"));

        // Clicking Library clears the query, the detail path and the search field, and shows the
        // library page.
        clickRow(*f.window->sidebar(), Page::library);
        QCOMPARE(store.query(), QString());
        QVERIFY(store.path().empty());
        QCOMPARE(f.model->section(), Page::library);
        QCOMPARE(f.window->searchField()->text(), QString());
        QCOMPARE(shownPage(*f.window), QString("libraryPage"));

        // The row of the page already shown: only the search and the path go.
        QTest::keyClicks(f.window->searchField(), "moon");
        // The path is set after the typing, so both are present when the row already shown is
        // clicked.
        store.setPath({item("github.com/a/three")});
        clickRow(*f.window->sidebar(), Page::library);
        QCOMPARE(store.query(), QString());
        QVERIFY(store.path().empty());
        QCOMPARE(shownPage(*f.window), QString("libraryPage"));
    }

    void searchTextShowsResultsWithNoRowHighlighted() {
        test::WindowFixture f;
        // Settings is reached from the profile menu rather than a row, so no sidebar row is
        // selected.
        goToSettingsFromTheProfileMenu(f);
        QCOMPARE(shownPage(*f.window), QString("settingsPage"));
        QVERIFY(f.window->sidebar()->list()->selectedItems().isEmpty());

        // Spaces alone do not start a search; the first real character switches to the results
        // page and leaves no row selected.
        QTest::keyClicks(f.window->searchField(), "   ");
        QCOMPARE(shownPage(*f.window), QString("settingsPage"));
        QTest::keyClicks(f.window->searchField(), "x");
        QCOMPARE(shownPage(*f.window), QString("searchResultsPage"));
        QVERIFY(!f.window->sidebar()->selection());
        QVERIFY(f.window->sidebar()->list()->selectedItems().isEmpty());

        // Clicking a row after a search shows that page and selects its row.
        clickRow(*f.window->sidebar(), Page::games);
        QCOMPARE(shownPage(*f.window), QString("gamesPage"));
        QCOMPARE(f.window->sidebar()->selection(), std::optional<Page>(Page::games));
    }

    // Focus reaching the page list (Tab from the search field, the window
    // coming back to the front, the first showing) or a control's menu
    // opened through its accessibility action never changes the page.
    void onlyPickingARowChangesThePage_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("Tab from the search field") << "tab";
        QTest::newRow("the window activated again") << "activation";
        QTest::newRow("started on Settings") << "start";
        QTest::newRow("the language picker's menu") << "picker";
    }
    void onlyPickingARowChangesThePage() {
        QFETCH(QString, road);
        // The window is shown by the test itself below, after any rebuild.
        test::WindowFixture f(false);
        // For the start road, the old model is reset first and the model is rebuilt with
        // MORVEX_PAGE set to settings, so the new window opens on Settings with no row picked.
        if (road == "start") {
            f.model.reset();
            f.environment["MORVEX_PAGE"] = "settings";
            f.model = f.makeModel();
            QVERIFY(test::waitIdle(*f.model));
            f.window = std::make_unique<RootView>(*f.model);
        }
        f.window->show();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        QListWidget* list = f.window->sidebar()->list();
        StoreModel& store = *f.model->storeModel();
        // Tab moves focus from the search field into the list; the focus alone must keep the
        // search results shown and leave the section at Library.
        if (road == "tab") {
            f.model->setSection(Page::library);
            f.window->searchField()->setFocus();
            QTest::keyClicks(f.window->searchField(), "star");
            QTest::keyClick(f.window->searchField(), Qt::Key_Tab);
            QTRY_VERIFY(list->hasFocus());
            QCOMPARE(store.query(), QString("star"));
            QCOMPARE(shownPage(*f.window), QString("searchResultsPage"));
            QCOMPARE(f.model->section(), Page::library);
            return;
        }
        if (road != "start")
            goToSettingsFromTheProfileMenu(f);
        QCOMPARE(shownPage(*f.window), QString("settingsPage"));
        // Another window takes activation and then gives it back, so the list gains focus again
        // while the page must stay the same.
        if (road == "activation") {
            list->setFocus();
            QWidget other;
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            f.window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
            QTRY_VERIFY(list->hasFocus());
        } else if (road == "picker") {
            auto* picker = f.window->currentPage()->findChild<QComboBox*>("languagePicker");
            QVERIFY(picker);
            QAccessibleInterface* access = QAccessible::queryAccessibleInterface(picker);
            QVERIFY(access && access->actionInterface());
            access->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
            QTRY_VERIFY(picker->view()->isVisible());
            picker->hidePopup();
            QTRY_VERIFY(!picker->view()->isVisible());
            QTRY_VERIFY(f.window->isActiveWindow());
        }
        // On every road that reaches this point, the section stays Settings and no row is
        // selected.
        QCOMPARE(f.model->section(), Page::settings);
        QCOMPARE(shownPage(*f.window), QString("settingsPage"));
        QVERIFY(list->selectedItems().isEmpty());
    }

    // From the keyboard a row is picked with the arrow keys, Return or Space.
    void keysOnTheListPickARow_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Page>("page");
        // Down moves from Discover, where the keyboard enters, to Games, while Return and Space
        // pick Discover itself.
        QTest::newRow("Down") << int(Qt::Key_Down) << Page::games;
        QTest::newRow("Return") << int(Qt::Key_Return) << Page::discover;
        QTest::newRow("Space") << int(Qt::Key_Space) << Page::discover;
    }
    void keysOnTheListPickARow() {
        QFETCH(int, key);
        QFETCH(Page, page);
        test::WindowFixture f;
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        QListWidget* list = f.window->sidebar()->list();
        StoreModel& store = *f.model->storeModel();
        f.model->setSection(Page::library);
        f.window->searchField()->setFocus();
        QTest::keyClicks(f.window->searchField(), "star");
        // The keyboard enters the list on its first row, Discover.
        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list->hasFocus());
        // Focus entering the list leaves the search results shown; only the key press picks a
        // page.
        QCOMPARE(shownPage(*f.window), QString("searchResultsPage"));
        QTest::keyClick(list, Qt::Key(key));
        QCOMPARE(f.model->section(), page);
        QCOMPARE(store.query(), QString());
        // The page's raw value with "Page" appended is the object name of the shown page, for
        // example gamesPage for Page::games.
        QCOMPARE(shownPage(*f.window), rawValue(page) + "Page");
        QCOMPARE(f.window->sidebar()->selection(), std::optional<Page>(page));
    }

    // A page's own toolbar items stand in the window's toolbar while it shows.
    void aPageToolbarItemsShowInTheWindowToolbar_data() {
        QTest::addColumn<Page>("page");
        QTest::addColumn<QString>("text"); // empty: neither item
        QTest::addColumn<QString>("help");
        QTest::addColumn<QKeySequence>("shortcut");
        // The three Store pages share Reload with Ctrl+R, Updates and Library each have an item
        // with no shortcut, and Settings has none.
        const QKeySequence reload("Ctrl+R");
        QTest::newRow("Discover") << Page::discover << "Reload"
                                  << "Reload the Store" << reload;
        QTest::newRow("Games") << Page::games << "Reload"
                               << "Reload the Store" << reload;
        QTest::newRow("Apps") << Page::apps << "Reload"
                              << "Reload the Store" << reload;
        QTest::newRow("Updates") << Page::updates << "Check for Updates"
                                 << "Check for updates" << QKeySequence();
        QTest::newRow("Library") << Page::library << "Install Package"
                                 << "Install a .mvx package from a file" << QKeySequence();
        QTest::newRow("Settings") << Page::settings << QString() << QString() << QKeySequence();
    }
    void aPageToolbarItemsShowInTheWindowToolbar() {
        QFETCH(Page, page);
        QFETCH(QString, text);
        QFETCH(QString, help);
        QFETCH(QKeySequence, shortcut);
        test::WindowFixture f;
        f.model->setSection(page);
        QVERIFY(test::waitIdle(*f.model));
        // An empty text marks a page with no toolbar item.
        if (text.isEmpty()) {
            QVERIFY(pageToolbarItems(*f.window).isEmpty());
            return;
        }
        QTRY_COMPARE(pageToolbarItems(*f.window).size(), 1);
        const QList<QToolButton*> items = pageToolbarItems(*f.window);
        QToolButton* button = items.first();
        QVERIFY(button->isVisible());
        QVERIFY(button->isEnabled());
        QCOMPARE(button->defaultAction()->text(), text);
        QCOMPARE(button->toolTip(), help);
        QCOMPARE(button->defaultAction()->shortcut(), shortcut);
        QVERIFY(test::waitIdle(*f.model));

        // Leaving the page takes its item away; a detail page has none. The
        // toolbar keeps its height.
        auto* toolbar = f.window->findChild<QToolBar*>("toolbar");
        // The toolbar's hinted height is noted, and it must be unchanged once the item is gone.
        const int height = toolbar->sizeHint().height();
        // Logs has no item. Going back to the page brings the item back, and a Store detail path
        // hides it until the path is cleared.
        f.model->setSection(Page::logs);
        QVERIFY(pageToolbarItems(*f.window).isEmpty());
        QCOMPARE(toolbar->sizeHint().height(), height);
        f.model->setSection(page);
        QTRY_COMPARE(pageToolbarItems(*f.window).size(), 1);
        f.model->storeModel()->setPath({item("github.com/a/one")});
        QVERIFY(pageToolbarItems(*f.window).isEmpty());
        f.model->storeModel()->setPath({});
        QTRY_COMPARE(pageToolbarItems(*f.window).size(), 1);
        QVERIFY(test::waitIdle(*f.model));
    }

    // Every item of the toolbar is reached with Tab (in the order the items
    // stand, before the search field) and acts on Space.
    void tabReachesThePageToolbarItem_data() {
        QTest::addColumn<Page>("page");
        QTest::newRow("Reload") << Page::discover;
        QTest::newRow("Check for Updates") << Page::updates;
        QTest::newRow("Install Package") << Page::library;
    }
    void tabReachesThePageToolbarItem() {
        QFETCH(Page, page);
        test::WindowFixture f;
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        f.model->setSection(page);
        QVERIFY(test::waitIdle(*f.model));
        QTRY_COMPARE(pageToolbarItems(*f.window).size(), 1);
        QToolButton* item = pageToolbarItems(*f.window).first();
        QTRY_VERIFY(item->isEnabled());
        QVERIFY(test::waitIdle(*f.model));
        QLineEdit* search = f.window->searchField();
        search->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(search->hasFocus());
        // Forward through the sidebar and the page, round to the toolbar.
        for (int step = 0; step < 400 && QApplication::focusWidget() != item; ++step)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), item);
        // From the item, Tab goes to the search field and Backtab comes back, so the item stands
        // just before the search field in the tab order.
        QTest::keyClick(item, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), search);
        QTest::keyClick(search, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), item);

        // The load the page asked for when shown has ended.
        StoreModel& store = *f.model->storeModel();
        // On Discover, the load begun when the page showed must end, here with an error, before
        // the requests are cleared, or its request would be counted.
        if (page == Page::discover)
            QTRY_VERIFY(store.error() && !store.loadTask());
        f.store.clearRequests();
        const int checks = f.osReleaseChecks;
        // The next file choice is answered with no file, so the Install Package chooser ends at
        // once.
        Dialogs::answerNextFileChoice(std::nullopt);
        // Space on each item does its work: Reload asks for the Store's featured list, Check for
        // Updates raises the count of release checks, and Install Package asks for a file.
        QTest::keyClick(item, Qt::Key_Space);
        if (page == Page::discover)
            QTRY_VERIFY(!f.store.requests("/api/v1/featured").empty());
        else if (page == Page::updates)
            QTRY_VERIFY(f.osReleaseChecks > checks);
        else
            QTRY_COMPARE(Dialogs::asked(), QStringList{"Install Package"});
        QVERIFY(test::waitIdle(*f.model));
        // The import request that the chooser set must be cleared again.
        QTRY_VERIFY(!f.model->requestImport());
    }

    void reloadInTheToolbarLoadsTheStore() {
        test::WindowFixture f;
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        StoreModel& store = *f.model->storeModel();
        // The load the page asked for when shown has ended.
        QTRY_VERIFY(store.error() && !store.loadTask());
        f.store.clearRequests();
        QTRY_COMPARE(pageToolbarItems(*f.window).size(), 1);
        QTest::mouseClick(pageToolbarItems(*f.window).first(), Qt::LeftButton);
        QTRY_VERIFY(!f.store.requests("/api/v1/featured").empty());
        QTRY_VERIFY(!store.loadTask());
        // Ctrl+R reaches it too, wherever the keyboard is in the window.
        f.store.clearRequests();
        // Ctrl+R is sent to the sidebar list rather than the toolbar, so the shortcut must act
        // from any focus.
        QTest::keyClick(f.window->sidebar()->list(), Qt::Key_R, Qt::ControlModifier);
        QTRY_VERIFY(!f.store.requests("/api/v1/featured").empty());
        QTRY_VERIFY(!store.loadTask());
    }

    // Check for Updates is off while a check runs, whoever started it, and
    // the page says it is checking.
    void checkForUpdatesInTheToolbarFollowsTheCheck() {
        test::WindowFixture f;
        std::atomic<bool> answer = false;
        // The fake feed waits until answer is set or its stop token asks it to end, then throws a
        // release error, so the check runs for as long as the test needs.
        f.osFeed = [&](std::stop_token stop) -> OSImageRelease {
            while (!answer && !stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            throw FlashError::release("no release in this test");
        };
        f.model->setSection(Page::updates);
        QVERIFY(test::waitIdle(*f.model));
        QTRY_COMPARE(pageToolbarItems(*f.window).size(), 1);
        QToolButton* check = pageToolbarItems(*f.window).first();
        QVERIFY(check->isEnabled());
        QTest::mouseClick(check, Qt::LeftButton);
        QTRY_VERIFY(f.osReleaseChecks > 0);
        // While the check runs, the button turns off and the Updates page's empty label reads
        // Checking….
        QTRY_VERIFY(!check->isEnabled());
        QTRY_COMPARE(f.window->currentPage()->findChild<QLabel*>("updatesEmpty")->text(),
                     QString("Checking…"));
        answer = true;
        QTRY_VERIFY(check->isEnabled());
        QVERIFY(test::waitIdle(*f.model));

        // A release check started elsewhere turns it off as well.
        answer = false;
        // A check started on the flash model rather than through the button must turn the button
        // off too.
        f.model->flashModel().checkRelease();
        QTRY_VERIFY(!check->isEnabled());
        answer = true;
        QTRY_VERIFY(check->isEnabled());
        QVERIFY(test::waitIdle(*f.model));
    }

    void backClosesTheTopDetailPage() {
        test::WindowFixture f;
        StoreModel& store = *f.model->storeModel();
        store.setPath({item("github.com/a/one"), item("github.com/a/two")});
        // Index 1 of the page stack holds the first detail page; after one Back the path has one
        // entry and that page is shown.
        QWidget* first = f.window->pageStack()->widget(1);
        auto* back = f.window->findChild<QToolButton*>("backButton");
        QVERIFY(back);
        QTRY_VERIFY(back->isVisible());
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(store.path().size(), std::size_t(1));
        QCOMPARE(f.window->currentPage(), first);
        QTest::mouseClick(back, Qt::LeftButton);
        // A second Back empties the path, returns to Discover and hides the button.
        QVERIFY(store.path().empty());
        QCOMPARE(shownPage(*f.window), QString("discoverPage"));
        QTRY_VERIFY(!back->isVisible());
    }

    void aNoticeOpensOneAlert_data() {
        QTest::addColumn<Language>("language");
        QTest::addColumn<QString>("button");
        QTest::newRow("English") << Language::english << "OK";
        QTest::newRow("Japanese") << Language::japanese << "OK";
        QTest::newRow("Simplified Chinese") << Language::chinese << "好";
        QTest::newRow("Traditional Chinese") << Language::traditionalChinese << "好";
    }
    void aNoticeOpensOneAlert() {
        QFETCH(Language, language);
        QFETCH(QString, button);
        test::WindowFixture f;
        f.setLanguage(language);
        // A notice shows as an alert, and a second notice replaces it, so only one message box
        // remains.
        f.model->setNotice(Notice::make("Cannot install a.mvx", "The package is damaged."));
        QTRY_VERIFY(f.window->noticeAlert() && f.window->noticeAlert()->isVisible());
        // A newer notice takes the place of the one shown.
        f.model->setNotice(Notice::make("Cannot install b.mvx", "The package is damaged."));
        QTRY_COMPARE(f.window->findChildren<QMessageBox*>().size(), 1);
        QMessageBox* alert = f.window->noticeAlert();
        QTRY_VERIFY(alert->isVisible());
        QCOMPARE(alert->text(), QString("Cannot install b.mvx"));
        QCOMPARE(alert->informativeText(), QString("The package is damaged."));
        // The alert has one button whose text follows the language, and clicking it clears the
        // notice and removes the alert.
        QCOMPARE(alert->buttons().size(), 1);
        QCOMPARE(alert->buttons().first()->text(), button);
        QTest::mouseClick(alert->buttons().first(), Qt::LeftButton);
        QTRY_VERIFY(!f.model->notice());
        QTRY_VERIFY(f.window->findChildren<QMessageBox*>().isEmpty());
    }

    void theChooserInstallsTheChosenPackageAndShowsTheLibrary() {
        test::WindowFixture f;
        const auto package = f.writeApp("com.example.chosen", "Chosen");
        // The chooser is answered ahead of time with the package path before Ctrl+O opens it, so
        // the package is installed and the Library is shown.
        Dialogs::answerNextFileChoice(QString::fromStdString(package.string()));
        QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(test::waitFor([&] { return !f.model->apps().empty(); }));
        QVERIFY(test::waitIdle(*f.model));
        QCOMPARE(f.model->apps().front().manifest.id, std::string("com.example.chosen"));
        QCOMPARE(f.model->section(), Page::library);
        QVERIFY(!f.model->requestImport());
        // Exactly one file question was asked.
        QCOMPARE(Dialogs::asked().size(), 1);
    }

    void cancellingTheChooserInstallsNothing() {
        test::WindowFixture f;
        Dialogs::answerNextFileChoice(std::nullopt);
        // Setting requestImport opens the chooser. With no file chosen, the request is cleared,
        // nothing is installed, no notice is raised and the section stays Discover.
        f.model->setRequestImport(true);
        QTRY_VERIFY(!f.model->requestImport());
        QVERIFY(test::waitIdle(*f.model));
        QVERIFY(f.model->apps().empty());
        QVERIFY(!f.model->notice());
        QCOMPARE(f.model->section(), Page::discover);
    }

    void shortcutsReachTheirCommands_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Page>("page");
        QTest::newRow("Ctrl+1") << int(Qt::Key_1) << Page::discover;
        QTest::newRow("Ctrl+2") << int(Qt::Key_2) << Page::games;
        QTest::newRow("Ctrl+3") << int(Qt::Key_3) << Page::apps;
        QTest::newRow("Ctrl+4") << int(Qt::Key_4) << Page::library;
        QTest::newRow("Ctrl+5") << int(Qt::Key_5) << Page::updates;
        QTest::newRow("Ctrl+6") << int(Qt::Key_6) << Page::flash;
        QTest::newRow("Ctrl+7") << int(Qt::Key_7) << Page::logs;
        QTest::newRow("Ctrl+,") << int(Qt::Key_Comma) << Page::settings;
    }
    void shortcutsReachTheirCommands() {
        QFETCH(int, key);
        QFETCH(Page, page);
        test::WindowFixture f;
        StoreModel& store = *f.model->storeModel();
        // Start away from the page, inside a Store detail page, with search text.
        f.model->setSection(page == Page::games ? Page::apps : Page::games);
        store.setPath({item("github.com/a/one")});
        QTest::keyClicks(f.window->searchField(), "star");
        // The shortcut is pressed in the search field, and it must still change the page and clear
        // both the query and the detail path.
        QTest::keyClick(f.window->searchField(), Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(f.model->section(), page);
        QCOMPARE(store.query(), QString());
        QVERIFY(store.path().empty());
        QCOMPARE(shownPage(*f.window), rawValue(page) + "Page");
    }

    void installPackageShortcutOpensTheChooser() {
        test::WindowFixture f;
        Dialogs::answerNextFileChoice(std::nullopt);
        // Ctrl+O works from Logs, a page without the Install Package toolbar item.
        f.model->setSection(Page::logs);
        QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
        QTRY_COMPARE(Dialogs::asked(), QStringList{"Install Package"});
        QTRY_VERIFY(!f.model->requestImport());
    }

    void goMenuInJapanese() {
        test::WindowFixture f;
        f.setLanguage(Language::japanese);
        MorvexCommands& commands = *f.window->commands();
        QCOMPARE(commands.goMenu()->title(), QString("移動"));
        QCOMPARE(commands.go(Page::library)->text(), QString("ライブラリ"));
        QCOMPARE(commands.go(Page::library)->shortcut(), QKeySequence("Ctrl+4"));
        QCOMPARE(commands.settings()->text(), QString("設定…"));
        QCOMPARE(commands.installPackage()->text(), QString("パッケージをインストール…"));
        QCOMPARE(commands.checkForUpdates()->text(), QString("更新を確認…"));
    }

    // The menu's own title in each language; only the English one marks a
    // letter for Alt, as the other titles have no Latin letter to mark.
    void goMenuTitleInEachLanguage_data() {
        // addLanguageRows makes the language and title rows, one for each language.
        test::addLanguageRows({.en = "&Go", .zhHans = "前往", .ja = "移動", .zhHant = "前往"});
    }
    void goMenuTitleInEachLanguage() {
        QFETCH(Language, language);
        QFETCH(QString, title);
        test::WindowFixture f(false);
        f.setLanguage(language);
        QCOMPARE(f.window->commands()->goMenu()->title(), title);
    }

    void checkForUpdatesShowsTheUpdatesPageAtOnce() {
        test::WindowFixture f;
        // Triggering the command shows the Updates page at once, before the check it starts is
        // waited for.
        f.window->commands()->checkForUpdates()->trigger();
        QCOMPARE(f.model->section(), Page::updates);
        QCOMPARE(shownPage(*f.window), QString("updatesPage"));
        QVERIFY(test::waitIdle(*f.model));
    }

    void windowSizes() {
        test::WindowFixture f(false);
        // The window starts at 1240 by 820 and cannot shrink below 900 by 600: a resize to 400 by
        // 300 stops at the minimum.
        QCOMPARE(f.window->size(), QSize(1240, 820));
        QCOMPARE(f.window->minimumSize(), QSize(900, 600));
        f.window->resize(400, 300);
        QCOMPARE(f.window->size(), QSize(900, 600));
    }

private:
    // Opens Settings the way a user does, through the profile menu's openSettings entry, after
    // refresh fills the menu.
    static void goToSettingsFromTheProfileMenu(test::WindowFixture& f) {
        ProfileButton* button = f.window->sidebar()->profileButton();
        button->refresh();
        QAction* settings = button->profileMenu()->findChild<QAction*>("openSettings");
        QVERIFY(settings);
        settings->trigger();
    }
};

QTEST_MAIN(RootViewTests)
#include "RootViewTests.moc"
