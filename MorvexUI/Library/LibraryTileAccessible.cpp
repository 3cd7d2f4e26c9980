/*
 * Gives screen readers an accessible tree for the painted library grid. libraryFactory answers for
 * a LibraryGrid with a Grid. The Grid makes one Tile per app when asked and keeps its registered
 * id by app id, and each Tile makes its TilePart children when asked, keyed by kind. No interface
 * stores what it shows: each keeps only the grid pointer and the app id, and looks the id up in
 * the grid's rows on every call. So text, state and rect follow the model and turn empty or
 * invalid once the app's row is gone. Grid deletes the tiles of gone apps when its children are
 * counted, and each Tile deletes its parts when it is deleted.
 */
#include "MorvexUI/Library/LibraryTileAccessible.h"

#include "MorvexUI/Common/AccessibleElement.h"
#include "MorvexUI/Library/LibraryListModel.h"
#include "MorvexUI/Library/LibraryTile.h"
#include "MorvexUI/Library/LibraryView.h"
#include "MorvexUI/Model/AppModel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <map>
#include <string>

namespace morvex {

namespace {

// What a tile shows of its app now; nothing once the app has left the grid.
struct TileFacts {
    const InstalledApp* app = nullptr;
    QModelIndex index;
    QString name;
    bool running = false;
    bool favorite = false;
    bool busy = false;
    bool update = false;
    QString version;
};

// Facts come from whichever row holds the id now, so an interface stays with its app when rows are
// reordered or filtered; a row of -1 leaves every field at its default, with app null.
TileFacts factsOf(const LibraryGrid* grid, const std::string& id) {
    TileFacts facts;
    if (grid == nullptr)
        return facts;
    LibraryListModel& rows = grid->rows();
    const int row = rows.row(id);
    if (row < 0)
        return facts;
    facts.index = rows.index(row);
    facts.app = rows.app(facts.index);
    facts.name = facts.index.data(Qt::DisplayRole).toString();
    facts.running = facts.index.data(LibraryListModel::RunningRole).toBool();
    facts.favorite = facts.index.data(LibraryListModel::FavoriteRole).toBool();
    facts.busy = facts.index.data(LibraryListModel::BusyRole).toBool();
    facts.update = facts.index.data(LibraryListModel::UpdateRole).toBool();
    facts.version = facts.index.data(LibraryListModel::VersionRole).toString();
    return facts;
}

// Accessibility rects are in screen coordinates, so viewport rectangles are moved there; an empty
// rectangle stays empty, which TilePart::state reads as offscreen.
QRect onScreen(const LibraryGrid* grid, const QRect& inViewport) {
    if (grid == nullptr || inViewport.isEmpty())
        return {};
    return {grid->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size()};
}

QWindow* windowOf(const LibraryGrid* grid) {
    return grid != nullptr ? grid->window()->windowHandle() : nullptr;
}

// What a tile and each of its parts share: the grid and the app they stand
// for, and being gone once that app has left the grid.
class TileElement : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // grid_ is a QPointer, so once the grid is destroyed it reads null and every fact comes back
    // empty.
    TileElement(LibraryGrid* grid, std::string id) : grid_(grid), id_(std::move(id)) {}

    // An element is valid only while its app still has a row in the grid.
    bool isValid() const override { return shown().app != nullptr; }
    // Tiles are painted by the delegate and have no QObject of their own.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return windowOf(grid_); }
    void setText(QAccessible::Text, const QString&) override {}
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

protected:
    TileFacts shown() const { return factsOf(grid_, id_); }

    // Only the invalid flag is set, so a gone element reports no other state.
    static QAccessible::State goneState() {
        QAccessible::State state;
        state.invalid = true;
        return state;
    }

    QPointer<LibraryGrid> grid_;
    std::string id_;
};

// One part of a tile: the round button, the badge, the version line or the star.
class TilePart : public TileElement {
public:
    enum class Kind { button, badge, version, star };

    // tile is the Tile that made this part and that deletes it; the part only points back to it as
    // its parent.
    TilePart(LibraryGrid* grid, std::string id, Kind kind, QAccessibleInterface* tile)
        : TileElement(grid, std::move(id)), kind_(kind), tile_(tile) {}

    Kind kind() const { return kind_; }

    QAccessibleInterface* parent() const override { return tile_; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    // The kind fixes the role, and the role in turn decides whether the part offers an action at
    // all.
    QAccessible::Role role() const override {
        return kind_ == Kind::button || kind_ == Kind::star ? QAccessible::Button
                                                            : QAccessible::StaticText;
    }

    // The button's Description is the bare verb, Play or Quit, while its Name adds the app's name;
    // every other text kind is empty.
    QString text(QAccessible::Text which) const override {
        const TileFacts facts = shown();
        if (facts.app == nullptr)
            return {};
        AppModel& app = grid_->app();
        if (which == QAccessible::Description && kind_ == Kind::button)
            return app.text(facts.running ? TileText::quit : TileText::play);
        if (which != QAccessible::Name)
            return {};
        switch (kind_) {
        case Kind::button:
            return app.text(TileText::buttonLabel(facts.running, facts.name));
        // Running wins over an update, so a running app with an update reads as Playing; with
        // neither the text is empty, and Tile then leaves the badge out of its children.
        case Kind::badge:
            return facts.running  ? app.text(TileText::playing)
                   : facts.update ? app.text(TileText::update)
                                  : QString();
        case Kind::version:
            return app.text(facts.busy ? TileText::updating : TileText::versionLine(facts.version));
        case Kind::star:
            return app.text(facts.favorite ? TileText::removeFavorite : TileText::addFavorite);
        }
        return {};
    }

    QAccessible::State state() const override {
        const TileFacts facts = shown();
        if (facts.app == nullptr)
            return goneState();
        QAccessible::State state;
        if (rect().isEmpty())
            state.offscreen = true;
        return state;
    }

    QRect rect() const override {
        const TileFacts facts = shown();
        if (facts.app == nullptr)
            return {};
        // The cell comes from the view and the width from the delegate, the same inputs the tile's
        // own geometry functions use, so the rects follow the tile's layout.
        const QRect cell = grid_->visualRect(facts.index);
        const int width = grid_->tile()->tileWidth();
        switch (kind_) {
        case Kind::button:
            return onScreen(grid_, LibraryTile::playButtonRect(cell, width));
        case Kind::badge:
            // The badge's size depends on its words, so its rect is measured with the same Name
            // text the reader is given.
            return onScreen(
                grid_, LibraryTile::badgeRect(cell, width, text(QAccessible::Name), facts.running));
        case Kind::version:
            return onScreen(grid_, LibraryTile::versionLineRect(cell, width));
        case Kind::star:
            return onScreen(grid_, LibraryTile::starRect(cell, width));
        }
        return {};
    }

    // Only the button and the star hand out the action interface; the badge and the version line
    // are plain text.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface && role() == QAccessible::Button)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override {
        if (role() != QAccessible::Button || shown().app == nullptr)
            return {};
        return {pressAction()};
    }

    // This acts whether or not the round button is drawn, while a mouse release on it needs the
    // app running or its cover hovered.
    void doAction(const QString& name) override {
        const TileFacts facts = shown();
        if (name != pressAction() || facts.app == nullptr)
            return;
        AppModel& app = grid_->app();
        if (kind_ == Kind::star) {
            app.toggleFavorite(id_);
        } else if (kind_ == Kind::button) {
            // Running quits, otherwise the grid is asked to launch, the same choice the mouse
            // release makes.
            if (facts.running)
                app.quit(id_);
            else
                emit grid_->launchRequested(*facts.app);
        }
    }

private:
    Kind kind_;
    QAccessibleInterface* tile_;
};

// One tile: a list item named after its app, with the action "Play".
class Tile : public TileElement {
public:
    Tile(LibraryGrid* grid, std::string id) : TileElement(grid, std::move(id)) {}

    // Parts are registered with QAccessible, so they are freed through it by their ids.
    ~Tile() override {
        for (const auto& [kind, part] : parts_)
            QAccessible::deleteAccessibleInterface(part);
    }

    const std::string& appID() const { return id_; }

    // The grid's interface as QAccessible hands it out for the grid widget.
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(grid_.data());
    }

    // The count follows shownParts, so indices shift with the badge: with a badge the button,
    // badge, version and star are 0 to 3; without one the version is 1 and the star 2.
    int childCount() const override { return int(shownParts().size()); }

    QAccessibleInterface* child(int index) const override {
        const auto kinds = shownParts();
        if (index < 0 || index >= int(kinds.size()))
            return nullptr;
        return part(kinds[std::size_t(index)]);
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto kinds = shownParts();
        for (std::size_t i = 0; i < kinds.size(); ++i)
            if (part(kinds[i]) == child)
                return int(i);
        return -1;
    }

    // x and y are screen coordinates, as are the parts' rects, so they compare directly.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* found = child(i); found->rect().contains(x, y))
                return found;
        return nullptr;
    }

    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text which) const override {
        return which == QAccessible::Name ? shown().name : QString();
    }

    // The tile is selected when the grid's own selection names its app, and focused only while the
    // grid also holds keyboard focus; the view's selection model plays no part.
    QAccessible::State state() const override {
        const TileFacts facts = shown();
        if (facts.app == nullptr)
            return goneState();
        QAccessible::State state;
        state.focusable = true;
        state.selectable = true;
        const bool selected = grid_->selection() == std::optional<std::string>(id_);
        state.selected = selected;
        state.focused = selected && grid_->hasFocus();
        // A cell that does not meet the viewport is scrolled out of sight.
        if (!grid_->viewport()->rect().intersects(grid_->visualRect(facts.index)))
            state.offscreen = true;
        return state;
    }

    QRect rect() const override {
        const TileFacts facts = shown();
        if (facts.app == nullptr)
            return {};
        return onScreen(grid_, LibraryTile::tileRect(grid_->visualRect(facts.index),
                                                     grid_->tile()->tileWidth()));
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    // The action's name is the Play text in the current language, and doAction compares against
    // that same text, so a name taken before a language change no longer acts.
    QStringList actionNames() const override {
        if (grid_ == nullptr)
            return {};
        return {grid_->app().text(TileText::play)};
    }

    void doAction(const QString& name) override {
        const TileFacts facts = shown();
        if (facts.app == nullptr || name != grid_->app().text(TileText::play))
            return;
        emit grid_->launchRequested(*facts.app);
    }

private:
    // The parts shown now: the badge only while there is one.
    std::vector<TilePart::Kind> shownParts() const {
        using Kind = TilePart::Kind;
        const TileFacts facts = shown();
        if (facts.app == nullptr)
            return {};
        std::vector<Kind> kinds{Kind::button};
        if (facts.running || facts.update)
            kinds.push_back(Kind::badge);
        kinds.push_back(Kind::version);
        kinds.push_back(Kind::star);
        return kinds;
    }

    // A part is made and registered the first time it is asked for and found by its kind after
    // that, so the same interface comes back each time; the const_cast only hands this tile to the
    // part as its parent.
    QAccessibleInterface* part(TilePart::Kind kind) const {
        auto found = parts_.find(kind);
        if (found == parts_.end()) {
            auto* made = new TilePart(grid_.data(), id_, kind, const_cast<Tile*>(this));
            found = parts_.emplace(kind, QAccessible::registerAccessibleInterface(made)).first;
        }
        return QAccessible::accessibleInterface(found->second);
    }

    mutable std::map<TilePart::Kind, QAccessible::Id> parts_;
};

// The grid: a list of tiles, one per app it shows, in its order.
class Grid : public QAccessibleWidget {
public:
    explicit Grid(LibraryGrid* grid) : QAccessibleWidget(grid, QAccessible::List) {}

    ~Grid() override {
        for (const auto& [id, tile] : tiles_)
            QAccessible::deleteAccessibleInterface(tile);
    }

    // Counting the children is where tiles of apps that have left the rows are deleted.
    int childCount() const override {
        LibraryGrid* view = grid();
        if (view == nullptr)
            return 0;
        forgetGoneApps();
        return view->rows().rowCount();
    }

    QAccessibleInterface* child(int index) const override {
        LibraryGrid* view = grid();
        if (view == nullptr || index < 0 || index >= view->rows().rowCount())
            return nullptr;
        // Children follow the rows' order, but tiles are kept by app id, so a tile survives
        // reordering and filtering and keeps its interface id.
        const std::string id = view->rows().apps()[std::size_t(index)].id();
        auto found = tiles_.find(id);
        if (found == tiles_.end())
            found = tiles_.emplace(id, QAccessible::registerAccessibleInterface(new Tile(view, id)))
                        .first;
        return QAccessible::accessibleInterface(found->second);
    }

    // The index is the app's current row, not the tile's place in the map; a tile whose app has no
    // row gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        LibraryGrid* view = grid();
        for (const auto& [id, tile] : tiles_)
            if (view != nullptr && QAccessible::accessibleInterface(tile) == child)
                return view->rows().row(id);
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        LibraryGrid* view = grid();
        if (view == nullptr)
            return nullptr;
        // Accessibility points are global, while indexAt works in viewport coordinates.
        const QModelIndex index = view->indexAt(view->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }

    // The focused child is the selected tile, only while the grid has focus and the selection
    // still has a row.
    QAccessibleInterface* focusChild() const override {
        LibraryGrid* view = grid();
        if (view == nullptr || !view->hasFocus() || !view->selection())
            return nullptr;
        const int row = view->rows().row(*view->selection());
        return row >= 0 ? child(row) : nullptr;
    }

private:
    LibraryGrid* grid() const { return qobject_cast<LibraryGrid*>(object()); }

    // Tiles of apps that have left the grid are let go.
    void forgetGoneApps() const {
        LibraryGrid* view = grid();
        for (auto at = tiles_.begin(); at != tiles_.end();) {
            if (view->rows().row(at->first) < 0) {
                QAccessible::deleteAccessibleInterface(at->second);
                at = tiles_.erase(at);
            } else {
                ++at;
            }
        }
    }

    mutable std::map<std::string, QAccessible::Id> tiles_;
};

// Other objects get nullptr, which leaves them to the other factories and Qt's own interfaces.
QAccessibleInterface* libraryFactory(const QString&, QObject* object) {
    if (auto* grid = qobject_cast<LibraryGrid*>(object))
        return new Grid(grid);
    return nullptr;
}

} // namespace

void installLibraryAccessibility() {
    // A function-local static is initialised once, so the factory is installed once however often
    // this is called.
    static const bool installed = [] {
        QAccessible::installFactory(libraryFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// Installing first keeps this usable on its own; the grid is then passed to
// dropForeignInterface<Grid>.
void describeLibraryGrid(LibraryGrid& grid) {
    installLibraryAccessibility();
    dropForeignInterface<Grid>(&grid);
}

} // namespace morvex
