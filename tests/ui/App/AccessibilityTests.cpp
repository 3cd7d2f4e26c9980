/*
 * Qt Test suite that checks what the app's widgets tell a screen reader through QAccessible:
 * library tiles and their parts, the profile menu and tool tips, toggle and press actions on
 * switches, segments, Store cards and disk rows, the flash progress panel, and the names of
 * visible buttons on every page in all four languages. Each test builds its own model through a
 * fixture (scene, page, window, Store or flash bench), waits for the model to go idle, then reads
 * or drives the accessibility tree with the helpers in the anonymous namespace. Slots run in
 * declaration order, and the first one relies on that because Qt keeps the grid interface it made
 * first.
 */
#include "MorvexCore/Shared/LoginItem.h"
#include "MorvexUI/App/MorvexScene.h"
#include "MorvexUI/App/ProfileButton.h"
#include "MorvexUI/App/RootView.h"
#include "MorvexUI/App/Sidebar.h"
#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/ElidedLabel.h"
#include "MorvexUI/Common/ShelfHeader.h"
#include "MorvexUI/Flash/DiskRow.h"
#include "MorvexUI/Flash/FlashProgress.h"
#include "MorvexUI/Flash/FlashView.h"
#include "MorvexUI/Flash/WriteConfirmationDialog.h"
#include "MorvexUI/Library/LibraryListModel.h"
#include "MorvexUI/Library/LibraryTile.h"
#include "MorvexUI/Library/LibraryView.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Settings/SettingsView.h"
#include "MorvexUI/Store/ClampedLabel.h"
#include "MorvexUI/Store/GameCard.h"
#include "MorvexUI/Store/StoreActionButton.h"
#include "MorvexUI/Store/StoreModel.h"
#include "tests/ui/support/FlashBench.h"
#include "tests/ui/support/PageFixture.h"
#include "tests/ui/support/SceneFixture.h"
#include "tests/ui/support/WindowFixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

using namespace morvex;
using namespace morvex::test;
using Language = ProfileSettings::Language;
using Step = FlashModel::Step;

// Registers Step with the meta-type system so it can be a QTest data column and be read back with
// QFETCH in aRunningStepIsOneElement.
Q_DECLARE_METATYPE(morvex::FlashModel::Step)

namespace {

// The show-details label in the four profile languages; addLanguageRows turns it into one data row
// per language with the "language" and "title" columns that aStoreCardOffersShowDetails fetches.
const LocalizedText showDetailsText{"Show details", "查看详情", "詳細を表示", "查看詳情"};

// Qt's interface for the object, made on first request and kept for the object's lifetime; later
// calls for the same object return that same interface.
QAccessibleInterface* accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// The interfaces below the root, depth first, the root first.
void walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit) {
    // A child index can yield no interface, so a null is skipped here rather than visited.
    if (root == nullptr)
        return;
    // Visiting before recursing gives pre-order: a parent is always seen before any of its
    // children.
    visit(root);
    for (int i = 0; i < root->childCount(); ++i)
        walk(root->child(i), visit);
}

// Direct children only, in index order; unlike walk it does not skip null children.
std::vector<QAccessibleInterface*> childrenOf(QAccessibleInterface* parent) {
    std::vector<QAccessibleInterface*> children;
    for (int i = 0; i < parent->childCount(); ++i)
        children.push_back(parent->child(i));
    return children;
}

// What a tile's parts say, buttons marked.
QStringList partsOf(QAccessibleInterface* tile) {
    // The texts come from the tile's direct parts in order, e.g. a Play button, a version label
    // and a star give {"[button] Play Sleeper", "Version 1.0", "[button] Add to Favorites"}.
    QStringList said;
    for (QAccessibleInterface* part : childrenOf(tile)) {
        said << part->text(QAccessible::Name);
        // Only the role marks a button, so a label and a button with the same text still tell
        // apart.
        if (part->role() == QAccessible::Button)
            said.last().prepend("[button] ");
    }
    return said;
}

// Presses every direct part whose name matches through its press action; if no part matches,
// nothing happens and the later QTRY check in the caller fails instead.
void pressPart(QAccessibleInterface* tile, const QString& name) {
    for (QAccessibleInterface* part : childrenOf(tile))
        if (part->text(QAccessible::Name) == name)
            part->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// A tool tip's text as it shows: read as markup when it looks like markup.
QString shownToolTip(const QString& tip) {
    // A tool tip that Qt::mightBeRichText flags is parsed as HTML, so "&lt;b&gt;Ann&lt;/b&gt;
    // &amp; Bo" reads as "<b>Ann</b> & Bo", while a plain tip such as "Ann" is kept as it is.
    QTextDocument document;
    if (Qt::mightBeRichText(tip))
        document.setHtml(tip);
    else
        document.setPlainText(tip);
    return document.toPlainText();
}

// Offscreen, Qt has no accessibility bridge and never counts as active, so
// it describes a widget only when asked. With a screen reader listening from
// the start, Qt describes the library grid while the grid is still being
// built (setting its model announces a reset); this asks as early.
class ScreenReaderFromTheStart : public QObject {
public:
    // The filter is installed on the whole application so it sees events for grids created after
    // this object; as a QObject, it drops out of the filter list when destroyed at the end of the
    // test.
    ScreenReaderFromTheStart() { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A ChildAdded on a LibraryGrid happens while the grid is still being built, so asking for
        // its interface here mirrors a bridge that describes the grid when its model is set.
        if (event->type() == QEvent::ChildAdded && qobject_cast<LibraryGrid*>(watched) != nullptr)
            QAccessible::queryAccessibleInterface(watched);
        // Returning false lets the event reach the grid unchanged; the filter only observes.
        return false;
    }
};

// Strips Qt mnemonic markers so a button's text matches what is shown: "&&" first becomes a \x1f
// placeholder, lone '&' are removed, then the placeholder becomes '&', so "Save && &Quit" becomes
// "Save & Quit".
QString withoutMnemonic(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x1f"));
    text.remove(QLatin1Char('&'));
    return text.replace(QStringLiteral("\x1f"), QStringLiteral("&"));
}

// The Library page opened at 1000 by 700.
struct LibraryPage : PageFixture<LibraryView> {
    LibraryPage() { open({1000, 700}); }
};

// The Settings page with the home and configuration folders in the test's folder.
struct SettingsPage : PageFixture<SettingsView> {
    // The environment is filled before open() so the view reads and writes its configuration
    // (including the autostart entry) inside the test's folder.
    SettingsPage() {
        environment["XDG_CONFIG_HOME"] = (folder / "config").string();
        environment["HOME"] = folder.path().string();
        open({900, 900});
    }
};

} // namespace

// Test slots run in the order declared; data functions named with _data feed the slot of the same
// name.
class AccessibilityTests : public QObject {
    Q_OBJECT

private slots:
    // First, so that no grid was made before: Qt keeps what it made then.
    void aScreenReaderListeningFromTheStartFindsWholeLibraryTiles() {
        // Created before the fixture so its filter is already installed when the library grid gets
        // its first children.
        ScreenReaderFromTheStart reader;
        SceneFixture f;
        const std::string id = "com.example.sleeper";
        // Installs the app straight into the library, without a Store download.
        f.installDirectly(f.writeApp(id, "Sleeper"));
        MorvexScene& scene = f.start();
        AppModel& model = scene.model();
        // The scene starts on Discover, so the library grid does not exist until the section
        // switches.
        QCOMPARE(model.section(), Page::discover);
        model.setSection(Page::library);
        LibraryView* page = nullptr;
        // Retries until the window's current page is the LibraryView, which is built after
        // setSection.
        QTRY_VERIFY((page = qobject_cast<LibraryView*>(scene.window().currentPage())));
        QTRY_COMPARE(page->rows()->rowCount(), 1);
        // Waits for the model's background work before reading the grid, so the tile's texts are
        // settled.
        QVERIFY(waitIdle(model));

        QAccessibleInterface* grid = accessible(page->grid());
        QCOMPARE(grid->role(), QAccessible::List);
        QCOMPARE(grid->childCount(), 1);
        QAccessibleInterface* tile = grid->child(0);
        QCOMPARE(tile->text(QAccessible::Name), QString("Sleeper"));
        // An idle installed app shows three parts: the play button, the version line and the
        // favorites star.
        QCOMPARE(partsOf(tile), (QStringList{"[button] Play Sleeper", "Version 1.0",
                                             "[button] Add to Favorites"}));
        // The tile itself offers a single action, Play, in addition to the buttons among its
        // parts.
        QCOMPARE(tile->actionInterface()->actionNames(), QStringList{"Play"});
        tile->actionInterface()->doAction("Play");
        // Launching runs a real process, so the wait is longer than QTRY's default.
        QTRY_VERIFY_WITH_TIMEOUT(model.isRunning(id), 5000);
        // While running, the round button turns into Quit and a Playing label appears before the
        // version line.
        QTRY_COMPARE(partsOf(tile), (QStringList{"[button] Quit Sleeper", "Playing", "Version 1.0",
                                                 "[button] Add to Favorites"}));
        pressPart(tile, "Quit Sleeper");
        // Quitting is given up to 8 seconds for the process to end.
        QTRY_VERIFY_WITH_TIMEOUT(!model.isRunning(id), 8000);
    }

    // One row per language; each row holds the nine texts the tile is expected to show in that
    // language.
    void libraryTilesShowTheirPartsToScreenReaders_data() {
        QTest::addColumn<Language>("language");
        // Play, Quit, Playing, Update, version line, Updating, the two stars
        // and the tile's action, for an app named Game at version 1.0.
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("English")
            << Language::english
            << QStringList{"Play Game",   "Quit Game", "Playing",          "Update",
                           "Version 1.0", "Updating…", "Add to Favorites", "Remove from Favorites",
                           "Play"};
        QTest::newRow("Simplified Chinese")
            << Language::chinese
            << QStringList{"开始Game",  "退出Game", "运行中",   "可更新", "版本 1.0",
                           "正在更新…", "收藏",     "取消收藏", "开始"};
        QTest::newRow("Japanese")
            << Language::japanese
            << QStringList{"Gameをプレイ",   "Gameを終了", "プレイ中",         "更新",
                           "バージョン 1.0", "更新中…",    "お気に入りに追加", "お気に入りから削除",
                           "プレイ"};
        QTest::newRow("Traditional Chinese")
            << Language::traditionalChinese
            << QStringList{"開始Game",  "退出Game", "運行中",   "可更新", "版本 1.0",
                           "正在更新…", "收藏",     "取消收藏", "開始"};
    }

    void libraryTilesShowTheirPartsToScreenReaders() {
        QFETCH(Language, language);
        QFETCH(QStringList, texts);
        // Unpacks the texts by index in the order listed in the data function's comment.
        const QString play = texts[0], quit = texts[1], playing = texts[2], update = texts[3],
                      version = texts[4], updating = texts[5], add = texts[6], remove = texts[7],
                      action = texts[8];
        PageFixture<LibraryView> f;
        const std::string repo = "github.com/someone/game";
        const std::string id = "com.example.game";
        // Publishes version 1.0 on the fixture's Store so the download below has a package to
        // fetch.
        f.publish(repo, id, "Game", "1.0");
        f.open({1000, 700});
        // Installs through the same Store operation a user would start, so the app is tied to repo
        // and can get updates later.
        f.model->startDownload(id, "Game", {}, AppModel::installFromStoreOperation(repo), nullptr,
                               {});
        QTRY_COMPARE(f.view->rows()->rowCount(), 1);
        QVERIFY(waitIdle(*f.model));
        // The language is changed after install so every tile text below must come from the new
        // language, not from the state at build time.
        f.model->setLanguage(language);
        QVERIFY(waitFor([&] { return f.model->settings().language == language; }));

        QAccessibleInterface* grid = accessible(f.view->grid());
        QCOMPARE(grid->role(), QAccessible::List);
        QCOMPARE(grid->childCount(), 1);
        QAccessibleInterface* tile = grid->child(0);
        // The tile is a list item whose parent link and index agree with the grid, so a screen
        // reader can navigate both ways.
        QCOMPARE(tile->role(), QAccessible::ListItem);
        QCOMPARE(tile->text(QAccessible::Name), QString("Game"));
        QCOMPARE(tile->parent(), grid);
        QCOMPARE(grid->indexOfChild(tile), 0);
        const auto parts = [&] { return partsOf(tile); };
        const auto press = [&](const QString& name) { pressPart(tile, name); };
        QCOMPARE(parts(), (QStringList{"[button] " + play, version, "[button] " + add}));

        // The star acts as a click on it does.
        press(add);
        // Plain QVERIFY: pressing the star marks the favorite at once, without waiting on the
        // event loop.
        QVERIFY(f.model->isFavorite(id));
        QCOMPARE(parts(), (QStringList{"[button] " + play, version, "[button] " + remove}));

        // A pending update shows its badge.
        const auto newer = f.publish(repo, id, "Game", "2.0", 0, false);
        f.answerUpdates({newer.updateFrom("1.0")});
        f.model->refreshUpdates();
        QVERIFY(waitIdle(*f.model));
        // The update badge appears between the play button and the version line; the star stays on
        // Remove.
        QCOMPARE(parts(), (QStringList{"[button] " + play, update, version, "[button] " + remove}));

        // The tile's action plays; the round button then quits.
        QCOMPARE(tile->actionInterface()->actionNames(), QStringList{action});
        // The action is called by its localized name, which is how a screen reader lists it.
        tile->actionInterface()->doAction(action);
        QTRY_VERIFY_WITH_TIMEOUT(f.model->isRunning(id), 5000);
        QTRY_COMPARE(parts(),
                     (QStringList{"[button] " + quit, playing, version, "[button] " + remove}));
        press(quit);
        QTRY_VERIFY_WITH_TIMEOUT(!f.model->isRunning(id), 8000);
        // Once the app stops, the first part is the play button again.
        QTRY_COMPARE(parts().first(), "[button] " + play);

        // While the update downloads, the version line says so.
        f.store.addFault("/files/" + newer.package.file, TestStore::Fault::stall());
        f.model->updateApp(id);
        QTRY_VERIFY(parts().contains(updating));
        // Cancelling ends the stalled download; the version line must then return.
        f.model->cancelDownload(id);
        QVERIFY(waitIdle(*f.model));
        QTRY_VERIFY(parts().contains(version));
    }

    // Hovering the cover lifts it; hovering below it, on the name, does not.
    void aLibraryCoverLiftsWhileHovered() {
        PageFixture<LibraryView> f;
        f.installDirectly(f.writeApp("com.example.sleeper", "Sleeper"));
        f.open({1000, 700});
        const std::string id = "com.example.sleeper";
        LibraryGrid* grid = f.view->grid();
        QTRY_COMPARE(f.view->rows()->rowCount(), 1);
        const QRect cell = grid->visualRect(f.view->rows()->index(0));
        // The cover is a sub-rectangle of the grid cell, computed from the cell and the tile width
        // the grid uses.
        const QRect cover = LibraryTile::coverRect(cell, grid->tile()->tileWidth());
        QCOMPARE(grid->liftScale(id), 1.0);
        // A point inside the cover but off its exact centre, so the lift does not depend on
        // hitting one pixel.
        QTest::mouseMove(grid->viewport(), cover.center() + QPoint(30, 10));
        // The lift animates to its target scale, so the check retries until 1.012 is reached.
        QTRY_COMPARE(grid->liftScale(id), 1.012);
        // Below the cover, on the name, the cover comes down again.
        QTest::mouseMove(grid->viewport(), QPoint(cover.center().x(), cover.bottom() + 20));
        QTRY_COMPARE(grid->liftScale(id), 1.0);
    }

    // The profile menu marks the active profile as a checked, checkable item.
    void theCurrentProfileIsACheckedMenuItem() {
        WindowFixture f;
        QVERIFY(f.model->createProfile("Ann"));
        QVERIFY(waitIdle(*f.model));
        ProfileButton& button = *f.window->sidebar()->profileButton();
        // Rebuilds the menu so it lists the profile created just before.
        button.refresh();
        std::map<QString, QAccessible::State> items;
        // Only menu items are collected, keyed by name, so separators and other children are
        // ignored.
        for (QAccessibleInterface* item : childrenOf(accessible(button.profileMenu())))
            if (item->role() == QAccessible::MenuItem)
                items[item->text(QAccessible::Name)] = item->state();
        QVERIFY(items.count("Default") && items.count("Ann"));
        QVERIFY(items["Default"].checkable && items["Default"].checked);
        QVERIFY(items["Ann"].checkable && !items["Ann"].checked);
        // After a switch the mark follows the profile.
        QAction* ann = nullptr;
        // The QAction named Ann is found and triggered, which is what choosing it in the menu
        // does.
        for (QAction* action : button.profileMenu()->actions())
            if (action->text() == "Ann")
                ann = action;
        QVERIFY(ann);
        ann->trigger();
        QTRY_COMPARE(f.model->profile().name, std::string("Ann"));
        // After the switch, every profile item is checked exactly when it is Ann; the Settings…
        // item is left out because it is not a profile.
        for (QAccessibleInterface* item : childrenOf(accessible(button.profileMenu())))
            if (item->role() == QAccessible::MenuItem &&
                item->text(QAccessible::Name) != "Settings…")
                QCOMPARE(item->state().checked, item->text(QAccessible::Name) == "Ann");
    }

    // A tool tip that shows a text as written is read as that text, not as
    // the markup that keeps it from being taken for markup.
    void toolTipsAreReadAsTheirText_data() {
        // An empty name means no profile is created and the default one is checked.
        QTest::addColumn<QString>("name");
        QTest::newRow("the default profile") << QString();
        QTest::newRow("plain") << "Ann";
        // A name that looks like markup must still show and be read literally.
        QTest::newRow("markup") << "<b>Ann</b> & Bo";
    }

    void toolTipsAreReadAsTheirText() {
        QFETCH(QString, name);
        WindowFixture f;
        if (!name.isEmpty()) {
            // Creates the profile and then switches to it by id, found by matching the name in the
            // profile list.
            QVERIFY(f.model->createProfile(name));
            QVERIFY(waitIdle(*f.model));
            for (const Profile& profile : f.model->profileList())
                if (QString::fromStdString(profile.name) == name)
                    f.model->switchProfile(profile.id);
            QVERIFY(waitIdle(*f.model));
        }
        // The default profile's label reads Default.
        const QString shown = name.isEmpty() ? QString("Default") : name;
        ElidedLabel* face = f.window->sidebar()->profileButton()->nameLabel();
        QTRY_COMPARE(face->text(), shown);
        // The label's description and its tool tip, read as displayed, must both equal the name,
        // not any escaping around it.
        QCOMPARE(accessible(face)->text(QAccessible::Description), shown);
        QCOMPARE(shownToolTip(face->toolTip()), shown);

        // The Settings page lists profiles, each with a more button whose accessible name mentions
        // it.
        f.model->setSection(Page::settings);
        const QString more = "More for " + shown;
        QToolButton* button = nullptr;
        // Several more buttons may exist, one per profile; the one whose accessible name matches
        // "More for <name>" is the one checked.
        const auto moreButton = [&]() -> QToolButton* {
            for (auto* found : f.window->findChildren<QToolButton*>("profileMoreButton"))
                if (found->accessibleName() == more)
                    return found;
            return nullptr;
        };
        // Retries because the Settings page is built after setSection.
        QTRY_VERIFY((button = moreButton()));
        QCOMPARE(accessible(button)->text(QAccessible::Description), more);
        QCOMPARE(shownToolTip(button->toolTip()), more);
    }

    // A screen reader toggles a check box or a segment without a click.
    void theFavoritesFilterFollowsTheToggleAction() {
        // The filter segments are found by object name on the Library page.
        LibraryPage f;
        auto* favorites = f.view->findChild<QPushButton*>("libraryFilterFavorites");
        auto* all = f.view->findChild<QPushButton*>("libraryFilterAll");
        QAccessibleActionInterface* toggle = accessible(favorites)->actionInterface();
        QVERIFY(toggle);
        // The favorites segment must offer a toggle action, not only press.
        QVERIFY(toggle->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        toggle->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(f.model->showFavoritesOnly());
        // Toggling the All segment clears the favorites-only filter again.
        accessible(all)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(!f.model->showFavoritesOnly());
    }

    void appearanceFollowsTheToggleAction() {
        SettingsPage f;
        // In the appearance picker, button 2 is checked here to give dark and button 1 to give
        // light.
        auto* dark = f.view->appearancePicker()->button(2);
        accessible(dark)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QTRY_COMPARE(f.model->settings().appearance, ProfileSettings::Appearance::dark);
        // The application palette must follow the stored setting, not only the setting itself.
        QTRY_VERIFY(isDarkPalette(QApplication::palette()));
        auto* light = f.view->appearancePicker()->button(1);
        accessible(light)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QTRY_COMPARE(f.model->settings().appearance, ProfileSettings::Appearance::light);
        QTRY_VERIFY(!isDarkPalette(QApplication::palette()));
    }

    void openingAtLoginFollowsTheToggleAction() {
        SettingsPage f;
        // The autostart entry lives under the config folder that SettingsPage pointed
        // XDG_CONFIG_HOME at.
        const std::filesystem::path entry =
            f.folder / "config" / "autostart" / LoginItem::entryName;
        QCheckBox* box = f.view->openAtLoginSwitch();
        QAccessibleActionInterface* actions = accessible(box)->actionInterface();
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        // The first toggle writes the entry and checks the box; the second removes the entry and
        // unchecks it.
        actions->doAction(QAccessibleActionInterface::toggleAction());
        QTRY_VERIFY(std::filesystem::exists(entry));
        QTRY_VERIFY(box->isChecked());
        actions->doAction(QAccessibleActionInterface::toggleAction());
        QTRY_VERIFY(!std::filesystem::exists(entry));
        QTRY_VERIFY(!box->isChecked());
        // Showing what the file says writes nothing.
        std::filesystem::create_directories(entry.parent_path());
        { std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=morvex\n"; }
        // The modification time taken now shows later whether reading rewrote the file.
        const auto written = std::filesystem::last_write_time(entry);
        f.view->readOpenAtLogin();
        QTRY_VERIFY(box->isChecked());
        QVERIFY(waitIdle(*f.model));
        // Reading the state leaves the entry untouched, with the same time and still present.
        QCOMPARE(std::filesystem::last_write_time(entry), written);
        QVERIFY(std::filesystem::exists(entry));
    }

    // Rows come from showDetailsText, one per language.
    void aStoreCardOffersShowDetails_data() { addLanguageRows(showDetailsText); }

    void aStoreCardOffersShowDetails() {
        QFETCH(Language, language);
        QFETCH(QString, title);
        StoreFixture fixture;
        StoreFixture::Item blaster;
        blaster.slug = "star-blaster";
        blaster.name = "Star Blaster";
        // Adds one game to the Store and keeps its summary, which the card is built from.
        const StoreSummary item = fixture.add(blaster);
        auto model = fixture.makeModel();
        QVERIFY(waitIdle(*model));
        model->setLanguage(language);
        QVERIFY(waitFor([&] { return model->settings().language == language; }));
        {
            // The card lives in its own block so it is destroyed before the final waitIdle.
            GameCard card(*model, item, 300);
            QAccessibleInterface* element = accessible(&card);
            // The card's accessible name equals its first clamped label, the title it shows.
            QCOMPARE(element->text(QAccessible::Name),
                     card.findChildren<ClampedLabel*>().at(0)->text());
            QAccessibleActionInterface* actions = element->actionInterface();
            QVERIFY(actions);
            // The action list is printed on failure to show which names were offered instead.
            QVERIFY2(actions->actionNames().contains(title),
                     qPrintable(actions->actionNames().join(", ")));
            actions->doAction(title);
            // Showing details pushes exactly one entry, for this item's repo, onto the Store's
            // navigation path.
            QCOMPARE(model->storeModel()->path().size(), std::size_t(1));
            QCOMPARE(model->storeModel()->path()[0].repo, item.repo);
        }
        QVERIFY(waitIdle(*model));
    }

    void diskRowsAreButtonsNamedByTheirTitle() {
        // Three cards appear, the middle one not writable, and sda is selected before the view is
        // made.
        FlashBench bench;
        DiskInfo locked = card("sdb", 16 * gigabytes);
        locked.isWritable = false;
        bench.monitor->appear(card("sda", 32 * gigabytes));
        bench.monitor->appear(locked);
        bench.monitor->appear(card("sdc", 64 * gigabytes));
        bench.model->start();
        QTRY_COMPARE(bench.model->listedDisks().size(), std::size_t(3));
        bench.model->setSelection(std::string("sda"));
        FlashView view(*bench.app, *bench.model);
        view.resize(900, 900);
        view.show();
        // The view must be the active window for key clicks and focus below to reach the rows.
        QApplication::setActiveWindow(&view);
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // Finds the row for a device name, or null if no row shows it.
        const auto row = [&](const std::string& name) -> DiskRow* {
            for (DiskRow* row : view.rows())
                if (row->disk().bsdName == name)
                    return row;
            return nullptr;
        };
        QTRY_VERIFY(row("sda") && row("sdb") && row("sdc"));

        // Each row is a focusable button named by its title, with no child elements, and only sda
        // is selected.
        for (const char* name : {"sda", "sdb", "sdc"}) {
            QAccessibleInterface* element = accessible(row(name));
            QCOMPARE(element->role(), QAccessible::Button);
            QCOMPARE(element->text(QAccessible::Name), row(name)->titleText());
            // The name is the human title, never the raw device name.
            QVERIFY(element->text(QAccessible::Name) != name);
            QCOMPARE(element->childCount(), 0);
            QVERIFY(element->state().focusable);
            QCOMPARE(element->state().selected, std::string(name) == "sda");
        }
        // Its detail line is in the description.
        QVERIFY(accessible(row("sdb"))->text(QAccessible::Description).contains("write-protected"));

        // Arrow keys move the selection past the card that cannot be written.
        row("sda")->setFocus();
        QTRY_VERIFY(row("sda")->hasFocus());
        // Down from sda skips sdb, which cannot be written, and lands on sdc.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(bench.model->selection(), std::optional<std::string>("sdc"));
        QTRY_VERIFY(row("sdc")->hasFocus());
        QVERIFY(accessible(row("sdc"))->state().selected);
        // Down at the last writable card keeps sdc; Up returns to sda.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(bench.model->selection(), std::optional<std::string>("sdc"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(bench.model->selection(), std::optional<std::string>("sda"));
        QTRY_VERIFY(row("sda")->hasFocus());

        // Space and Return select the focused card; a card that cannot be written stays unselected.
        row("sdc")->setFocus();
        // Space and Return select the row that receives them; Space on sdb leaves sda selected.
        QTest::keyClick(row("sdc"), Qt::Key_Space);
        QCOMPARE(bench.model->selection(), std::optional<std::string>("sdc"));
        QTest::keyClick(row("sda"), Qt::Key_Return);
        QCOMPARE(bench.model->selection(), std::optional<std::string>("sda"));
        QTest::keyClick(row("sdb"), Qt::Key_Space);
        QCOMPARE(bench.model->selection(), std::optional<std::string>("sda"));
        // The press action selects as a click does.
        accessible(row("sdc"))
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(bench.model->selection(), std::optional<std::string>("sdc"));
    }

    // A running step in three forms: a known fraction, an unknown download amount, and waiting for
    // authorization.
    void aRunningStepIsOneElement_data() {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("title");
        QTest::newRow("writing") << Step::writing(0.5) << "Writing";
        QTest::newRow("downloading, amount unknown")
            << Step::preparing(PreparePhase::downloading, std::nullopt) << "Downloading the image";
        QTest::newRow("authorizing")
            << Step::authorizing() << "Waiting for administrator authorization";
    }

    void aRunningStepIsOneElement() {
        QFETCH(Step, step);
        QFETCH(QString, title);
        FlashBench bench;
        bench.model->start();
        FlashProgress panel(*bench.app, *bench.model);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The step is set after the panel is shown so the tree reflects it.
        bench.model->setStep(step);
        std::vector<QString> said;
        QAccessibleInterface* bar = nullptr;
        // Collects the names of every visible element except the panel itself, and keeps the
        // progress bar.
        walk(accessible(&panel), [&](QAccessibleInterface* element) {
            if (element->object() == &panel || element->state().invisible)
                return;
            said.push_back(element->text(QAccessible::Name));
            if (element->role() == QAccessible::ProgressBar)
                bar = element;
        });
        QVERIFY(bar);
        QCOMPARE(bar->text(QAccessible::Name), title);
        // The title is said once, by the bar; the percent is the bar's value.
        QCOMPARE(std::count(said.begin(), said.end(), title), 1);
        QVERIFY(std::none_of(said.begin(), said.end(),
                             [](const QString& text) { return text.endsWith('%'); }));

        // An outcome is a sentence of its own again.
        bench.model->setStep(Step::failed("The card was removed"));
        said.clear();
        walk(accessible(&panel), [&](QAccessibleInterface* element) {
            if (element->object() != &panel && !element->state().invisible)
                said.push_back(element->text(QAccessible::Name));
        });
        QCOMPARE(std::count(said.begin(), said.end(), QString("The card was removed")), 1);
    }

    // Every button that shows a text is named by it, on every page, in
    // every language; more words for a screen reader go into the description.
    void buttonsAreNamedByTheirText_data() {
        // One row per language, for every page.
        QTest::addColumn<Language>("language");
        QTest::newRow("English") << Language::english;
        QTest::newRow("Simplified Chinese") << Language::chinese;
        QTest::newRow("Japanese") << Language::japanese;
        QTest::newRow("Traditional Chinese") << Language::traditionalChinese;
    }

    void buttonsAreNamedByTheirText() {
        QFETCH(Language, language);
        StoreFixture fixture;
        fixture.fillDemo();
        // Keeps configuration inside the test's folder so the profile language and state do not
        // leak out.
        fixture.environment["XDG_CONFIG_HOME"] = (fixture.folder / "config").string();
        fixture.installDirectly(fixture.writeApp("com.example.sleeper", "Sleeper"));
        auto model = fixture.makeModel();
        QVERIFY(waitIdle(*model));
        // One app from the Store with an update, for the Updates page's button.
        bool installed = false;
        // Installs star-miner from the Store and waits up to 60 seconds for the completion
        // callback.
        model->storeModel()->install(fixture.summary("star-miner"), [&] { installed = true; });
        QVERIFY(waitFor([&] { return installed; }, std::chrono::seconds(60)));
        // Publishing 2.0.0 afterwards gives the Updates page an update button to check.
        fixture.publishVersion("star-miner", "2.0.0");
        model->setLanguage(language);
        QVERIFY(waitFor([&] { return model->settings().language == language; }));
        QStringList wrong;
        {
            // The window is scoped so it is destroyed before the final waitIdle.
            RootView window(*model);
            window.resize(RootView::defaultWindowSize);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // Each page is opened, and the checks below wait for its content to load before the
            // tree is read.
            for (Page page : allPages) {
                model->setSection(page);
                QVERIFY(waitIdle(*model));
                if (page == Page::discover || page == Page::games || page == Page::apps)
                    QTRY_VERIFY_WITH_TIMEOUT(window.currentPage()->findChild<GameCard*>(), 20000);
                if (page == Page::discover)
                    QTRY_VERIFY(window.currentPage()->findChild<QPushButton*>("seeAll"));
                if (page == Page::updates)
                    QTRY_VERIFY_WITH_TIMEOUT(
                        window.currentPage()->findChild<QPushButton*>("updateApp"), 20000);
                QVERIFY(waitIdle(*model));
                walk(accessible(&window), [&](QAccessibleInterface* element) {
                    // Only visible buttons that show text are checked; icon-only buttons are
                    // skipped.
                    auto* button = qobject_cast<QAbstractButton*>(element->object());
                    if (button == nullptr || !button->isVisible())
                        return;
                    // The shown text drops mnemonic markers, so "&Play" is expected to be named
                    // Play.
                    const QString shown = withoutMnemonic(button->text());
                    if (shown.isEmpty())
                        return;
                    const QString name = element->text(QAccessible::Name);
                    // Mismatches are collected across all pages so one run reports every bad
                    // button.
                    if (name != shown)
                        wrong << QString("%1 %2: \"%3\" is named \"%4\"")
                                     .arg(rawValue(page), button->objectName(), shown, name);
                });
            }
        }
        QVERIFY(waitIdle(*model));
        // The same mismatch can be reached more than once in a walk, so repeats are dropped before
        // reporting.
        wrong.removeDuplicates();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("\n")));
    }
};

// Creates the QApplication and runs the test slots in declaration order.
QTEST_MAIN(AccessibilityTests)
#include "AccessibilityTests.moc"
