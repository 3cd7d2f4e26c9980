#include "MorvexUI/Common/Icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QSvgRenderer>

// The resource is compiled into the static UI library; registering it by
// hand keeps the linker from dropping it.
static void registerIconResource() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(Icons);
        return true;
    }();
    (void)registered;
}

namespace morvex {
namespace {

QString resourcePath(const QString& symbol) {
    registerIconResource();
    return QStringLiteral(":/icons/%1.svg").arg(symbol);
}

QImage tinted(const QString& symbol, QSize pixels, const QColor& color) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resourcePath(symbol));
    if (!renderer.isValid())
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // Keep the symbol's coverage and replace its colour; inner white strokes
    // of filled symbols become holes, as they are meant to.
    QImage mask = image;
    image.fill(Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int y = 0; y < mask.height(); ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        auto* target = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            const QRgb pixel = source[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            // Dark ink counts fully, light ink (the white cut-outs) not at all.
            const int ink = 255 - (qRed(pixel) * 255 / alpha);
            const int coverage = alpha * ink / 255 * color.alpha() / 255;
            target[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), coverage));
        }
    }
    return image;
}

// Draws the symbol in fixed colours, or, without them, in the application
// palette's colours of the moment, so icons follow a change of appearance.
class SymbolEngine : public QIconEngine {
public:
    explicit SymbolEngine(QString symbol) : symbol_(std::move(symbol)) {}
    SymbolEngine(QString symbol, QColor normal, QColor disabled, QColor selected)
        : symbol_(std::move(symbol)), fixed_(true), normal_(normal), disabled_(disabled),
          selected_(selected) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = qMin(rect.width(), rect.height());
        const QImage image = tinted(symbol_, QSize(side, side) * ratio, colour(mode));
        const QRect square(rect.x() + (rect.width() - side) / 2,
                           rect.y() + (rect.height() - side) / 2, side, side);
        painter->drawImage(square, image);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        const int side = qMin(size.width(), size.height());
        QPixmap pixmap =
            QPixmap::fromImage(tinted(symbol_, QSize(side, side) * scale, colour(mode)));
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = qMin(size.width(), size.height());
        return {side, side};
    }

    QIconEngine* clone() const override {
        return fixed_ ? new SymbolEngine(symbol_, normal_, disabled_, selected_)
                      : new SymbolEngine(symbol_);
    }

    QString iconName() override { return symbol_; }

private:
    QColor colour(QIcon::Mode mode) const {
        if (!fixed_) {
            const QPalette palette = QGuiApplication::palette();
            return mode == QIcon::Disabled ? palette.color(QPalette::Disabled, QPalette::WindowText)
                   : mode == QIcon::Selected
                       ? palette.color(QPalette::Active, QPalette::HighlightedText)
                       : palette.color(QPalette::Active, QPalette::WindowText);
        }
        switch (mode) {
        case QIcon::Disabled:
            return disabled_;
        case QIcon::Selected:
            return selected_;
        default:
            return normal_;
        }
    }

    QString symbol_;
    bool fixed_ = false;
    QColor normal_;
    QColor disabled_;
    QColor selected_;
};

} // namespace

bool hasSymbol(const QString& symbol) {
    return QFile::exists(resourcePath(symbol));
}

QIcon symbolIcon(const QString& symbol) {
    return QIcon(new SymbolEngine(symbol));
}

QIcon symbolIcon(const QString& symbol, const QColor& color) {
    return QIcon(new SymbolEngine(symbol, color, color, color));
}

QIcon programIcon() {
    return QIcon(QStringLiteral(":/icons/app.svg"));
}

QPixmap symbolPixmap(const QString& symbol, int side, const QColor& color, qreal devicePixelRatio) {
    // Views that paint symbols for every row of a list ask for the same few
    // pictures again and again; reading the SVG each time is slow.
    const QString key = QStringLiteral("morvex-symbol|%1|%2|%3|%4")
                            .arg(symbol)
                            .arg(side)
                            .arg(color.name(QColor::HexArgb))
                            .arg(devicePixelRatio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = QPixmap::fromImage(tinted(symbol, QSize(side, side) * devicePixelRatio, color));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace morvex
