#pragma once

#include <QImage>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class QPainter;

namespace morvex {

// An app's rounded icon: the local icon file, else the remote icon, else a
// gradient in the app's colour with the name's first letter. Sizes itself
// from `size`; the card or row around it carries the name for screen readers.
class AppIcon : public QWidget {
    Q_OBJECT
public:
    struct Source {
        std::optional<QUrl> file;   // a local icon file
        std::optional<QUrl> remote; // an icon on the Store
        QString name;               // the app's display name
        std::optional<QString> color;
    };

    explicit AppIcon(QWidget* parent = nullptr);
    AppIcon(Source source, int size, QWidget* parent = nullptr);

    void setSource(Source source);
    void setIconSize(int size);
    int iconSize() const { return size_; }
    const Source& source() const { return source_; }
    // The picture in use, null while the fallback shows.
    const QImage& picture() const { return picture_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Draws an icon with its frame, border and shadow into `rect` (a square);
    // a null picture draws the fallback. CoverArt draws its icon this way.
    static void paint(QPainter& painter, const QRectF& rect, const QImage& picture,
                      const QString& name, const QColor& base);
    // The first character of the name, upper-cased; empty for an empty name.
    static QString initial(const QString& name);

    // Hands `done` the picture of the local icon file, or, when that cannot
    // be read, the remote picture, or a null image; later, on the GUI thread,
    // while `receiver` lives.
    static void loadPicture(const std::optional<QUrl>& file, const std::optional<QUrl>& remote,
                            QObject* receiver, std::function<void(const QImage&)> done);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void reload();

    Source source_;
    int size_ = 64;
    QImage picture_;
    // The picture cropped and scaled to the icon's size, made once per size.
    QImage scaled_;
    quint64 generation_ = 0; // drops answers for an earlier source
};

} // namespace morvex
