#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace morvex {

// Loads pictures by URL away from the GUI thread: the Store's images (icons,
// covers, screenshots) over http and https on the core's HTTP session, and
// local icon files from disk. Store images are PNG, JPEG or WebP, judged by
// their bytes; icons of installed apps may also be in the other formats Qt
// reads (SVG among them). A picture whose header announces more pixels than
// the decoding budget is refused before it is decoded. Decoded Store images
// stay in a memory cache bounded in bytes, and their bytes in a folder on
// disk, also bounded in bytes, so a later start shows them without the
// network. Lives on the GUI thread.
class ImageLoader : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::filesystem::path diskFolder; // empty: no disk cache
        // Past this, the pictures used longest ago leave the disk cache.
        std::uint64_t diskBytes = std::uint64_t(256) << 20;
        qsizetype memoryBytes = qsizetype(96) << 20;
        std::size_t maxDownloadBytes = std::size_t(16) << 20;
        int threads = 4;
    };

    // Called on the GUI thread with the image, or a null image when it cannot
    // be had (bad URL, HTTP failure, not an image, too large).
    using Done = std::function<void(const QImage& image)>;

    explicit ImageLoader(Options options, QObject* parent = nullptr);
    ~ImageLoader() override;

    // The loader of the running program: its disk cache is
    // <caches folder>/io.morvex.launcher/images.
    static ImageLoader& shared();

    // The image when it is in memory now, else a null image.
    QImage cached(const QString& url);

    // Delivers the image to `done` later on the GUI thread, never from inside
    // this call, and only while `receiver` still exists. One fetch serves all
    // requests for a URL that arrive while it runs.
    void load(const QString& url, QObject* receiver, Done done);
    void load(const QUrl& url, QObject* receiver, Done done);

    // Bytes of decoded images held in memory, and their bound.
    qsizetype memoryBytes() const { return memory_.totalCost(); }
    qsizetype memoryLimit() const { return memory_.maxCost(); }

    // Waits for every running fetch to end (tests and shutdown).
    void waitForIdle();

private:
    class DiskCache;
    struct Waiter {
        QPointer<QObject> receiver;
        Done done;
    };
    // On a worker thread: the picture from the app folder, the disk cache or
    // the network.
    static QImage fetch(const std::string& url, DiskCache* disk, std::size_t maxBytes,
                        std::stop_token stop);
    void finish(const QString& url, const QImage& image);

    Options options_;
    std::unique_ptr<DiskCache> disk_; // null without a disk folder
    QCache<QString, QImage> memory_;
    QHash<QString, std::vector<Waiter>> waiting_;
    std::stop_source stop_;
    QThreadPool pool_;
};

} // namespace morvex
