#include "MorvexUI/App/AppModel.h"
#include "MorvexUI/App/MorvexCommands.h"
#include "MorvexUI/App/ProfileButton.h"
#include "MorvexUI/App/RootView.h"
#include "MorvexUI/App/Sidebar.h"
#include "MorvexUI/Common/Dialogs.h"
#include "MorvexUI/Store/StoreModel.h"
#include "tests/ui/support/WindowFixture.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

using namespace morvex;
using Language = ProfileSettings::Language;


namespace {

QStringList sidebarTexts(const Sidebar& sidebar) {
    QStringList texts;
    for (int i = 0; i < sidebar.list()->count(); ++i)
        texts << sidebar.list()->item(i)->text();
    return texts;
}

StoreSummary item(const std::string& repo) {
    StoreSummary summary;
    summary.repo = repo;
    summary.name = "Item";
    return summary;
}

QString shownPage(const RootView& window) {
    return window.currentPage() ? window.currentPage()->objectName() : QString();
}

void clickRow(Sidebar& sidebar, Page page) {
    for (int i = 0; i < sidebar.list()->count(); ++i) {
        QListWidgetItem* row = sidebar.list()->item(i);
        if (row->text() == sidebar.list()->item(i)->text() &&
            row->data(Qt::UserRole + 1).toInt() == int(page) &&
            (row->flags() & Qt::ItemIsEnabled)) {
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
        QCOMPARE(shownPage(*f.window), QString("storeDetailPage"));
        QTest::keyClicks(f.window->searchField(), "star");
        QCOMPARE(store.query(), QString("star"));

        clickRow(*f.window->sidebar(), Page::library);
        QCOMPARE(store.query(), QString());
        QVERIFY(store.path().empty());
        QCOMPARE(f.model->section(), Page::library);
        QCOMPARE(f.window->searchField()->text(), QString());
        QCOMPARE(shownPage(*f.window), QString("libraryPage"));

        // The row of the page already shown: only the search and the path go.
        QTest::keyClicks(f.window->searchField(), "moon");
        store.setPath({item("github.com/a/three")});
        clickRow(*f.window->sidebar(), Page::library);
        QCOMPARE(store.query(), QString());
        QVERIFY(store.path().empty());
        QCOMPARE(shownPage(*f.window), QString("libraryPage"));
    }

    void searchTextShowsResultsWithNoRowHighlighted() {
        test::WindowFixture f;
        goToSettingsFromTheProfileMenu(f);
        QCOMPARE(shownPage(*f.window), QString("settingsPage"));
        QVERIFY(f.window->sidebar()->list()->selectedItems().isEmpty());

        QTest::keyClicks(f.window->searchField(), "   ");
        QCOMPARE(shownPage(*f.window), QString("settingsPage"));
        QTest::keyClicks(f.window->searchField(), "x");
        QCOMPARE(shownPage(*f.window), QString("searchResultsPage"));
        QVERIFY(!f.window->sidebar()->selection());
        QVERIFY(f.window->sidebar()->list()->selectedItems().isEmpty());

        clickRow(*f.window->sidebar(), Page::games);
        QCOMPARE(shownPage(*f.window), QString("gamesPage"));
        QCOMPARE(f.window->sidebar()->selection(), std::optional<Page>(Page::games));
    }

    void backClosesTheTopDetailPage() {
        test::WindowFixture f;
        StoreModel& store = *f.model->storeModel();
        store.setPath({item("github.com/a/one"), item("github.com/a/two")});
        QWidget* first = f.window->pageStack()->widget(1);
        auto* back = f.window->findChild<QToolButton*>("backButton");
        QVERIFY(back);
        QTRY_VERIFY(back->isVisible());
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(store.path().size(), std::size_t(1));
        QCOMPARE(f.window->currentPage(), first);
        QTest::mouseClick(back, Qt::LeftButton);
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
        f.model->setNotice(Notice::make("Cannot install a.mvx", "The package is damaged."));
        QTRY_VERIFY(f.window->noticeAlert() && f.window->noticeAlert()->isVisible());
        // A newer notice takes the place of the one shown.
        f.model->setNotice(Notice::make("Cannot install b.mvx", "The package is damaged."));
        QTRY_COMPARE(f.window->findChildren<QMessageBox*>().size(), 1);
        QMessageBox* alert = f.window->noticeAlert();
        QTRY_VERIFY(alert->isVisible());
        QCOMPARE(alert->text(), QString("Cannot install b.mvx"));
        QCOMPARE(alert->informativeText(), QString("The package is damaged."));
        QCOMPARE(alert->buttons().size(), 1);
        QCOMPARE(alert->buttons().first()->text(), button);
        QTest::mouseClick(alert->buttons().first(), Qt::LeftButton);
        QTRY_VERIFY(!f.model->notice());
        QTRY_VERIFY(f.window->findChildren<QMessageBox*>().isEmpty());
    }

    void theChooserInstallsTheChosenPackageAndShowsTheLibrary() {
        test::WindowFixture f;
        const auto package = f.writeApp("com.example.chosen", "Chosen");
        Dialogs::answerNextFileChoice(QString::fromStdString(package.string()));
        QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(test::waitFor([&] { return !f.model->apps().empty(); }));
        QVERIFY(test::waitIdle(*f.model));
        QCOMPARE(f.model->apps().front().manifest.id, std::string("com.example.chosen"));
        QCOMPARE(f.model->section(), Page::library);
        QVERIFY(!f.model->requestImport());
        QCOMPARE(Dialogs::asked().size(), 1);
    }

    void cancellingTheChooserInstallsNothing() {
        test::WindowFixture f;
        Dialogs::answerNextFileChoice(std::nullopt);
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
        QTest::keyClick(f.window->searchField(), Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(f.model->section(), page);
        QCOMPARE(store.query(), QString());
        QVERIFY(store.path().empty());
        QCOMPARE(shownPage(*f.window), rawValue(page) + "Page");
    }

    void installPackageShortcutOpensTheChooser() {
        test::WindowFixture f;
        Dialogs::answerNextFileChoice(std::nullopt);
        f.model->setSection(Page::logs);
        QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
        QTRY_COMPARE(Dialogs::asked(), QStringList{"Install Package"});
        QTRY_VERIFY(!f.model->requestImport());
    }

    void goMenuInJapanese() {
        test::WindowFixture f;
        f.setLanguage(Language::japanese);
        MorvexCommands& commands = *f.window->commands();
        QCOMPARE(commands.goMenu()->title().remove("(&G)"), QString("移動"));
        QCOMPARE(commands.go(Page::library)->text(), QString("ライブラリ"));
        QCOMPARE(commands.go(Page::library)->shortcut(), QKeySequence("Ctrl+4"));
        QCOMPARE(commands.settings()->text(), QString("設定…"));
        QCOMPARE(commands.installPackage()->text(), QString("パッケージをインストール…"));
        QCOMPARE(commands.checkForUpdates()->text(), QString("更新を確認…"));
    }

    void checkForUpdatesShowsTheUpdatesPageAtOnce() {
        test::WindowFixture f;
        f.window->commands()->checkForUpdates()->trigger();
        QCOMPARE(f.model->section(), Page::updates);
        QCOMPARE(shownPage(*f.window), QString("updatesPage"));
        QVERIFY(test::waitIdle(*f.model));
    }

    void windowSizes() {
        test::WindowFixture f(false);
        QCOMPARE(f.window->size(), QSize(1240, 820));
        QCOMPARE(f.window->minimumSize(), QSize(900, 600));
        f.window->resize(400, 300);
        QCOMPARE(f.window->size(), QSize(900, 600));
    }

private:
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
