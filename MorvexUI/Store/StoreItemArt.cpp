/*
 * Turns a StoreSummary into the sources that the shared cover and icon widgets draw from, and
 * adjusts labels and widget shapes for Store cards. URL text that is absent or empty becomes no
 * URL, while the colour and name are always passed along. Rounded clipping is kept by an event
 * filter that the widget itself owns, and the filter works out the mask again on every resize.
 */
#include "MorvexUI/Store/StoreItemArt.h"

#include <QEvent>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QUrl>

namespace morvex::StoreItemArt {

namespace {

std::optional<QUrl> url(const std::optional<std::string>& text) {
    // An empty string is treated the same as a missing one.
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return QUrl(QString::fromStdString(*text));
}

std::optional<QString> colour(const StoreSummary& item) {
    if (!item.color) {
        return std::nullopt;
    }
    return QString::fromStdString(*item.color);
}

} // namespace

CoverArt::Source cover(const StoreSummary& item, bool iconOnlyWithoutCover, int iconSize) {
    CoverArt::Source source;
    source.url = url(item.coverURL);
    source.color = colour(item);
    source.name = QString::fromStdString(item.name);
    // The test uses whether coverURL is present, not whether it is empty: an empty coverURL string
    // still counts as a cover here, even though url() gives no URL for it.
    if (!iconOnlyWithoutCover || !item.coverURL) {
        source.icon = url(item.iconURL);
    }
    source.iconSize = iconSize;
    return source;
}

AppIcon::Source icon(const StoreSummary& item) {
    AppIcon::Source source;
    source.remote = url(item.iconURL);
    source.name = QString::fromStdString(item.name);
    source.color = colour(item);
    return source;
}

void makeSecondary(QLabel* label) {
    label->setForegroundRole(QPalette::PlaceholderText);
}

void makeWhite(QLabel* label, qreal opacity) {
    QPalette palette = label->palette();
    QColor white(255, 255, 255);
    // Only the alpha changes, and opacity runs from 0 to 1. For example, 0.7 gives white at 70%
    // alpha.
    white.setAlphaF(float(opacity));
    palette.setColor(QPalette::WindowText, white);
    label->setPalette(palette);
}

namespace {

// Sets the rounded mask again whenever the widget changes size.
class RoundedClip : public QObject {
public:
    // The widget is the parent, so the filter is deleted with it. The mask is applied right away
    // because the widget may already have its final size and never get a resize.
    RoundedClip(QWidget* widget, qreal radius) : QObject(widget), radius_(radius) {
        widget->installEventFilter(this);
        apply(widget);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            apply(static_cast<QWidget*>(watched));
        }
        // Returning false lets the resize reach the widget as usual.
        return false;
    }

private:
    void apply(QWidget* widget) {
        QPainterPath path;
        path.addRoundedRect(QRectF(widget->rect()), radius_, radius_);
        // The rounded path is flattened to a polygon because setMask takes a region, so the mask
        // follows whole pixels and has no anti-aliased edge.
        widget->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

    qreal radius_;
};

} // namespace

void clipRounded(QWidget* widget, qreal radius) {
    // The new object is owned by the widget through its QObject parent.
    new RoundedClip(widget, radius);
}

} // namespace morvex::StoreItemArt
