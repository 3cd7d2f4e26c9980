/*
 * Shows an app's icon as a rounded square: the local file's picture first, then the remote one,
 * then a coloured tile with the name's initial. setSource stores the source and calls reload,
 * which asks loadPicture for a picture; the answer lands in picture_ and repaints. paintEvent
 * keeps a square crop of picture_ scaled to device pixels in scaled_ and hands it to the static
 * paint, which CoverArt also calls. A generation counter, bumped on every reload, lets answers for
 * an earlier source be ignored.
 */
#include "MorvexUI/Common/AppIcon.h"

#include "MorvexUI/Common/ColorFromHex.h"
#include "MorvexUI/Common/Fonts.h"
#include "MorvexUI/Common/ImageLoader.h"

#include <QApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>

namespace morvex {

AppIcon::AppIcon(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
}

AppIcon::AppIcon(Source source, int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(sizeHint());
    setSource(std::move(source));
}

void AppIcon::setSource(Source source) {
    source_ = std::move(source);
    reload();
    update();
}

void AppIcon::setIconSize(int size) {
    size_ = size;
    setFixedSize(sizeHint());
    update();
}

QSize AppIcon::sizeHint() const {
    return {size_, size_};
}

void AppIcon::loadPicture(const std::optional<QUrl>& file, const std::optional<QUrl>& remote,
                          QObject* receiver, std::function<void(const QImage&)> done) {
    // The remote step: a readable local picture, or no remote URL, ends the chain with that image,
    // which may be null; only an unreadable local file with a remote URL goes on to fetch the
    // remote one.
    auto fromRemote = [remote, receiver, done](const QImage& local) {
        if (!local.isNull() || !remote) {
            done(local);
            return;
        }
        ImageLoader::shared().load(remote->toString(), receiver, done);
    };
    // Without a file the remote step runs at once, with a null image standing in for the local
    // read.
    if (!file) {
        fromRemote({});
        return;
    }
    ImageLoader::shared().load(file->toString(), receiver, fromRemote);
}

void AppIcon::reload() {
    // Clearing both images first makes the fallback tile show until an answer arrives.
    picture_ = {};
    scaled_ = {};
    // Sources A then B take numbers 1 and 2; A's answer arriving later carries 1, differs from
    // generation_ and is dropped.
    const quint64 generation = ++generation_;
    if (!source_.file && !source_.remote)
        return;
    loadPicture(source_.file, source_.remote, this, [this, generation](const QImage& image) {
        if (generation != generation_)
            return;
        picture_ = image;
        scaled_ = {};
        update();
    });
}

QString AppIcon::initial(const QString& name) {
    if (name.isEmpty())
        return {};
    // One user-perceived character would need a grapheme walk; a surrogate
    // pair at least stays whole.
    const int length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(length).toUpper();
}

void AppIcon::paint(QPainter& painter, const QRectF& rect, const QImage& picture,
                    const QString& name, const QColor& base) {
    const qreal size = rect.width();
    const qreal radius = size * 0.22;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // A soft shadow below: a few widening translucent layers.
    const QPointF offset(0, size * 0.03);
    const qreal spread = size * 0.05;
    // Three layers, widest first, each at alpha 10 (255 × 0.04), so the overlap darkens the
    // middle; a 64-wide rect gives offset 1.92 and growths of 3.2, about 2.13 and about 1.07.
    for (int i = 3; i >= 1; --i) {
        const qreal grow = spread * i / 3.0;
        QPainterPath shadow;
        shadow.addRoundedRect(rect.translated(offset).adjusted(-grow, -grow, grow, grow),
                              radius + grow, radius + grow);
        painter.fillPath(shadow, QColor(0, 0, 0, int(255 * 0.12 / 3)));
    }

    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    painter.setClipPath(shape);
    if (!picture.isNull()) {
        // Aspect ratio 1, filling: crop the longer side.
        const QSizeF source = picture.size();
        // A 200×100 picture gives side 100 and crop (50, 0, 100, 100): the centre square fills the
        // rect.
        const qreal side = qMin(source.width(), source.height());
        const QRectF crop((source.width() - side) / 2, (source.height() - side) / 2, side, side);
        painter.drawImage(rect, picture, crop);
    } else {
        QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
        QColor bottom = base;
        bottom.setAlphaF(0.7);
        gradient.setColorAt(0, base);
        gradient.setColorAt(1, bottom);
        painter.fillRect(rect, gradient);
        painter.setPen(Qt::white);
        painter.setFont(systemFont(size * 0.45, QFont::Bold));
        painter.drawText(rect, Qt::AlignCenter, initial(name));
    }
    // Clipping is dropped so the hairline is not cut by the rounded clip.
    painter.setClipping(false);
    // A hairline that keeps light icons apart from a light page.
    QColor border(128, 128, 128);
    border.setAlphaF(0.16);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.restore();
}

void AppIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal inset = 1;
    // A 64 icon gives a 62×62 square at (1, 1).
    const QRectF square(inset, inset, size_ - 2 * inset, size_ - 2 * inset);
    if (picture_.isNull()) {
        scaled_ = {};
    } else {
        // At device pixel ratio 2 that square needs 124×124 pixels; scaled_ is rebuilt only when
        // this differs, and never for an empty size, where the full picture is passed instead.
        const QSize pixels = (square.size() * devicePixelRatioF()).toSize();
        if (scaled_.size() != pixels && !pixels.isEmpty()) {
            const int side = std::min(picture_.width(), picture_.height());
            scaled_ =
                picture_
                    .copy((picture_.width() - side) / 2, (picture_.height() - side) / 2, side, side)
                    .scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    // scaled_ is already square, so paint's own crop leaves it whole.
    paint(painter, square, scaled_.isNull() ? picture_ : scaled_, source_.name,
          colorOrAccent(source_.color));
}

} // namespace morvex
