/*
 * Paints each Library tile as an item delegate. The tile has a rounded cover with a lift shadow, a
 * play overlay, a badge and a selection ring, then an info row with the icon, the name over the
 * version line and a favourite star. Static rect functions derive each part from the cell rect and
 * tile width, so paint and helpEvent hit-test the same geometry. Everything shown is read from
 * LibraryListModel roles. The cover art and row icon are rendered once into pixmaps in art_, keyed
 * by everything they depend on. setLift records per-app hover progress, which paint reads to scale
 * the cover and grow its shadow.
 */
#include "MorvexUI/Library/LibraryTile.h"

#include "MorvexUI/Base/Palette.h"
#include "MorvexUI/Common/AppIcon.h"
#include "MorvexUI/Common/ColorFromHex.h"
#include "MorvexUI/Common/CoverArt.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/Icons.h"
#include "MorvexUI/Common/Lift.h"
#include "MorvexUI/Library/LibraryListModel.h"
#include "MorvexUI/Model/AppModel.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <cmath>

namespace morvex {

namespace {

constexpr int iconSide = 38;
constexpr int starSide = 22;
constexpr int playSide = 58;
// Room around the info row's icon for its shadow.
constexpr int iconMargin = 4;

} // namespace

// Patterns in the order English, simplified Chinese, Japanese, traditional Chinese, as in the
// other localized texts.
LocalizedText TileText::versionLine(const QString& version) {
    return {"Version " + version, "版本 " + version, "バージョン " + version, "版本 " + version};
}

LocalizedText TileText::buttonLabel(bool running, const QString& name) {
    if (running)
        return {"Quit " + name, "退出" + name, name + "を終了", "退出" + name};
    return {"Play " + name, "开始" + name, name + "をプレイ", "開始" + name};
}

LibraryTile::LibraryTile(AppModel& app, QObject* parent) : QStyledItemDelegate(parent), app_(app) {}

void LibraryTile::setLift(const QString& id, qreal progress) {
    // Zero or less removes the entry, so lift_ holds only lifted tiles; paint reads a missing id
    // as 0.
    if (progress <= 0)
        lift_.remove(id);
    else
        lift_.insert(id, progress);
}

// Width is the text advance plus the dot (two thirds of the line height, only when running), a 4
// gap and 8 of padding on each side. Height is the line height plus 8, placed 10 in from the
// cover's top-left. Example: text 50 wide with line height 15 while running gives a dot of 10 and
// a badge of 80 by 23.
QRect LibraryTile::badgeRect(const QRect& cell, int width, const QString& text, bool running) {
    QFont font = captionFont();
    font.setWeight(QFont::DemiBold);
    QFontMetrics metrics(font);
    const int dot = running ? metrics.height() * 2 / 3 : 0;
    const int gap = running ? 4 : 0;
    const QRect cover = coverRect(cell, width);
    return {cover.left() + 10, cover.top() + 10, metrics.horizontalAdvance(text) + dot + gap + 16,
            metrics.height() + 8};
}

namespace {

// The top of the name and version lines, centred beside the row's icon.
int textTop(const QRect& cell, int width) {
    // The text block is the headline height, a 1-pixel gap and the caption height, centred in
    // infoHeight with integer division. Example: with infoHeight 44 and lines of 20 and 16, the
    // block is 37 and starts 3 below the row top.
    const int rowTop = cell.top() + LibraryTile::coverHeight(width) + LibraryTile::infoSpacing;
    const int textHeight =
        QFontMetrics(headlineFont()).height() + 1 + QFontMetrics(captionFont()).height();
    return rowTop + (LibraryTile::infoHeight - textHeight) / 2;
}

int textLeft(const QRect& cell) {
    return cell.left() + iconSide + 10;
}

} // namespace

QRect LibraryTile::nameRect(const QRect& cell, int width) {
    const int left = textLeft(cell);
    // The name runs from beside the icon to 4 short of the star.
    return {left, textTop(cell, width), starRect(cell, width).left() - 4 - left,
            QFontMetrics(headlineFont()).height()};
}

QRect LibraryTile::versionLineRect(const QRect& cell, int width) {
    const QRect name = nameRect(cell, width);
    // bottom() is top + height - 1, so bottom() + 2 leaves the 1-pixel gap that textTop counts.
    return {name.left(), name.bottom() + 2, name.width(), QFontMetrics(captionFont()).height()};
}

int LibraryTile::shadowReach(int width) {
    // Reach of a fully lifted tile's shadow: the blur radius, the drop and half of the width added
    // by the scale, rounded up plus 1. Example: width 200, scale 1.04, blur 12 and drop 6 give 23.
    const qreal grown = width * (LiftMotion::scaleAt(1) - 1) / 2;
    return int(std::ceil(LiftMotion::blurRadiusAt(1) + LiftMotion::offsetYAt(1) + grown)) + 1;
}

QRect LibraryTile::tileRect(const QRect& cell, int width) {
    return {cell.left(), cell.top(), width, tileHeight(width)};
}

QRect LibraryTile::coverRect(const QRect& cell, int width) {
    return {cell.left(), cell.top(), width, coverHeight(width)};
}

QRect LibraryTile::playButtonRect(const QRect& cell, int width) {
    QRect cover = coverRect(cell, width);
    // Centred on the cover, nudged 1 right and down.
    return {cover.center().x() - playSide / 2 + 1, cover.center().y() - playSide / 2 + 1, playSide,
            playSide};
}

QRect LibraryTile::starRect(const QRect& cell, int width) {
    int top = cell.top() + coverHeight(width) + infoSpacing;
    // At the right edge of the tile, centred vertically in the info row.
    return {cell.left() + width - starSide, top + (infoHeight - starSide) / 2, starSide, starSide};
}

QSize LibraryTile::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The spacing is added to the hint, so neighbouring tiles sit apart by that much.
    return {width_ + columnSpacing, tileHeight(width_) + rowSpacing};
}

void LibraryTile::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString id = index.data(LibraryListModel::IdRole).toString();
    const bool running = index.data(LibraryListModel::RunningRole).toBool();
    const bool update = index.data(LibraryListModel::UpdateRole).toBool();
    const bool busy = index.data(LibraryListModel::BusyRole).toBool();
    const bool favorite = index.data(LibraryListModel::FavoriteRole).toBool();
    const bool hasIcon = index.data(LibraryListModel::HasIconRole).toBool();
    const QVariant colourText = index.data(LibraryListModel::ColorRole);
    std::optional<QString> colour;
    if (colourText.isValid())
        colour = colourText.toString();
    const QImage cover = index.data(LibraryListModel::CoverRole).value<QImage>();
    // A Store cover replaces the local icon in the cover, so it is not read then.
    const QImage icon = hasIcon ? index.data(LibraryListModel::IconRole).value<QImage>() : QImage();
    const bool hovering = hovered_.isValid() && hovered_ == index;
    const bool selected = !selectedID_.isEmpty() && selectedID_ == id;
    const QPalette& palette = option.palette;
    const auto* rows = qobject_cast<const LibraryListModel*>(index.model());
    // Uses the model's localizer snapshot when the index comes from a LibraryListModel, else the
    // app's current one.
    const Localizer localizer = rows != nullptr ? rows->localizer() : app_.localizer();
    const qreal ratio = painter->device()->devicePixelRatioF();
    const QColor base = colorOrAccent(colour);
    // What the cached pictures of this app depend on.
    const QString looks = QStringLiteral("%1|%2|%3|%4|%5|%6")
                              .arg(id, name, base.name(QColor::HexArgb))
                              .arg(icon.cacheKey())
                              .arg(cover.cacheKey())
                              .arg(ratio);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect coverFrame = coverRect(option.rect, width_);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(coverFrame), 14, 14);

    // The cover rests on the Store cards' shadow; the hover lift grows it a
    // little about its centre while the shadow grows and drops, as theirs do.
    painter->save();
    const qreal lift = lift_.value(id, 0);
    const qreal scale = LiftMotion::scaleAt(lift);
    const QPointF middle = QRectF(coverFrame).center();
    // Scales about the cover's centre: move the centre to the origin, scale, then move back.
    QTransform grown;
    grown.translate(middle.x(), middle.y());
    grown.scale(scale, scale);
    grown.translate(-middle.x(), -middle.y());
    // The shadow is drawn with the already-grown rect before the transform is set, so it is not
    // scaled twice.
    LiftShadow::paintAround(painter, grown.mapRect(QRectF(coverFrame)), 14,
                            LiftMotion::blurRadiusAt(lift), LiftMotion::offsetYAt(lift),
                            LiftMotion::opacityAt(lift));
    // From here to the restore, the transform also applies to the cover, overlay, badge and ring.
    if (lift > 0)
        painter->setTransform(grown, true);

    // The cover is drawn once per app and size: its gradients and shadows are
    // too slow to draw again for every tile of every frame while scrolling.
    const QPixmap art = cached(QStringLiteral("cover|%1|%2").arg(looks).arg(width_),
                               coverFrame.size(), ratio, [&](QPainter& art, const QRectF& frame) {
                                   QPainterPath shape;
                                   shape.addRoundedRect(frame, 14, 14);
                                   art.setClipPath(shape);
                                   CoverArt::Source source;
                                   source.color = colour;
                                   source.name = name;
                                   source.iconSize = 76;
                                   // An icon file is named only when there is no cover and the app
                                   // has an icon; the icon image itself is passed to paint
                                   // separately.
                                   if (cover.isNull() && hasIcon)
                                       source.iconFile = QUrl(QStringLiteral("file:icon"));
                                   CoverArt::paint(art, frame, source, icon, cover);
                               });
    painter->drawPixmap(coverFrame.topLeft(), art);
    // A running tile always shows its stop button; any other tile shows play only while hovered,
    // over a 35% black wash.
    if (hovering || running) {
        painter->fillPath(rounded, QColor(0, 0, 0, int(255 * 0.35)));
        QRect button = playButtonRect(option.rect, width_);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(255, 255, 255, 70));
        painter->drawEllipse(button);
        QRect glyph(button.center().x() - 11, button.center().y() - 11, 23, 23);
        painter->drawPixmap(
            glyph, symbolPixmap(running ? "stop.fill" : "play.fill", 23, Qt::white, ratio));
    }
    // The badge: running first, else a pending update.
    if (running || update) {
        const QString text = localizer.text(running ? TileText::playing : TileText::update);
        QFont font = captionFont();
        font.setWeight(QFont::DemiBold);
        QFontMetrics metrics(font);
        // Same dot and gap rules as badgeRect, so the text lands where the width was measured for.
        const int dot = running ? metrics.height() * 2 / 3 : 0;
        const int gap = running ? 4 : 0;
        const QRect badge = badgeRect(option.rect, width_, text, running);
        painter->setPen(Qt::NoPen);
        painter->setBrush(running ? QColor(0x34, 0xc7, 0x59) : QColor(0x0a, 0x84, 0xff));
        painter->drawRoundedRect(badge, badge.height() / 2.0, badge.height() / 2.0);
        if (running) {
            painter->setBrush(Qt::white);
            // The dot sits 8 in from the badge's left edge, centred vertically and nudged 1 down.
            painter->drawEllipse(
                QRect(badge.left() + 8, badge.center().y() - dot / 2 + 1, dot, dot));
        }
        painter->setPen(Qt::white);
        painter->setFont(font);
        painter->drawText(badge.adjusted(8 + dot + gap, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          text);
    }

    if (selected) {
        QPen ring(palette.color(QPalette::Highlight), 3);
        painter->setPen(ring);
        painter->setBrush(Qt::NoBrush);
        // An inset of 1.5 keeps the 3-pixel pen inside the cover, and a radius of 12.5 (14 - 1.5)
        // follows its curve.
        painter->drawRoundedRect(QRectF(coverFrame).adjusted(1.5, 1.5, -1.5, -1.5), 12.5, 12.5);
    }
    // Ends the lift transform, so the info row is never scaled.
    painter->restore();

    // The info row: icon, name over the version line, star.
    const int rowTop = coverFrame.bottom() + 1 + infoSpacing;
    const QRect iconFrame(option.rect.left(), rowTop, iconSide, iconSide);
    // The pixmap is iconMargin larger on each side to leave room for the icon's shadow; the draw
    // callback shrinks the frame back.
    const QRect iconArt = iconFrame.adjusted(-iconMargin, -iconMargin, iconMargin, iconMargin);
    painter->drawPixmap(
        iconArt.topLeft(),
        cached(QStringLiteral("icon|%1").arg(looks), iconArt.size(), ratio,
               [&](QPainter& art, const QRectF& frame) {
                   AppIcon::paint(art,
                                  frame.adjusted(iconMargin, iconMargin, -iconMargin, -iconMargin),
                                  icon, name, base);
               }));

    const QRect star = starRect(option.rect, width_);
    const QRect nameFrame = nameRect(option.rect, width_);
    const QRect lineFrame = versionLineRect(option.rect, width_);
    QFont headline = headlineFont();
    QFontMetrics headlineMetrics(headline);
    QFont caption = captionFont();
    QFontMetrics captionMetrics(caption);
    painter->setFont(headline);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(nameFrame, Qt::AlignLeft | Qt::AlignVCenter,
                      headlineMetrics.elidedText(name, Qt::ElideRight, nameFrame.width()));
    const QString version = index.data(LibraryListModel::VersionRole).toString();
    // A busy app shows the updating text in place of its version.
    const QString line = localizer.text(busy ? TileText::updating : TileText::versionLine(version));
    painter->setFont(caption);
    painter->setPen(secondaryTextColor(palette));
    painter->drawText(lineFrame, Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(line, Qt::ElideRight, lineFrame.width()));

    const QColor starColour = favorite ? QColor(0xff, 0xcc, 0x00) : secondaryTextColor(palette);
    painter->drawPixmap(star.adjusted(3, 3, -3, -3), symbolPixmap(favorite ? "star.fill" : "star",
                                                                  starSide - 6, starColour, ratio));
    painter->restore();
}

// Returns the stored pixmap for the key, or renders one at device-pixel size onto a transparent
// fill. Its cost in KiB is width × height × 4 / 1024, at least 1. Example: a 200 × 150 frame at
// ratio 2 is 400 × 300 pixels, a cost of 468.
QPixmap LibraryTile::cached(const QString& key, QSize size, qreal ratio,
                            const std::function<void(QPainter&, const QRectF&)>& draw) const {
    if (const QPixmap* found = art_.object(key))
        return *found;
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    const qsizetype kibibytes = qsizetype(pixmap.width()) * pixmap.height() * 4 / 1024;
    art_.insert(key, new QPixmap(pixmap), std::max<qsizetype>(1, kibibytes));
    return pixmap;
}

bool LibraryTile::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                            const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Missing pieces fall back to the base delegate.
    if (event == nullptr || view == nullptr || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const bool running = index.data(LibraryListModel::RunningRole).toBool();
    const bool favorite = index.data(LibraryListModel::FavoriteRole).toBool();
    QString help;
    // The play tip appears only when the button is drawn, that is, while running or hovered, as in
    // paint.
    if (playButtonRect(option.rect, width_).contains(event->pos()) &&
        (running || hovered_ == index))
        help = app_.text(running ? TileText::quit : TileText::play);
    else if (starRect(option.rect, width_).contains(event->pos()))
        help = app_.text(favorite ? TileText::removeFavorite : TileText::addFavorite);
    // Outside the button and star, any tooltip is hidden and the event is consumed, so the base
    // delegate shows none of its own.
    if (help.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), help, view);
    return true;
}

} // namespace morvex
