/*
 * Builds the library page and its grid. LibraryView lays out a header, an All and Favorites filter
 * and a stack holding the grid and two empty states. It picks the page to show whenever the apps,
 * the filter or the rows change, and retranslate rebuilds the words and the empty states.
 * LibraryGrid is a wrapping QListView over LibraryListModel that paints through a LibraryTile
 * delegate, sizes tiles to its width, keeps its own selection by app id and animates a lift on the
 * hovered cover. It turns clicks and keys into launches, quits, favorite toggles and menu
 * requests; the page answers launchRequested and menuRequested through AppModel and the menu built
 * in makeMenu.
 */
#include "MorvexUI/Library/LibraryView.h"

#include "MorvexCore/Library/ProfileStore.h"
#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/Desktop.h"
#include "MorvexUI/Common/Dialogs.h"
#include "MorvexUI/Common/EmptyState.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/Lift.h"
#include "MorvexUI/Common/PlainText.h"
#include "MorvexUI/Common/SegmentedControl.h"
#include "MorvexUI/Library/LibraryListModel.h"
#include "MorvexUI/Library/LibraryTile.h"
#include "MorvexUI/Library/LibraryTileAccessible.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Store/StoreModel.h"

#include <QAction>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace morvex {

// --- The grid ---

LibraryGrid::LibraryGrid(AppModel& app, LibraryListModel& rows, QWidget* parent)
    : QListView(parent), app_(app), rows_(rows), tile_(new LibraryTile(app, this)) {
    setObjectName("libraryGrid");
    setModel(&rows_);
    setItemDelegate(tile_);
    // List mode wrapping left to right lays the tiles out as rows of a grid whose cell size
    // layoutTiles sets through setGridSize.
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    // Every item shares one size, so the view need not measure each; batched layout works through
    // long libraries 200 items at a time.
    setUniformItemSizes(true);
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    // The view's own selection is off; the selection is the app id in selection_, which the
    // delegate is told to draw.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    connect(&rows_, &QAbstractItemModel::modelReset, this, [this] { layoutTiles(); });
    describeLibraryGrid(*this);
}

// An unchanged selection returns at once, so repeated calls neither scroll nor repaint.
void LibraryGrid::setSelection(const std::optional<std::string>& appID) {
    if (selection_ == appID)
        return;
    selection_ = appID;
    tile_->setSelectedID(appID ? QString::fromStdString(*appID) : QString());
    // Screen readers follow the current item.
    int row = appID ? rows_.row(*appID) : -1;
    // Only an app that has a row is made current and scrolled into view; an id without a row still
    // becomes the selection and is passed to the delegate.
    if (row >= 0) {
        // selecting_ is true only while setCurrentIndex runs.
        selecting_ = true;
        setCurrentIndex(rows_.index(row));
        selecting_ = false;
        scrollTo(rows_.index(row));
    }
    viewport()->update();
}

// The app's cell, or an empty rect when it has no row.
QRect LibraryGrid::tileRect(const std::string& appID) const {
    int row = rows_.row(appID);
    if (row < 0)
        return {};
    return visualRect(rows_.index(row));
}

void LibraryGrid::layoutTiles() {
    // As many columns of 240 to 340 pixels as fit, with 22 pixels between them.
    // The list wraps a row when a whole cell does not end before the last
    // pixel, and every cell holds its tile and the gap after it; so the
    // columns are counted with the last gap too, or the last column would
    // drop to the next row. The list always keeps room for its scroll bar
    // when it wraps, shown or not, so the room is counted without it: from
    // the room the bar leaves now, the tiles would change size as the bar
    // comes and goes, and the bar would come and go with their height.
    const int room = maximumViewportSize().width() -
                     style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    // The minus one keeps the last cell ending before the last pixel, and a single minimum width
    // is assumed however narrow the room.
    const int available = std::max(LibraryTile::minimumWidth, room - 1);
    const int columns =
        std::max(1, available / (LibraryTile::minimumWidth + LibraryTile::columnSpacing));
    // Worked example: with 985 pixels of room, available is 984, columns are 984 / 262 = 3, the
    // cell is 328 and the tile 306 wide; its cover is (306 × 9 + 8) / 16 = 172 high, so the grid
    // size is 328 × 246.
    const int cell = available / columns;
    // With 200 pixels of room, available becomes 240, one column, and 218 is clamped up to 240;
    // with one column and a wide cell, say 500, the tile stops at 340.
    const int width = std::clamp(cell - LibraryTile::columnSpacing, LibraryTile::minimumWidth,
                                 LibraryTile::maximumWidth);
    const QSize grid(width + LibraryTile::columnSpacing,
                     LibraryTile::tileHeight(width) + LibraryTile::rowSpacing);
    // When neither the width nor the cell size changes, the view is not laid out again.
    if (tile_->tileWidth() == width && gridSize() == grid)
        return;
    tile_->setTileWidth(width);
    setGridSize(grid);
}

void LibraryGrid::resizeEvent(QResizeEvent* event) {
    // The grid size is set before the base handles the resize, so the view lays out with it.
    layoutTiles();
    QListView::resizeEvent(event);
}

void LibraryGrid::paintEvent(QPaintEvent* event) {
    // Shadows reach into the cells around a tile: the tiles near the region
    // are painted as well (clipped to it), so repainting one cell or a
    // scrolled-in strip does not wipe the part of a neighbour's shadow there.
    const int reach = LibraryTile::shadowReach(tile_->tileWidth());
    // QListView paints the items whose cells meet the event's rect, so widening that rect by the
    // reach on each side takes in the neighbours whose shadows fall inside.
    QPaintEvent wider(event->rect().adjusted(-reach, -reach, reach, reach));
    QListView::paintEvent(&wider);
}

void LibraryGrid::keyPressEvent(QKeyEvent* event) {
    const auto& apps = rows_.apps();
    int step = 0;
    // Arrows move the selection a fixed step through the rows' order, Return and Enter launch the
    // selected app, and every other key goes to the list view.
    switch (event->key()) {
    case Qt::Key_Left:
        step = -1;
        break;
    case Qt::Key_Right:
        step = 1;
        break;
    case Qt::Key_Up:
        step = -3;
        break;
    case Qt::Key_Down:
        step = 3;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        int row = selection_ ? rows_.row(*selection_) : -1;
        // With no selected row the key is ignored, so it can go on to the parent.
        if (row < 0) {
            event->ignore();
            return;
        }
        emit launchRequested(apps[std::size_t(row)]);
        event->accept();
        return;
    }
    default:
        QListView::keyPressEvent(event);
        return;
    }
    // Up and down move by three places whatever the number of columns.
    event->accept();
    if (apps.empty())
        return;
    int row = selection_ ? rows_.row(*selection_) : -1;
    // Without a selected row, any arrow selects the first app.
    if (row < 0) {
        setSelection(apps.front().id());
        return;
    }
    // The move is clamped to the list: from row 4 Up goes to row 1, from row 1 it stops at 0, and
    // Down near the end stops at the last row.
    int next = std::max(0, std::min(row + step, int(apps.size()) - 1));
    setSelection(apps[std::size_t(next)].id());
}

void LibraryGrid::setHovered(const QModelIndex& index) {
    // A persistent index follows its row when the model moves rows.
    QPersistentModelIndex next(index);
    if (hovered_ == next)
        return;
    QModelIndex before = hovered_;
    hovered_ = next;
    tile_->setHovered(hovered_);
    // The old cover sinks and the new one lifts, and both cells repaint; an invalid index on
    // either side is passed over by setLifted and by the checks below.
    setLifted(before, false);
    setLifted(index, true);
    if (before.isValid())
        update(before);
    if (index.isValid())
        update(index);
}

void LibraryGrid::setLifted(const QModelIndex& index, bool lifted) {
    const InstalledApp* app = rows_.app(index);
    // Rows without an app, the invalid index among them, have nothing to lift.
    if (app == nullptr)
        return;
    const std::string id = app->id();
    auto found = lifts_.find(id);
    // A motion is made only to lift; lowering an app that has none does nothing.
    if (found == lifts_.end()) {
        if (!lifted)
            return;
        auto* motion = new LiftMotion(this);
        found = lifts_.emplace(id, motion).first;
        // The handler sees every step. Once the pointer has left and the lift is back at 0, the
        // motion is dropped from lifts_ and deleted later, as it is still emitting; the id is
        // copied into the handler, so it outlives the caller's string.
        connect(motion, &LiftMotion::changed, this, [this, id, motion] {
            tile_->setLift(QString::fromStdString(id), motion->progress());
            // The shadow reaches past the tile's own cell.
            viewport()->update();
            if (!motion->hovering() && motion->progress() <= 0) {
                lifts_.erase(id);
                motion->deleteLater();
            }
        });
    }
    found->second->setHovering(lifted);
}

qreal LibraryGrid::liftScale(const std::string& appID) const {
    auto found = lifts_.find(appID);
    // Apps without a motion are drawn at full size, 1.0.
    return found == lifts_.end() ? 1.0 : found->second->scale();
}

void LibraryGrid::mouseMoveEvent(QMouseEvent* event) {
    // Hovering is over the cover only.
    QModelIndex index = indexAt(event->position().toPoint());
    // A point on the info row or in the gaps counts as no hover, so only the cover brings up the
    // round button.
    if (index.isValid() && !LibraryTile::coverRect(visualRect(index), tile_->tileWidth())
                                .contains(event->position().toPoint()))
        index = {};
    setHovered(index);
    QListView::mouseMoveEvent(event);
}

void LibraryGrid::leaveEvent(QEvent* event) {
    setHovered({});
    QListView::leaveEvent(event);
}

void LibraryGrid::mousePressEvent(QMouseEvent* event) {
    QModelIndex index = indexAt(event->position().toPoint());
    // Left and right presses focus the grid even on empty space, and select a tile only when the
    // press falls inside the tile rather than the spacing of its cell.
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        setFocus(Qt::MouseFocusReason);
        const InstalledApp* app = rows_.app(index);
        if (app != nullptr && LibraryTile::tileRect(visualRect(index), tile_->tileWidth())
                                  .contains(event->position().toPoint()))
            setSelection(app->id());
    }
    // The base press handler is never called and the event is accepted, so the list view's own
    // current-index and selection handling does not run.
    event->accept();
}

LibraryGrid::TileHit LibraryGrid::leftClickedTile(QMouseEvent* event) {
    // Accepted whatever the button; for any button but the left the hit is empty and its app null.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return {};
    const QPoint point = event->position().toPoint();
    QModelIndex index = indexAt(point);
    // The callers check the app for null before they use the rest of the hit.
    return {index, rows_.app(index), visualRect(index), point};
}

void LibraryGrid::mouseReleaseEvent(QMouseEvent* event) {
    const auto [index, app, cell, point] = leftClickedTile(event);
    // The release that ends a double click is not a second press of the
    // star or the round button: that would quit the app the first one played.
    const bool endsDoubleClick = std::exchange(doubleClicked_, false);
    // The flag is cleared on every release, so only the one release right after a double click is
    // skipped.
    if (app == nullptr || endsDoubleClick)
        return;
    const bool running = app_.isRunning(app->id());
    // The star takes the click whether or not the app runs or its cover is hovered.
    if (LibraryTile::starRect(cell, tile_->tileWidth()).contains(point)) {
        app_.toggleFavorite(app->id());
        return;
    }
    // The round button counts only where it is drawn: while the app runs, or while this tile's
    // cover is hovered.
    if ((running || hovered_ == index) &&
        LibraryTile::playButtonRect(cell, tile_->tileWidth()).contains(point)) {
        if (running)
            app_.quit(app->id());
        else
            emit launchRequested(*app);
    }
}

void LibraryGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    const auto [index, app, cell, point] = leftClickedTile(event);
    // Set for the left button only; the release that follows reads and clears it.
    doubleClicked_ = event->button() == Qt::LeftButton;
    if (app == nullptr)
        return;
    // The star and the round button take their own clicks.
    if (LibraryTile::starRect(cell, tile_->tileWidth()).contains(point) ||
        (LibraryTile::playButtonRect(cell, tile_->tileWidth()).contains(point)))
        return;
    // A double click in the spacing of the cell, outside the tile, does nothing.
    if (!LibraryTile::tileRect(cell, tile_->tileWidth()).contains(point))
        return;
    // Selecting first makes the launched app the selected tile.
    setSelection(app->id());
    emit launchRequested(*app);
}

void LibraryGrid::contextMenuEvent(QContextMenuEvent* event) {
    const InstalledApp* app = nullptr;
    QPoint at = event->globalPos();
    // From the mouse, only a point inside a tile gives an app, and the menu opens at the pointer.
    if (event->reason() == QContextMenuEvent::Mouse) {
        QModelIndex index = indexAt(event->pos());
        if (LibraryTile::tileRect(visualRect(index), tile_->tileWidth()).contains(event->pos()))
            app = rows_.app(index);
    } else if (selection_) {
        // From the keyboard: the selected tile's menu, at the tile.
        int row = rows_.row(*selection_);
        if (row >= 0) {
            app = rows_.app(rows_.index(row));
            at = viewport()->mapToGlobal(visualRect(rows_.index(row)).center());
        }
    }
    // With no app nothing is emitted, yet the event is still accepted.
    if (app != nullptr)
        emit menuRequested(*app, at);
    event->accept();
}

// --- The page ---

namespace {

const LocalizedText titleText{"Library", "游戏库", "ライブラリ", "遊戲庫"};
const LocalizedText installPackageText{"Install Package", "安装软件包", "パッケージをインストール",
                                       "安裝軟體套件"};

} // namespace

LibraryView::LibraryView(AppModel& app, QWidget* parent)
    : QWidget(parent), app_(app), rows_(new LibraryListModel(app, this)) {
    setObjectName("libraryPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 0);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = new PlainLabel(this);
    title_->setObjectName("libraryTitle");
    title_->setFont(largeTitleFont());
    titles->addWidget(title_);
    subtitle_ = new PlainLabel(this);
    subtitle_->setObjectName("librarySubtitle");
    subtitle_->setFont(title3Font());
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    column->addLayout(header);
    // Among the page's actions, for the window's toolbar.
    install_ = new QAction(this);
    install_->setObjectName("installPackage");
    install_->setIcon(symbolIcon("square.and.arrow.down"));
    connect(install_, &QAction::triggered, this, [this] { app_.setRequestImport(true); });
    addAction(install_);

    // The filter: two segments, All and Favorites.
    auto* filterRow = new QHBoxLayout;
    auto* segments = new SegmentedControl(this);
    segments->setObjectName("libraryFilter");
    filter_ = segments->group();
    // The segment ids 0 and 1 are what idToggled reports and what showState looks buttons up by.
    all_ = segments->addSegment("libraryFilterAll", 0);
    favorites_ = segments->addSegment("libraryFilterFavorites", 1);
    filterRow->addWidget(segments);
    filterRow->addStretch(1);
    // On toggled, so a screen reader's toggle action filters as a click does.
    connect(filter_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // Only the segment turning on acts, so the one turning off in the same switch is ignored;
        // id 1 means favorites only.
        if (checked)
            app_.setShowFavoritesOnly(id == 1);
    });
    column->addSpacing(8);
    column->addLayout(filterRow);
    column->addSpacing(10);

    states_ = new QStackedWidget(this);
    states_->setObjectName("libraryStates");
    grid_ = new LibraryGrid(app_, *rows_, states_);
    // The stack's order is grid, empty library, no favorites; the two empty pages start as
    // placeholders that retranslate replaces in the same constructor.
    states_->addWidget(grid_);
    emptyPage_ = new QWidget(states_);
    noFavoritesPage_ = new QWidget(states_);
    states_->addWidget(emptyPage_);
    states_->addWidget(noFavoritesPage_);
    column->addWidget(states_, 1);

    connect(grid_, &LibraryGrid::launchRequested, this,
            [this](const InstalledApp& app) { app_.launch(app); });
    connect(grid_, &LibraryGrid::menuRequested, this,
            [this](const InstalledApp& app, const QPoint& at) {
                QMenu* menu = makeMenu(app, this);
                // Each menu deletes itself when it closes, so menus opened one after another do
                // not pile up.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(at);
            });

    // The apps, the favorites filter and a reset of the rows can each change which page the stack
    // should show.
    connect(&app_, &AppModel::appsChanged, this, &LibraryView::showState);
    connect(&app_, &AppModel::showFavoritesOnlyChanged, this, &LibraryView::showState);
    connect(rows_, &QAbstractItemModel::modelReset, this, &LibraryView::showState);
    connect(&app_, &AppModel::settingsChanged, this, &LibraryView::retranslate);
    connect(&app_, &AppModel::profileChanged, this, &LibraryView::retranslate);
    retranslate();
}

void LibraryView::retranslate() {
    title_->setText(app_.text(titleText));
    // The subtitle carries the profile's name, which is why profile changes retranslate as well.
    const QString name = app_.localizer().profileName(app_.profile());
    subtitle_->setText(app_.text({name + "'s games and apps", name + " 的游戏和应用",
                                  name + "のゲームとアプリ", name + " 的遊戲和應用"}));
    // The secondary colour is derived from the page's palette and set on the subtitle alone.
    QPalette secondary = subtitle_->palette();
    secondary.setColor(QPalette::WindowText, secondaryTextColor(palette()));
    subtitle_->setPalette(secondary);
    install_->setText(app_.text(installPackageText));
    install_->setToolTip(
        app_.text({"Install a .mvx package from a file", "从文件安装 .mvx 软件包",
                   ".mvxパッケージをファイルからインストール", "從檔案安裝 .mvx 軟體套件"}));
    all_->setText(app_.text({"All", "全部", "すべて", "全部"}));
    favorites_->setText(app_.text({"Favorites", "收藏", "お気に入り", "收藏"}));
    const QString show = app_.text({"Show", "显示", "表示", "顯示"});
    all_->setAccessibleDescription(show);
    favorites_->setAccessibleDescription(show);
    // The grid's accessible name is the page title.
    grid_->setAccessibleName(app_.text(titleText));

    // The empty states are made again in the new language.
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    auto* discover = new QPushButton(app_.text({"Discover", "去发现", "見つける", "去發現"}));
    discover->setObjectName("libraryDiscoverButton");
    discover->setDefault(true);
    connect(discover, &QPushButton::clicked, this, [this] { app_.setSection(Page::discover); });
    auto* install = new QPushButton(app_.text(
        {"Install Package…", "安装软件包…", "パッケージをインストール…", "安裝軟體套件…"}));
    install->setObjectName("libraryEmptyInstallButton");
    connect(install, &QPushButton::clicked, this, [this] { app_.setRequestImport(true); });
    row->addWidget(discover);
    row->addWidget(install);
    auto* empty = new EmptyState(
        "gamecontroller",
        app_.text(
            {"Your library is empty", "游戏库还是空的", "ライブラリは空です", "遊戲庫還是空的"}),
        app_.text({"Get games and apps that run on this computer from Discover, or install a "
                   ".mvx package from a file.",
                   "从“发现”获取适合这台电脑的游戏和应用，或从文件安装 .mvx 软件包。",
                   "「見つける」からこのコンピュータで動作するゲームやアプリを入手するか、."
                   "mvxパッケージをファイルからインストールしてください。",
                   "從“發現”獲取適合這台電腦的遊戲和應用，或從檔案安裝 .mvx 軟體套件。"}),
        actions);
    empty->setObjectName("libraryEmptyState");
    auto* noFavorites = new EmptyState(
        "star", app_.text({"No favorites", "没有收藏", "お気に入りはまだありません", "沒有收藏"}),
        app_.text({"Star a game to keep it at the front.", "收藏游戏，让它排在最前面。",
                   "ゲームをお気に入りに追加すると先頭に表示されます。",
                   "收藏遊戲，讓它排在最前面。"}));
    noFavorites->setObjectName("libraryNoFavorites");
    // Each new page goes in at its placeholder's index before the old one is removed, so the stack
    // keeps its order; the old widget is deleted later and the member then points at the new one.
    for (auto [slot, next] : {std::pair{&emptyPage_, static_cast<QWidget*>(empty)},
                              std::pair{&noFavoritesPage_, static_cast<QWidget*>(noFavorites)}}) {
        int at = states_->indexOf(*slot);
        states_->insertWidget(at, next);
        states_->removeWidget(*slot);
        (*slot)->deleteLater();
        *slot = next;
    }
    // Removing the current page makes the stack show another, so the right page is chosen again.
    showState();
}

void LibraryView::showState() {
    // The checked segment follows the model's setting, also when it changes elsewhere. With apps
    // installed but no rows, the favorites filter has hidden them all.
    filter_->button(app_.showFavoritesOnly() ? 1 : 0)->setChecked(true);
    // Nothing installed shows the empty library whatever the filter.
    if (app_.apps().empty())
        states_->setCurrentWidget(emptyPage_);
    else if (rows_->rowCount() == 0)
        states_->setCurrentWidget(noFavoritesPage_);
    else
        states_->setCurrentWidget(grid_);
}

void LibraryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The store and the updates are asked again on every showing of the page.
    load();
}

void LibraryView::load() {
    // Covers and update badges: the featured document once, the updates every time.
    QPointer<LibraryView> self(this);
    // The callback holds a QPointer, so a page deleted before it runs does nothing.
    auto refresh = [self] {
        if (self)
            self->app_.refreshUpdates();
    };
    // The featured document is loaded only while the store has none, and the updates are refreshed
    // once that load calls back; with no store, or with the document already there, they are
    // refreshed at once.
    if (StoreModel* store = app_.storeModel(); store != nullptr && !store->featured())
        store->reload(refresh);
    else
        refresh();
}

QMenu* LibraryView::makeMenu(const InstalledApp& app, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName("libraryTileMenu");
    const std::string id = app.id();
    // Play or Quit is chosen by whether the app runs when the menu is built; the menu is not
    // updated while it is open.
    if (app_.isRunning(id)) {
        // The lambdas keep their own copies of the id or the app, not references to the caller's.
        menu->addAction(app_.text(TileText::quit), this, [this, id] { app_.quit(id); })
            ->setObjectName("quitAction");
    } else {
        menu->addAction(app_.text(TileText::play), this, [this, app] { app_.launch(app); })
            ->setObjectName("playAction");
    }
    menu->addAction(
            app_.text(app_.isFavorite(id) ? TileText::removeFavorite : TileText::addFavorite), this,
            [this, id] { app_.toggleFavorite(id); })
        ->setObjectName("favoriteAction");
    // The Update entry appears only when appUpdates has an entry for the id.
    if (app_.appUpdates().count(id)) {
        menu->addAction(app_.text({"Update", "更新", "更新", "更新"}), this,
                        [this, id] { app_.updateApp(id); })
            ->setObjectName("updateAction");
    }
    menu->addSeparator();
    menu->addAction(app_.text({"Show Saves in File Manager", "在文件管理器中显示存档",
                               "ファイルマネージャでセーブデータを表示", "在檔案管理員中顯示存檔"}),
                    this, [this, app] { showSaves(app); })
        ->setObjectName("showSavesAction");
    menu->addSeparator();
    menu->addAction(app_.text({"Uninstall…", "卸载…", "アンインストール…", "解除安裝…"}), this,
                    [this, app] { askUninstall(app); })
        ->setObjectName("uninstallAction");
    return menu;
}

void LibraryView::askUninstall(const InstalledApp& app) {
    // uninstalling_ holds the app while the dialog is open and is reset once it answers.
    uninstalling_ = app;
    const QString name = rows_->displayName(app);
    const std::string id = app.id();
    QPointer<LibraryView> self(this);
    Dialogs::ask(this,
                 app_.text({"Uninstall " + name + "?", "卸载" + name + "？",
                            name + "をアンインストールしますか？", "解除安裝" + name + "？"}),
                 app_.text({"Every profile keeps its saves of it, for when it is installed again.",
                            "每个 Profile 都会保留它的存档，重新安装后可以继续使用。",
                            "各プロフィールのセーブデータは保持され、再インストール後に使えます。",
                            "每個 Profile 都會保留它的存檔，重新安裝後可以繼續使用。"}),
                 {{app_.text({"Uninstall", "卸载", "アンインストール", "解除安裝"}),
                   QMessageBox::DestructiveRole},
                  {app_.text({"Cancel", "取消", "キャンセル", "取消"}), QMessageBox::RejectRole}},
                 [self, id](int button) {
                     // The page may be gone by the time the dialog answers.
                     if (!self)
                         return;
                     self->uninstalling_.reset();
                     // Buttons are numbered in list order, so 0 is Uninstall; Cancel only clears
                     // the pending app.
                     if (button == 0)
                         self->app_.uninstall(id);
                 });
}

void LibraryView::showSaves(const InstalledApp& app) {
    // The saves folder is the app's directory in the current profile's store under the profiles
    // root.
    ProfileStore store{app_.profiles().root().profiles() / app_.profile().id};
    auto folder = store.appDirectory(app.id());
    // The first callable makes the folder and its parents; the second reveals the folder whatever
    // outcome it receives.
    Worker::run(
        this,
        [folder](std::stop_token) {
            // A folder that cannot be made is still shown; the file manager says what is missing.
            try {
                createDirectoryWithIntermediates(folder);
            } catch (const std::exception&) {
            }
        },
        [folder](Outcome<void>) { Desktop::reveal(folder); });
}

} // namespace morvex
