#pragma once

#include "MorvexUI/Common/AppIcon.h"

#include <QImage>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>

class QPainter;

namespace morvex {

// The picture at the top of an app card: the cover image when one loads,
// over a gradient in the app's colour with the app's icon (tilted) or the
// name's first letter. Fills whatever size it is given and clips to it.
class CoverArt : public QWidget {
    Q_OBJECT
public:
    struct Source {
        std::optional<QUrl> url; // the cover image
        std::optional<QString> color;
        QString name;
        std::optional<QUrl> icon;     // a remote icon
        std::optional<QUrl> iconFile; // a local icon file
        int iconSize = 64;
    };

    explicit CoverArt(QWidget* parent = nullptr);
    CoverArt(Source source, QWidget* parent = nullptr);

    void setSource(Source source);
    const Source& source() const { return source_; }
    bool hasCover() const { return !cover_.isNull(); }

    QSize sizeHint() const override { return {280, 158}; }

    // Draws a cover into `frame` as the widget does: views that paint many
    // covers themselves (the library grid) share it.
    static void paint(QPainter& painter, const QRectF& frame, const Source& source,
                      const QImage& icon, const QImage& cover, qreal coverOpacity = 1.0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load();
    QImage coverForSize();

    Source source_;
    QImage cover_;
    // The cover at the widget's size, made once per size on a worker thread:
    // scaling large pictures while painting makes scrolling past many cards
    // stutter.
    QImage scaledCover_;
    QImage roughCover_; // shown until then
    QSize scalingTo_;
    QImage icon_;
    qreal coverOpacity_ = 1.0;
    QVariantAnimation fade_;
    quint64 generation_ = 0;
};

} // namespace morvex
