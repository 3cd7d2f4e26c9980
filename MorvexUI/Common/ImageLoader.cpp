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
#include <QXmlStreamReader>
#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>

namespace morvex {

namespace {

namespace fs = std::filesystem;

// Decoded images larger than this are scaled down: no card draws more.
constexpr int maxImageSide = 2048;
// A decoder's working memory grows with the picture, not with the file (a
// small progressive JPEG can ask for gigabytes), so a picture whose header
// announces more pixels than this is refused before it is decoded.
constexpr qint64 pixelBudget = qint64(16) << 20;
// A decoded image may need at most this much memory (width × height × 4).
constexpr int decodeLimitMiB = 64;

bool remote(const QUrl& url) {
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") &&
           !url.host().isEmpty();
}

bool local(const QUrl& url) {
    return url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty();
}

// Where a picture's bytes come from decides the formats it may be in.
enum class Origin { store, appFolder };

// The web format the bytes are by their signature (PNG, JPEG, WebP); empty
// for anything else.
QByteArray webFormat(std::string_view bytes) {
    if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)))
        return "png";
    if (bytes.starts_with("\xff\xd8\xff"))
        return "jpeg";
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
        return "webp";
    return {};
}

// Fits the size within maxImageSide on each side, keeping its shape, with
// no side below one pixel: a very thin picture must not scale to nothing.
QSize fitted(QSize size) {
    if (size.width() <= maxImageSide && size.height() <= maxImageSide)
        return size;
    const QSize scaled = size.scaled(maxImageSide, maxImageSide, Qt::KeepAspectRatio);
    return {std::max(1, scaled.width()), std::max(1, scaled.height())};
}

// Qt's SVG reader loads the files an <image> names, wherever they are, and
// waits on a FIFO for good: an icon may only hold its pictures inline. What
// the XML reader cannot read is refused as well.
bool drawsOtherFiles(const QByteArray& svg) {
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"image")
            continue;
        for (const QXmlStreamAttribute& attribute : xml.attributes())
            if (attribute.name() == u"href" && !attribute.value().startsWith(u"data:"))
                return true;
    }
    return xml.hasError();
}

QImage decode(const std::string& bytes, Origin origin) {
    QByteArray format = webFormat(bytes);
    // The Store's pictures are web images only: an SVG names other files to
    // load. An app's own icon may be in another format, but not compressed:
    // a gzip-compressed SVG has no size until all of it is inflated.
    if (format.isEmpty() && (origin == Origin::store || bytes.starts_with("\x1f\x8b")))
        return {};
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Bytes with a web signature go to that decoder and no other.
    reader.setAutoDetectImageFormat(format.isEmpty());
    reader.setAllocationLimit(decodeLimitMiB);
    reader.setAutoTransform(true);
    // The format comes from the first bytes alone; an SVG is judged before Qt
    // parses it, since its parser already loads what an <image> names.
    const bool vector = reader.format() == "svg";
    if (vector && drawsOtherFiles(data))
        return {};
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return {};
    // A vector icon is drawn at the scaled size, whatever size it names.
    if (!vector && qint64(size.width()) * size.height() > pixelBudget)
        return {};
    if (fitted(size) != size)
        reader.setScaledSize(fitted(size));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // A reader may ignore the scaled size or read more than its header said.
    if (fitted(image.size()) != image.size())
        image = image.scaled(fitted(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

// A FIFO or device in place of an image is refused rather than waited on.
std::optional<std::string> readBounded(const fs::path& path, std::size_t maxBytes) {
    return readWholeFileIfPossible(path, maxBytes);
}

} // namespace

// The bytes of Store pictures in one folder, a file per URL (named by the
// URL's SHA-256), kept within a bound in bytes by letting go of the pictures
// used longest ago. The order of use lives in memory and in the files'
// modification times, so a later start knows it too. Shared by the worker
// threads; the cache only saves time, so no failure of it is reported.
class ImageLoader::DiskCache {
public:
    DiskCache(fs::path folder, std::uint64_t bound) : folder_(std::move(folder)), bound_(bound) {}

    std::optional<std::string> read(const std::string& url, std::size_t maxBytes) {
        const std::string name = sha256Hex(url);
        {
            std::lock_guard lock(mutex_);
            scanOnce();
            if (!entries_.count(name)) {
                // Another launcher sharing the folder may have written it.
                std::error_code error;
                const auto bytes = fs::file_size(folder_ / name, error);
                if (error)
                    return std::nullopt;
                add(name, bytes);
                trim();
                if (!entries_.count(name))
                    return std::nullopt;
            }
            use(name);
        }
        std::error_code ignored;
        fs::last_write_time(folder_ / name, fs::file_time_type::clock::now(), ignored);
        return readBounded(folder_ / name, maxBytes);
    }

    void store(const std::string& url, const std::string& bytes) {
        if (bytes.size() > bound_)
            return;
        const std::string name = sha256Hex(url);
        try {
            createDirectoryWithIntermediates(folder_);
            writeFileAtomically(folder_ / name, bytes);
        } catch (const std::exception&) {
            return;
        }
        std::lock_guard lock(mutex_);
        scanOnce();
        add(name, bytes.size());
        trim();
    }

    void drop(const std::string& url) {
        const std::string name = sha256Hex(url);
        std::lock_guard lock(mutex_);
        forget(name);
        std::error_code ignored;
        fs::remove(folder_ / name, ignored);
    }

private:
    struct Entry {
        std::uint64_t bytes = 0;
        std::uint64_t lastUse = 0;
    };

    // What an earlier run left, oldest use first, trimmed to the bound.
    void scanOnce() {
        if (scanned_)
            return;
        scanned_ = true;
        sweepInterruptedWrites(folder_);
        std::vector<std::tuple<fs::file_time_type, std::string, std::uint64_t>> found;
        std::error_code error;
        for (fs::directory_iterator it(folder_, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            std::error_code statError;
            if (!isSHA256Hex(name) || !it->is_regular_file(statError))
                continue;
            const auto bytes = it->file_size(statError);
            const auto time = it->last_write_time(statError);
            if (!statError)
                found.emplace_back(time, name, bytes);
        }
        std::sort(found.begin(), found.end());
        for (const auto& [time, name, bytes] : found)
            add(name, bytes);
        trim();
    }

    void add(const std::string& name, std::uint64_t bytes) {
        forget(name);
        entries_[name] = {bytes, 0};
        total_ += bytes;
        use(name);
    }

    void use(const std::string& name) {
        Entry& entry = entries_.at(name);
        byUse_.erase(entry.lastUse);
        entry.lastUse = ++clock_;
        byUse_[entry.lastUse] = name;
    }

    void forget(const std::string& name) {
        const auto found = entries_.find(name);
        if (found == entries_.end())
            return;
        total_ -= found->second.bytes;
        byUse_.erase(found->second.lastUse);
        entries_.erase(found);
    }

    void trim() {
        while (total_ > bound_ && !byUse_.empty()) {
            const std::string name = byUse_.begin()->second;
            forget(name);
            std::error_code ignored;
            fs::remove(folder_ / name, ignored);
        }
    }

    const fs::path folder_;
    const std::uint64_t bound_;
    std::mutex mutex_;
    bool scanned_ = false;
    std::map<std::string, Entry> entries_;
    std::map<std::uint64_t, std::string> byUse_; // least recently used first
    std::uint64_t total_ = 0;
    std::uint64_t clock_ = 0;
};

QImage ImageLoader::fetch(const std::string& url, DiskCache* disk, std::size_t maxBytes,
                          std::stop_token stop) {
    QUrl parsed(QString::fromStdString(url));
    if (local(parsed)) {
        auto bytes = readBounded(parsed.toLocalFile().toStdString(), maxBytes);
        return bytes ? decode(*bytes, Origin::appFolder) : QImage();
    }
    if (disk) {
        if (auto bytes = disk->read(url, maxBytes)) {
            QImage image = decode(*bytes, Origin::store);
            if (!image.isNull())
                return image;
            disk->drop(url);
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
    QImage image = decode(response.body, Origin::store);
    if (!image.isNull() && disk)
        disk->store(url, response.body);
    return image;
}

ImageLoader::ImageLoader(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    if (!options_.diskFolder.empty())
        disk_ = std::make_unique<DiskCache>(options_.diskFolder, options_.diskBytes);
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
    DiskCache* disk = disk_.get();
    std::size_t maxBytes = options_.maxDownloadBytes;
    std::stop_token stop = stop_.get_token();
    // The destructor waits for the pool, so the job may use the loader and its
    // disk cache; an event posted to it after it is gone is dropped by Qt.
    pool_.start([this, url, target, disk, maxBytes, stop] {
        QImage image = fetch(target, disk, maxBytes, stop);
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
