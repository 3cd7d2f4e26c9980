#pragma once

#include "MorvexCore/Library/AppLibrary.h"

#include <QListView>
#include <QWidget>
#include <map>
#include <optional>
#include <string>

class QAction;
class QLabel;
class QPushButton;
class QStackedWidget;
class QButtonGroup;

namespace morvex {

class AppModel;
class EmptyState;
class LibraryListModel;
class LibraryTile;
class LiftMotion;

// The grid of installed apps: tiles laid out in as many columns of 240 to
// 340 pixels as fit, drawn only while they are in view.
class LibraryGrid : public QListView {
    Q_OBJECT
public:
    LibraryGrid(AppModel& app, LibraryListModel& rows, QWidget* parent = nullptr);

    LibraryTile* tile() const { return tile_; }
    const std::optional<std::string>& selection() const { return selection_; }
    void setSelection(const std::optional<std::string>& appID);
    // The rectangle of the app's tile in viewport coordinates, empty when not shown.
    QRect tileRect(const std::string& appID) const;
    // How much the app's cover is grown by the hover lift: 1.0 at rest.
    qreal liftScale(const std::string& appID) const;

    AppModel& app() const { return app_; }
    LibraryListModel& rows() const { return rows_; }

signals:
    void launchRequested(const InstalledApp& app);
    void menuRequested(const InstalledApp& app, const QPoint& globalPosition);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // The tile under a left click; no app for any other button or a gap.
    struct TileHit {
        QModelIndex index;
        const InstalledApp* app = nullptr;
        QRect cell;
        QPoint point;
    };
    TileHit leftClickedTile(QMouseEvent* event);
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void layoutTiles();
    void setHovered(const QModelIndex& index);
    void setLifted(const QModelIndex& index, bool lifted);

    AppModel& app_;
    LibraryListModel& rows_;
    LibraryTile* tile_;
    std::optional<std::string> selection_;
    QPersistentModelIndex hovered_;
    std::map<std::string, LiftMotion*> lifts_;
    bool doubleClicked_ = false;
    bool selecting_ = false;
};

// The Library page: the installed apps of the data root as a grid of tiles in
// library order, the favorites filter, and every action on an app. Each time
// it is shown it loads the Store's featured document once (for covers) and
// refreshes the pending app updates.
class LibraryView : public QWidget {
    Q_OBJECT
public:
    explicit LibraryView(AppModel& app, QWidget* parent = nullptr);

    LibraryGrid* grid() const { return grid_; }
    LibraryListModel* rows() const { return rows_; }
    QStackedWidget* states() const { return states_; }
    // The pending uninstall confirmation's app.
    const std::optional<InstalledApp>& uninstalling() const { return uninstalling_; }

    // The context menu of an app, as the page shows it.
    QMenu* makeMenu(const InstalledApp& app, QWidget* parent);
    void askUninstall(const InstalledApp& app);
    void showSaves(const InstalledApp& app);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void showState();
    void load();

    AppModel& app_;
    LibraryListModel* rows_;
    LibraryGrid* grid_;
    QLabel* title_;
    QLabel* subtitle_;
    QAction* install_;
    QPushButton* all_;
    QPushButton* favorites_;
    QButtonGroup* filter_;
    QStackedWidget* states_;
    QWidget* emptyPage_;
    QWidget* noFavoritesPage_;
    std::optional<InstalledApp> uninstalling_;
};

} // namespace morvex
