/*
 * Shows an app card's cover: a fetched cover image over a gradient in the app's colour carrying
 * the tilted icon or a large faint initial. setSource calls load, which clears all images, bumps a
 * generation number and starts the cover and icon loads; their answers are dropped once the
 * generation moves on. paintEvent asks coverForSize for a cover at the widget's pixel size, scaled
 * smoothly on a worker with a fast rough copy meanwhile, and passes everything to the static
 * paint, which the library grid shares. A fetched cover fades in through fade_, which drives
 * coverOpacity_.
 */
#include "MorvexUI/Common/CoverArt.h"

#include "MorvexUI/Base/Worker.h"
#include "MorvexUI/Common/ColorFromHex.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/ImageLoader.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace morvex {

CoverArt::CoverArt(QWidget* parent) : QWidget(parent) {
    // A 250 ms ease from 0 to 1; each step stores the opacity and repaints.
    fade_.setDuration(250);
    fade_.setEasingCurve(QEasingCurve::OutCubic);
    fade_.setStartValue(0.0);
    fade_.setEndValue(1.0);
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        coverOpacity_ = value.toReal();
        update();
    });
}

CoverArt::CoverArt(Source source, QWidget* parent) : CoverArt(parent) {
    setSource(std::move(source));
}

void CoverArt::setSource(Source source) {
    source_ = std::move(source);
    load();
    update();
}

void CoverArt::load() {
    cover_ = {};
    scaledCover_ = {};
    roughCover_ = {};
    scalingTo_ = {};
    icon_ = {};
    // Opacity starts full so a cached cover shows without fading.
    coverOpacity_ = 1.0;
    const quint64 generation = ++generation_;
    if (source_.url) {
        const QString url = source_.url->toString();
        // A cover already in memory shows at once; a fetched one fades in.
        const bool ready = !ImageLoader::shared().cached(url).isNull();
        ImageLoader::shared().load(url, this, [this, generation, ready](const QImage& image) {
            if (generation != generation_ || image.isNull())
                return; // while loading or after a failure the layers below show
            cover_ = image;
            scaledCover_ = {};
            roughCover_ = {};
            scalingTo_ = {};
            if (ready) {
                update();
            } else {
                coverOpacity_ = 0;
                fade_.start();
            }
        });
    }
    // The icon loads even when a cover is expected, as it shows while the cover loads, after it
    // fails, or under a translucent one.
    if (source_.icon || source_.iconFile) {
        AppIcon::loadPicture(source_.iconFile, source_.icon, this,
                             [this, generation](const QImage& image) {
                                 if (generation != generation_)
                                     return;
                                 icon_ = image;
                                 update();
                             });
    }
}

void CoverArt::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), source_, icon_, coverForSize(), coverOpacity_);
}

QImage CoverArt::coverForSize() {
    if (cover_.isNull())
        return cover_;
    const QSize pixels = (QSizeF(size()) * devicePixelRatioF()).toSize();
    // Covers the widget keeping the aspect ratio: a 1000×500 cover in a 200×200 widget at ratio 1
    // gives 400×200.
    const QSize wanted = cover_.size().scaled(pixels, Qt::KeepAspectRatioByExpanding);
    // An empty size, or a cover already at that size, is used as it is.
    if (wanted.isEmpty() || wanted == cover_.size())
        return cover_;
    if (scaledCover_.size() == wanted)
        return scaledCover_;
    // scalingTo_ holds the size of the job in flight, so repeated paints at one size start one
    // job; a result arriving after the size or source changed is discarded.
    if (scalingTo_ != wanted) {
        scalingTo_ = wanted;
        const quint64 generation = generation_;
        Worker::run(
            this,
            [image = cover_, wanted](std::stop_token) {
                return image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            },
            [this, generation, wanted](Outcome<QImage> scaled) {
                if (!scaled.ok() || generation != generation_ || scalingTo_ != wanted)
                    return;
                scaledCover_ = scaled.value();
                roughCover_ = {};
                update();
            });
    }
    // A rough picture for the moment until the smooth one comes.
    if (roughCover_.size() != wanted)
        roughCover_ = cover_.scaled(wanted, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Until then a fast, unsmoothed scale at the same size is returned, kept in roughCover_ so it
    // is made once per size.
    return roughCover_;
}

void CoverArt::paint(QPainter& painter, const QRectF& frame, const Source& source,
                     const QImage& icon, const QImage& cover, qreal coverOpacity) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Intersected with any clip already set, so a caller's clip still holds.
    painter.setClipRect(frame, Qt::IntersectClip);
    // The cover fills the frame keeping its aspect ratio; the clip crops the rest.
    const QSizeF scaled = QSizeF(cover.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
    // Centred, so the overflow is cropped evenly on both sides.
    const QRectF coverTarget(frame.center().x() - scaled.width() / 2,
                             frame.center().y() - scaled.height() / 2, scaled.width(),
                             scaled.height());
    // An opaque cover hides everything below it.
    if (!cover.isNull() && coverOpacity >= 1.0 && !cover.hasAlphaChannel()) {
        painter.drawImage(coverTarget, cover);
        painter.restore();
        return;
    }
    const QColor base = colorOrAccent(source.color);
    // Black underneath so the gradient's translucent end darkens rather than letting the page show
    // through.
    painter.fillRect(frame, Qt::black);
    QLinearGradient linear(frame.topLeft(), frame.bottomRight());
    QColor faded = base;
    faded.setAlphaF(0.55);
    linear.setColorAt(0, base);
    linear.setColorAt(1, faded);
    painter.fillRect(frame, linear);
    // White glow from the top-right corner with a fixed radius of 420, not scaled with the frame.
    QRadialGradient glow(frame.topRight(), 420);
    glow.setColorAt(0, QColor(255, 255, 255, int(255 * 0.22)));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(frame, glow);

    const qreal iconSize = source.iconSize;
    if (!source.icon && !source.iconFile) {
        painter.setPen(QColor(255, 255, 255, int(255 * 0.2)));
        // The initial is 1.6 times the icon size, in 20% white.
        painter.setFont(systemFont(iconSize * 1.6, QFont::Black));
        painter.drawText(frame, Qt::AlignCenter, AppIcon::initial(source.name));
    } else {
        painter.save();
        painter.translate(frame.center());
        // Tilted 8 degrees anticlockwise about the frame's centre, so the square is built around
        // the origin.
        painter.rotate(-8);
        // The drop shadow of the tilted icon, offset downwards.
        const QRectF square(-iconSize / 2, -iconSize / 2, iconSize, iconSize);
        const qreal blur = iconSize * 0.25;
        // Four layers, widest first, each at alpha 22 (255 × 0.35 / 4), pushed down by 12% of the
        // icon size; a 64 icon grows them by 16, 12, 8 and 4.
        for (int i = 4; i >= 1; --i) {
            const qreal grow = blur * i / 4.0;
            QPainterPath shadow;
            shadow.addRoundedRect(
                square.translated(0, iconSize * 0.12).adjusted(-grow, -grow, grow, grow),
                iconSize * 0.22 + grow, iconSize * 0.22 + grow);
            painter.fillPath(shadow, QColor(0, 0, 0, int(255 * 0.35 / 4)));
        }
        AppIcon::paint(painter, square, icon, source.name, base);
        painter.restore();
    }

    // Drawn last at the fade's opacity, over the fallback layers.
    if (!cover.isNull()) {
        painter.setOpacity(coverOpacity);
        painter.drawImage(coverTarget, cover);
    }
    painter.restore();
}

} // namespace morvex
