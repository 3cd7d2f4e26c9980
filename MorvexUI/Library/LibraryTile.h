#pragma once

#include "MorvexUI/Base/LocalizedText.h"

#include <QCache>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <functional>

namespace morvex {

class AppModel;

// The words a tile shares with the page's context menu.
namespace TileText {
inline const LocalizedText play{"Play", "开始", "プレイ", "開始"};
inline const LocalizedText quit{"Quit", "退出", "終了", "退出"};
inline const LocalizedText addFavorite{"Add to Favorites", "收藏", "お気に入りに追加", "收藏"};
inline const LocalizedText removeFavorite{"Remove from Favorites", "取消收藏", "お気に入りから削除",
                                          "取消收藏"};
inline const LocalizedText playing{"Playing", "运行中", "プレイ中", "運行中"};
inline const LocalizedText update{"Update", "可更新", "更新", "可更新"};
inline const LocalizedText updating{"Updating…", "正在更新…", "更新中…", "正在更新…"};

// "Version <version>".
LocalizedText versionLine(const QString& version);
// The round button's label: "Play <name>" or "Quit <name>".
LocalizedText buttonLabel(bool running, const QString& name);
} // namespace TileText

// Draws one installed app of the library grid: a 16:9 cover (Store cover or
// a placeholder in the app's colour), a "Playing" or "Update" badge, the
// round play or stop button while the pointer is over the cover or the app
// runs, the selection ring, and a row with the icon, name, version line and
// favorite star. Clicks on the round button and the star act here.
class LibraryTile : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 240;
    static constexpr int maximumWidth = 340;
    static constexpr int columnSpacing = 22;
    static constexpr int rowSpacing = 26;
    static constexpr int infoHeight = 38;
    static constexpr int infoSpacing = 10;

    explicit LibraryTile(AppModel& app, QObject* parent = nullptr);

    // The width of every tile, set by the grid for its current width.
    void setTileWidth(int width) { width_ = width; }
    int tileWidth() const { return width_; }
    static int tileHeight(int width) { return coverHeight(width) + infoSpacing + infoHeight; }
    static int coverHeight(int width) { return (width * 9 + 8) / 16; }
    // How far a tile's shadow can reach past its cell: into the cells around it.
    static int shadowReach(int width);

    // Places of a tile's parts within the cell the view gives it.
    static QRect tileRect(const QRect& cell, int width);
    static QRect coverRect(const QRect& cell, int width);
    static QRect playButtonRect(const QRect& cell, int width);
    static QRect starRect(const QRect& cell, int width);
    static QRect badgeRect(const QRect& cell, int width, const QString& text, bool running);
    // The name and the version line below it.
    static QRect nameRect(const QRect& cell, int width);
    static QRect versionLineRect(const QRect& cell, int width);

    void setHovered(const QPersistentModelIndex& index) { hovered_ = index; }
    void setSelectedID(const QString& id) { selectedID_ = id; }
    // How far the app's cover is lifted by the pointer, 0 to 1.
    void setLift(const QString& id, qreal progress);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Help texts of the round button and the star at a point of a tile.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    // The picture under the key, drawn by `draw` into a transparent pixmap of
    // the size when it is not kept yet.
    QPixmap cached(const QString& key, QSize size, qreal ratio,
                   const std::function<void(QPainter&, const QRectF&)>& draw) const;

    AppModel& app_;
    // Covers and icons as last drawn, by what they depend on; bounded in KiB
    // (a default-size cover is about 190 KiB).
    mutable QCache<QString, QPixmap> art_{32 * 1024};
    int width_ = minimumWidth;
    QPersistentModelIndex hovered_;
    QString selectedID_;
    QHash<QString, qreal> lift_;
};

} // namespace morvex
