#include "MorvexUI/Common/ImageLoader.h"

#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexCore/System/AtomicFile.h"
#include "MorvexCore/System/Http.h"
#include "MorvexCore/System/TextFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QMetaObject>
#include <QUrl>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

namespace morvex {

namespace {

namespace fs = std::filesystem;

// Decoded images larger than this are scaled down: no card draws more.
constexpr int maxImageSide = 2048;
// A decoded image may need at most this much memory (width × height × 4).
constexpr int decodeLimitMiB = 64;

bool remote(const QUrl& url) {
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") &&
           !url.host().isEmpty();
}

bool local(const QUrl& url) {
    return url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty();
}

QImage decode(const std::string& bytes) {
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(decodeLimitMiB);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid() && (size.width() > maxImageSide || size.height() > maxImageSide)) {
        reader.setScaledSize(size.scaled(maxImageSide, maxImageSide, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

// A FIFO or device in place of an image is refused rather than waited on.
std::optional<std::string> readBounded(const fs::path& path, std::size_t maxBytes) {
    return readWholeFileIfPossible(path, maxBytes);
}

QImage fetchImage(const std::string& url, const fs::path& diskFolder, std::size_t maxBytes,
                  std::stop_token stop) {
    QUrl parsed(QString::fromStdString(url));
    if (local(parsed)) {
        auto bytes = readBounded(parsed.toLocalFile().toStdString(), maxBytes);
        return bytes ? decode(*bytes) : QImage();
    }
    fs::path cacheFile;
    if (!diskFolder.empty()) {
        cacheFile = diskFolder / sha256Hex(url);
        if (auto bytes = readBounded(cacheFile, maxBytes)) {
            QImage image = decode(*bytes);
            if (!image.isNull()) {
                return image;
            }
            std::error_code ignored;
            fs::remove(cacheFile, ignored);
        }
    }
    HttpRequest request;
    request.url = url;
    request.inactivityTimeout = std::chrono::seconds(30);
    HttpResponse response;
    try {
        response = HttpSession::shared().fetch(request, maxBytes, stop);
    } catch (const std::exception&) {
        return {};
    }
    if (response.status != 200 || response.bodyTooLarge) {
        return {};
    }
    QImage image = decode(response.body);
    if (!image.isNull() && !cacheFile.empty()) {
        // The cache only saves time: a folder that cannot be written is no failure.
        try {
            createDirectoryWithIntermediates(diskFolder);
            writeFileAtomically(cacheFile, response.body);
        } catch (const std::exception&) {
        }
    }
    return image;
}

} // namespace

ImageLoader::ImageLoader(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    memory_.setMaxCost(options_.memoryBytes);
    pool_.setMaxThreadCount(std::max(1, options_.threads));
}

ImageLoader::~ImageLoader() {
    stop_.request_stop();
    pool_.clear();
    pool_.waitForDone();
}

ImageLoader& ImageLoader::shared() {
    static ImageLoader* loader = [] {
        Options options;
        options.diskFolder = cachesFolder(DataRoot::processEnvironment()) /
                             std::string(TrustedKeys::bundleIdentifier) / "images";
        return new ImageLoader(options);
    }();
    return *loader;
}

QImage ImageLoader::cached(const QString& url) {
    if (QImage* image = memory_.object(url)) {
        return *image;
    }
    return {};
}

void ImageLoader::load(const QString& url, QObject* receiver, Done done) {
    QUrl parsed(url);
    QImage image = cached(url);
    bool known = !image.isNull();
    if (!known && !remote(parsed) && !local(parsed)) {
        known = true;
    }
    if (known) {
        QPointer<QObject> guard(receiver);
        QMetaObject::invokeMethod(
            this,
            [guard, done = std::move(done), image] {
                if (guard) {
                    done(image);
                }
            },
            Qt::QueuedConnection);
        return;
    }
    auto found = waiting_.find(url);
    if (found != waiting_.end()) {
        found->push_back({receiver, std::move(done)});
        return;
    }
    waiting_[url].push_back({receiver, std::move(done)});

    std::string target = url.toStdString();
    fs::path folder = options_.diskFolder;
    std::size_t maxBytes = options_.maxDownloadBytes;
    std::stop_token stop = stop_.get_token();
    // The destructor waits for the pool, so the job may use the loader; an event
    // posted to it after it is gone is dropped by Qt.
    pool_.start([this, url, target, folder, maxBytes, stop] {
        QImage image = fetchImage(target, folder, maxBytes, stop);
        if (stop.stop_requested()) {
            return;
        }
        QMetaObject::invokeMethod(
            this, [this, url, image] { finish(url, image); }, Qt::QueuedConnection);
    });
}

void ImageLoader::load(const QUrl& url, QObject* receiver, Done done) {
    load(url.toString(QUrl::FullyEncoded), receiver, std::move(done));
}

void ImageLoader::finish(const QString& url, const QImage& image) {
    // A local file can change under the same name (an app update), so only
    // Store images are kept in memory.
    if (!image.isNull() && remote(QUrl(url))) {
        // An image larger than the whole bound is handed out but not kept.
        memory_.insert(url, new QImage(image), image.sizeInBytes());
    }
    std::vector<Waiter> waiters = waiting_.take(url);
    for (Waiter& waiter : waiters) {
        if (waiter.receiver) {
            waiter.done(image);
        }
    }
}

void ImageLoader::waitForIdle() {
    pool_.waitForDone();
}

} // namespace morvex
