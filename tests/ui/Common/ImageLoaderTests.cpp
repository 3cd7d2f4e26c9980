/*
 * Runs ImageLoader end to end against a TestStore server and temporary folders. Each test asks for
 * an image through request(), which records the image, the thread it came on and its order.
 * Because delivery is asynchronous, the test then waits with QTRY_* until the callback has run.
 * The tests check the memory and disk caches and their bounds, and the sharing of fetches that
 * overlap. They also check which formats and sizes are decoded for network pictures versus local
 * app icons, and that every failure delivers a null image and caches nothing.
 */
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexUI/Common/ImageLoader.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestStore.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QObject>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace morvex;
using morvex::test::TemporaryFolder;
using morvex::test::TestStore;

namespace {

// Builds a solid-colour picture so a test can read one pixel to tell which version was delivered.
std::string png(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A quality of -1 leaves the writer's default. A failing save stops the whole test program, so a
// missing image plugin shows at once instead of as a wrong row.
std::string encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality))
        qFatal("cannot write a %s picture", format);
    return bytes.toStdString();
}

// A one-bit picture: a large size in a small file.
std::string monoPNG(int width, int height) {
    QImage image(width, height, QImage::Format_Mono);
    // fill(1) gives every pixel the same bit, so the PNG stays tiny whatever its announced size.
    image.fill(1);
    return encoded(image, "PNG");
}

// A flat mid-grey at quality 50 keeps even a large JPEG small.
std::string greyJPEG(int width, int height) {
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(128);
    return encoded(image, "JPEG", 50);
}

// The bytes as a gzip member.
std::string gzip(const std::string& bytes) {
    z_stream stream{};
    // Adding 16 to windowBits 15 asks zlib for a gzip wrapper instead of a zlib one.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        qFatal("deflateInit2 failed");
    // deflateBound sizes the buffer for the whole output, so a single deflate call with Z_FINISH
    // is expected to reach Z_STREAM_END.
    std::string out(deflateBound(&stream, uLong(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate failed");
    // total_out is the real compressed length; the buffer was only sized to the bound.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A 16 × 16 green SVG. It is a network picture that must be refused and an app icon that must
// render green at its centre.
const std::string greenSVG = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
                             R"(<rect width="16" height="16" fill="#00ff00"/></svg>)";

// The smallest GIF: one transparent pixel.
const std::string tinyGIF("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                          "\x21\xf9\x04\x01\x00\x00\x00\x00"
                          "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                          43);

// A PNG head that announces a size its few bytes do not hold.
std::string pngHead(quint32 width, quint32 height) {
    // Builds an IHDR chunk: its type, then width and height as big-endian 32-bit values, then five
    // fixed field bytes.
    std::string ihdr("IHDR", 4);
    for (quint32 value : {width, height})
        for (int shift : {24, 16, 8, 0})
            ihdr += char((value >> shift) & 0xff);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    // The chunk CRC covers the type and data but not the length, so it is computed over ihdr
    // before the signature and length are put in front.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), uInt(ihdr.size()));
    std::string head("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12);
    head += ihdr;
    for (int shift : {24, 16, 8, 0})
        head += char((crc >> shift) & 0xff);
    // The zero bytes hold no picture, so only the size the header announces can be judged.
    return head + std::string(64, '\0');
}

// One delivery, remembered with the thread it came on.
struct Delivery {
    // Empty until the callback runs; tests dereference it only after waiting on count.
    std::optional<QImage> image;
    bool onGuiThread = false;
    // Counting calls lets a test see that the callback ran exactly once, and not yet when load()
    // returned.
    int count = 0;
    // When it came, among all deliveries of the test program: fetches run
    // side by side and may end in any order.
    int arrival = 0;
};

// Shared by every test in the program, so its values only order deliveries and carry over from one
// test to the next.
int arrivals = 0;

// The Delivery is captured by reference, so it has to stay alive for as long as the callback can
// still run.
void request(ImageLoader& loader, const std::string& url, QObject* receiver, Delivery& into) {
    loader.load(QString::fromStdString(url), receiver, [&into](const QImage& image) {
        into.image = image;
        // qApp->thread() is the thread the application object lives on, so this records whether
        // delivery came on the GUI thread.
        into.onGuiThread = QThread::currentThread() == qApp->thread();
        ++into.count;
        into.arrival = ++arrivals;
    });
}

// Names a local file as a file URL, the form the loader receives for installed app icons.
std::string fileURL(const std::filesystem::path& file) {
    return QUrl::fromLocalFile(QString::fromStdString(file.string())).toString().toStdString();
}

// Counts entries in the disk cache folder. A folder that was never created counts as empty, which
// is how the failure tests show nothing was kept.
std::size_t filesIn(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder)) {
        return 0;
    }
    std::size_t count = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

} // namespace

class ImageLoaderTests : public QObject {
    Q_OBJECT

private slots:
    // The first request fetches over the network and fills both caches. The second is answered
    // without a new fetch, and a fresh loader over the same folder answers from disk.
    void loadsOnGuiThreadThenFromMemoryThenFromDisk() {
        TestStore store;
        TemporaryFolder folder;
        std::string url = store.addFile("cover.png", png(40, 20, qRgb(200, 10, 10)));
        QObject receiver;
        ImageLoader::Options options;
        options.diskFolder = folder.path() / "images";

        {
            // This loader is destroyed at the end of the block, so the later one cannot find the
            // image in memory.
            ImageLoader loader(options);
            Delivery first;
            request(loader, url, &receiver, first);
            QCOMPARE(first.count, 0); // never from inside load()
            QTRY_COMPARE(first.count, 1);
            QVERIFY(first.onGuiThread);
            QCOMPARE(first.image->size(), QSize(40, 20));
            QCOMPARE(first.image->pixel(5, 5), qRgb(200, 10, 10));
            // One fetched image leaves exactly one file in the disk folder.
            QCOMPARE(filesIn(options.diskFolder), std::size_t(1));

            Delivery second;
            request(loader, url, &receiver, second);
            QTRY_COMPARE(second.count, 1);
            QCOMPARE(second.image->size(), QSize(40, 20));
            // A single request to the server proves the second delivery came from the cache.
            QCOMPARE(store.requests("/files/cover.png").size(), std::size_t(1));
        }

        // A new loader over the same folder: the image comes from disk.
        ImageLoader later(options);
        Delivery third;
        request(later, url, &receiver, third);
        QTRY_COMPARE(third.count, 1);
        QCOMPARE(third.image->size(), QSize(40, 20));
        // The count is still one: the new loader read the file the first loader left behind.
        QCOMPARE(store.requests("/files/cover.png").size(), std::size_t(1));
    }

    // Each kind names one way a load can fail; the main slot builds the matching URL from it.
    void failuresGiveANullImageAndCacheNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not found") << "missing";
        QTest::newRow("server error") << "error";
        QTest::newRow("not an image") << "text";
        QTest::newRow("larger than the download bound") << "large";
        QTest::newRow("connection refused") << "refused";
        QTest::newRow("another scheme") << "ftp";
        QTest::newRow("local file that is not an image") << "file";
        QTest::newRow("not a URL") << "garbage";
    }

    void failuresGiveANullImageAndCacheNothing() {
        QFETCH(QString, kind);
        TestStore store;
        TemporaryFolder folder;
        ImageLoader::Options options;
        options.diskFolder = folder.path() / "images";
        // A bound of 4096 bytes makes the 10000-byte "large" file too big to download.
        options.maxDownloadBytes = 4096;
        ImageLoader loader(options);

        std::string url;
        if (kind == "missing") {
            url = store.url() + "/files/none.png";
        } else if (kind == "error") {
            url = store.addFile("broken.png", png(8, 8, qRgb(1, 2, 3)));
            store.addFault("/files/broken.png", TestStore::Fault::fail(500));
        } else if (kind == "text") {
            url = store.addFile("page.png", "<html>not a picture</html>");
        } else if (kind == "large") {
            url = store.addFile("huge.png", std::string(10000, 'x'));
        } else if (kind == "refused") {
            // The test relies on nothing listening on this loopback port, so the connection is
            // refused.
            url = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/a.png";
        } else if (kind == "file") {
            url = QUrl::fromLocalFile(QString::fromStdString((folder / "note.png").string()))
                      .toString()
                      .toStdString();
            test::writeFile(folder / "note.png", "not a picture");
        } else if (kind == "ftp") {
            url = "ftp://127.0.0.1/a.png";
        } else {
            // A string that does not parse as a URL at all.
            url = "::not a url::";
        }

        QObject receiver;
        Delivery delivery;
        request(loader, url, &receiver, delivery);
        // A failure may take a while to show, hence the 20-second wait. The callback must still
        // run exactly once, on the GUI thread, with a null image.
        QTRY_COMPARE_WITH_TIMEOUT(delivery.count, 1, 20000);
        QVERIFY(delivery.onGuiThread);
        QVERIFY(delivery.image->isNull());
        // After a failure, neither memory nor disk may hold anything.
        QCOMPARE(loader.memoryBytes(), qsizetype(0));
        QCOMPARE(filesIn(options.diskFolder), std::size_t(0));
    }

    // A local file is read afresh on every load. After the file is replaced, the second load must
    // see the new colour, and neither cache grows.
    void localFilesAreReadButNotKept() {
        TemporaryFolder folder;
        ImageLoader::Options options;
        options.diskFolder = folder.path() / "images";
        ImageLoader loader(options);
        auto file = folder.path() / "icon.png";
        test::writeFile(file, png(12, 12, qRgb(1, 200, 1)));
        QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
        QObject receiver;
        Delivery first;
        // This calls the QUrl overload of load(), where request() passes a string.
        loader.load(url, &receiver, [&](const QImage& image) {
            first.image = image;
            ++first.count;
        });
        QTRY_COMPARE(first.count, 1);
        QCOMPARE(first.image->pixel(2, 2), qRgb(1, 200, 1));

        // An updated app replaces its icon under the same name.
        test::writeFile(file, png(12, 12, qRgb(200, 1, 1)));
        Delivery second;
        loader.load(url, &receiver, [&](const QImage& image) {
            second.image = image;
            ++second.count;
        });
        QTRY_COMPARE(second.count, 1);
        QCOMPARE(second.image->pixel(2, 2), qRgb(200, 1, 1));
        QCOMPARE(loader.memoryBytes(), qsizetype(0));
        QCOMPARE(filesIn(options.diskFolder), std::size_t(0));
    }

    void aBrokenDiskCopyIsFetchedAgain() {
        TestStore store;
        TemporaryFolder folder;
        std::string url = store.addFile("icon.png", png(16, 16, qRgb(0, 90, 0)));
        QObject receiver;
        ImageLoader::Options options;
        options.diskFolder = folder.path() / "images";
        {
            ImageLoader loader(options);
            Delivery first;
            request(loader, url, &receiver, first);
            QTRY_COMPARE(first.count, 1);
        }
        // After the first loader is gone, each cached file is cut to 10 bytes. The next loader
        // must notice the copy does not decode, fetch again and still deliver the right pixels.
        for (auto& entry : std::filesystem::directory_iterator(options.diskFolder)) {
            std::filesystem::resize_file(entry.path(), 10);
        }
        ImageLoader loader(options);
        Delivery second;
        request(loader, url, &receiver, second);
        QTRY_COMPARE(second.count, 1);
        QCOMPARE(second.image->pixel(3, 3), qRgb(0, 90, 0));
        // Two requests: one for the first fill and one after the copy was found broken.
        QCOMPARE(store.requests("/files/icon.png").size(), std::size_t(2));
    }

    void requestsDuringAFetchShareIt() {
        TestStore store;
        std::string url = store.addFile("slow.png", png(32, 32, qRgb(9, 9, 9)));
        // The slow fault stretches the download so all five requests are made while it is still in
        // flight.
        store.addFault("/files/slow.png",
                       TestStore::Fault::slow(64, std::chrono::milliseconds(20)));
        ImageLoader loader({});
        QObject receiver;
        std::vector<Delivery> deliveries(5);
        for (auto& delivery : deliveries) {
            request(loader, url, &receiver, delivery);
        }
        for (auto& delivery : deliveries) {
            QTRY_COMPARE_WITH_TIMEOUT(delivery.count, 1, 20000);
            QCOMPARE(delivery.image->size(), QSize(32, 32));
        }
        // Every request made during the fetch shares it, so the server sees only one.
        QCOMPARE(store.requests("/files/slow.png").size(), std::size_t(1));
    }

    // A receiver destroyed before its delivery must not get the callback; the other receiver of
    // the same URL still gets its image.
    void aReceiverThatIsGoneGetsNothing() {
        TestStore store;
        std::string url = store.addFile("gone.png", png(8, 8, qRgb(1, 1, 1)));
        ImageLoader loader({});
        auto receiver = std::make_unique<QObject>();
        QObject stays;
        Delivery lost, kept;
        request(loader, url, receiver.get(), lost);
        request(loader, url, &stays, kept);
        // The receiver is destroyed right after the request and before the event loop runs, which
        // is possible because delivery never happens inside load().
        receiver.reset();
        QTRY_COMPARE(kept.count, 1);
        QCOMPARE(lost.count, 0);
    }

    void memoryStaysUnderItsBound() {
        TestStore store;
        ImageLoader::Options options;
        // Each 64 × 64 image decodes to 16 KiB: the bound holds three of them.
        options.memoryBytes = 3 * 64 * 64 * 4 + 100;
        ImageLoader loader(options);
        QObject receiver;
        std::vector<std::string> urls;
        // Eight distinct URLs against room for three, so at least five images must be evicted.
        for (int i = 0; i < 8; ++i) {
            urls.push_back(
                store.addFile("m" + std::to_string(i) + ".png", png(64, 64, qRgb(i, i, i))));
        }
        std::vector<Delivery> deliveries(urls.size());
        for (std::size_t i = 0; i < urls.size(); ++i) {
            request(loader, urls[i], &receiver, deliveries[i]);
        }
        for (auto& delivery : deliveries) {
            QTRY_COMPARE(delivery.count, 1);
            QVERIFY(!delivery.image->isNull());
        }
        QVERIFY(loader.memoryBytes() <= loader.memoryLimit());
        // Memory holds exactly three decoded images once all eight have been delivered.
        QCOMPARE(loader.memoryBytes(), qsizetype(3 * 64 * 64 * 4));
        // The last one loaded is still in memory.
        const auto last = std::max_element(
            deliveries.begin(), deliveries.end(),
            [](const Delivery& a, const Delivery& b) { return a.arrival < b.arrival; });
        // Deliveries may arrive in any order, so the most recent is found by its arrival number,
        // not by its index.
        const std::string& lastURL = urls[std::size_t(last - deliveries.begin())];
        // A non-null result from cached() shows the most recently delivered image was not evicted.
        QVERIFY(!loader.cached(QString::fromStdString(lastURL)).isNull());
    }

    // A 4000 × 1000 picture is fitted to 2048 on its long side, keeping the 4:1 ratio, which gives
    // 2048 × 512.
    void largeImagesAreScaledDown() {
        TestStore store;
        std::string url = store.addFile("wide.png", png(4000, 1000, qRgb(5, 5, 200)));
        ImageLoader loader({});
        QObject receiver;
        Delivery delivery;
        request(loader, url, &receiver, delivery);
        QTRY_COMPARE_WITH_TIMEOUT(delivery.count, 1, 20000);
        QCOMPARE(delivery.image->size(), QSize(2048, 512));
    }

    // Store pictures are decoded as PNG, JPEG or WebP, judged by their bytes,
    // never by their name: an SVG can name other files to load, and other
    // formats are of no use to the Store.
    void networkPicturesArePNGJPEGOrWebPOnly_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decoded");
        // Each row pairs a file name with bytes. The rows that hold JPEG or SVG under a .png name
        // show the name never decides the result.
        auto row = [](const char* title, const char* name, const std::string& bytes, bool ok) {
            QTest::newRow(title) << QString(name)
                                 << QByteArray(bytes.data(), qsizetype(bytes.size())) << ok;
        };
        QImage colour(24, 12, QImage::Format_RGB32);
        colour.fill(qRgb(30, 60, 90));
        // The WebP row is added only when a WebP writer is present, so the table works without
        // that plugin.
        const bool webp = QImageWriter::supportedImageFormats().contains("webp");
        row("PNG", "a.png", encoded(colour, "PNG"), true);
        row("JPEG", "a.jpg", encoded(colour, "JPEG"), true);
        row("JPEG named .png", "b.png", encoded(colour, "JPEG"), true);
        if (webp)
            row("WebP", "a.webp", encoded(colour, "WEBP"), true);
        row("SVG", "a.svg", greenSVG, false);
        row("SVG named .png", "c.png", greenSVG, false);
        // An XML declaration in front of <svg> must not get it accepted.
        row("SVG after an XML declaration", "d.png", "<?xml version=\"1.0\"?>\n" + greenSVG, false);
        row("gzip-compressed SVG", "a.svgz", gzip(greenSVG), false);
        row("GIF", "a.gif", tinyGIF, false);
        row("BMP", "a.bmp", encoded(colour, "BMP"), false);
        // A PNG signature alone is not enough; what follows must decode as PNG.
        row("PNG signature then SVG", "e.png", std::string("\x89PNG\r\n\x1a\n", 8) + greenSVG,
            false);
    }

    void networkPicturesArePNGJPEGOrWebPOnly() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decoded);
        TestStore store;
        TemporaryFolder folder;
        ImageLoader::Options options;
        options.diskFolder = folder.path() / "images";
        ImageLoader loader(options);
        const std::string url = store.addFile(name.toStdString(), bytes.toStdString());
        QObject receiver;
        Delivery delivery;
        request(loader, url, &receiver, delivery);
        QTRY_COMPARE_WITH_TIMEOUT(delivery.count, 1, 20000);
        QCOMPARE(!delivery.image->isNull(), decoded);
        if (decoded)
            QCOMPARE(delivery.image->size(), QSize(24, 12));
        // An accepted picture is cached on disk; a refused one leaves nothing there.
        QCOMPARE(filesIn(options.diskFolder), std::size_t(decoded ? 1 : 0));
    }

    // A refused picture already in the disk cache (kept by an older version)
    // is refused from there too and removed.
    void aRefusedPictureInTheDiskCacheIsDropped() {
        TestStore store;
        TemporaryFolder folder;
        ImageLoader::Options options;
        options.diskFolder = folder.path() / "images";
        // The server sends SVG bytes under a .png name.
        const std::string url = store.addFile("icon.png", greenSVG);
        std::filesystem::create_directories(options.diskFolder);
        // Disk cache files are named by the SHA-256 hex of the URL, so writing this file plants an
        // entry the loader will find.
        test::writeFile(options.diskFolder / sha256Hex(url), greenSVG);
        ImageLoader loader(options);
        QObject receiver;
        Delivery delivery;
        request(loader, url, &receiver, delivery);
        QTRY_COMPARE_WITH_TIMEOUT(delivery.count, 1, 20000);
        QVERIFY(delivery.image->isNull());
        // The planted entry is deleted, not merely skipped.
        QCOMPARE(filesIn(options.diskFolder), std::size_t(0));
    }

    // The size is read from the header and judged before anything is decoded
    // (a small file can announce a picture whose decoding takes gigabytes);
    // what is accepted is fitted within 2048 on a side.
    void storePicturesAreSizedBeforeDecoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("delivered");
        auto row = [](const char* title, const std::string& bytes, QSize size) {
            QTest::newRow(title) << QByteArray(bytes.data(), qsizetype(bytes.size())) << size;
        };
        // 4096 × 4096 is accepted and fitted to 2048 × 2048, while 4096 × 4097 is refused. The
        // limit therefore sits at exactly 4096 × 4096 pixels.
        row("PNG of 16 megapixels", monoPNG(4096, 4096), QSize(2048, 2048));
        row("PNG one row past 16 megapixels", monoPNG(4096, 4097), QSize());
        row("PNG of 25 megapixels", monoPNG(5000, 5000), QSize());
        row("JPEG of 16 megapixels", greyJPEG(4096, 4096), QSize(2048, 2048));
        row("JPEG of 20 megapixels", greyJPEG(5000, 4000), QSize());
        // These heads hold no pixel data, so they can only be refused by the size they announce.
        row("PNG head of 20000 x 20000", pngHead(20000, 20000), QSize());
        // A height at the 32-bit signed limit must be refused as well.
        row("PNG head of 1 x 2^31-1", pngHead(1, 0x7fffffff), QSize());
        // No side scales to nothing.
        row("PNG 2 x 16386", png(2, 16386, qRgb(9, 9, 9)), QSize(1, 2048));
        row("PNG 16386 x 2", png(16386, 2, qRgb(9, 9, 9)), QSize(2048, 1));
        row("PNG 1 x 4097", png(1, 4097, qRgb(9, 9, 9)), QSize(1, 2048));
        row("JPEG 3 x 12000", greyJPEG(3, 12000), QSize(1, 2048));
        // Just past 2048 on both sides is scaled down to 2048 × 2048.
        row("PNG 2049 x 2049", png(2049, 2049, qRgb(9, 9, 9)), QSize(2048, 2048));
    }

    void storePicturesAreSizedBeforeDecoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, delivered);
        TestStore store;
        ImageLoader loader({});
        const std::string url = store.addFile("picture.png", bytes.toStdString());
        QObject receiver;
        Delivery delivery;
        request(loader, url, &receiver, delivery);
        // Large decodes can be slow, hence the 60-second wait.
        QTRY_COMPARE_WITH_TIMEOUT(delivery.count, 1, 60000);
        QCOMPARE(delivery.image->isNull() ? QSize() : delivery.image->size(), delivered);
    }

    // The disk cache keeps at most its bound in bytes and lets go of the
    // pictures used longest ago.
    void theDiskCacheDropsTheLeastRecentlyUsedPastItsBound() {
        TestStore store;
        TemporaryFolder folder;
        std::vector<std::string> bytes;
        // Four 48 × 48 PNGs in different colours; their byte sizes may differ slightly.
        for (QRgb colour : {qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 200), qRgb(90, 90, 0)})
            bytes.push_back(png(48, 48, colour));
        const auto [smallest, largest] = std::minmax_element(
            bytes.begin(), bytes.end(), [](auto& a, auto& b) { return a.size() < b.size(); });
        ImageLoader::Options options;
        options.diskFolder = folder.path() / "images";
        options.memoryBytes = 0; // every load goes to the disk cache
        // The bound fits three of the largest files. The check below confirms it cannot fit four
        // of even the smallest, so the fourth load must evict one.
        options.diskBytes = 3 * largest->size();
        QVERIFY(4 * smallest->size() > options.diskBytes);
        ImageLoader loader(options);
        QObject receiver;
        std::vector<std::string> urls;
        for (std::size_t i = 0; i < bytes.size(); ++i)
            urls.push_back(store.addFile("p" + std::to_string(i) + ".png", bytes[i]));
        // Each load waits for its delivery before the next begins, so the order of use is exact.
        auto load = [&](std::size_t i) {
            Delivery delivery;
            request(loader, urls[i], &receiver, delivery);
            QTRY_COMPARE_WITH_TIMEOUT(delivery.count, 1, 20000);
            QVERIFY(!delivery.image->isNull());
        };
        auto fetches = [&](std::size_t i) {
            return store.requests("/files/p" + std::to_string(i) + ".png").size();
        };
        // Tells whether a URL's file, named by its SHA-256 hex, is still in the disk folder.
        auto held = [&](std::size_t i) {
            return std::filesystem::exists(options.diskFolder / sha256Hex(urls[i]));
        };
        auto folderBytes = [&] {
            std::uint64_t total = 0;
            for (auto& entry : std::filesystem::directory_iterator(options.diskFolder))
                total += entry.file_size();
            return total;
        };

        load(0);
        load(1);
        load(2);
        load(0); // from disk: 0 is now the most recent
        QCOMPARE(fetches(0), std::size_t(1));
        load(3); // past the bound: 1 goes
        QVERIFY(held(0) && !held(1) && held(2) && held(3));
        QVERIFY(folderBytes() <= options.diskBytes);

        load(2); // from disk
        load(1); // fetched again; 0 is the oldest now
        QCOMPARE(fetches(1), std::size_t(2));
        QCOMPARE(fetches(2), std::size_t(1));
        QVERIFY(!held(0) && held(1) && held(2) && held(3));
        QVERIFY(folderBytes() <= options.diskBytes);

        // A later start over the same folder knows what it holds and in which
        // order it was used: a smaller bound lets the oldest go at once.
        const auto now = std::filesystem::file_time_type::clock::now();
        // The new write times make 1 the oldest, then 2, then 3; the new loader is expected to
        // order its entries by them.
        std::filesystem::last_write_time(options.diskFolder / sha256Hex(urls[1]),
                                         now - std::chrono::hours(3));
        std::filesystem::last_write_time(options.diskFolder / sha256Hex(urls[2]),
                                         now - std::chrono::hours(2));
        std::filesystem::last_write_time(options.diskFolder / sha256Hex(urls[3]),
                                         now - std::chrono::hours(1));
        // The bound now fits only two of the largest files, so the oldest, 1, has to go.
        options.diskBytes = 2 * largest->size();
        ImageLoader later(options);
        Delivery delivery;
        request(later, urls[2], &receiver, delivery);
        QTRY_COMPARE_WITH_TIMEOUT(delivery.count, 1, 20000);
        // Image 2 comes from disk, so no new fetch is made.
        QCOMPARE(fetches(2), std::size_t(1));
        QVERIFY(!held(1) && held(2) && held(3));
        QVERIFY(folderBytes() <= options.diskBytes);
    }

    // Icons of installed apps come from their own folder, in any format the
    // launcher showed before, SVG included; a compressed SVG is refused, as
    // its size cannot be known before it is inflated.
    void installedAppIconsLoadFromTheirFolder_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("delivered");
        auto row = [](const char* title, const char* name, const std::string& bytes, QSize size) {
            QTest::newRow(title) << QString(name)
                                 << QByteArray(bytes.data(), qsizetype(bytes.size())) << size;
        };
        row("PNG", "icon.png", png(20, 20, qRgb(1, 200, 1)), QSize(20, 20));
        row("SVG", "icon.svg", greenSVG, QSize(16, 16));
        row("SVG named .png", "icon.png", greenSVG, QSize(16, 16));
        // A GIF is accepted here, though it is refused from the network.
        row("GIF", "icon.gif", tinyGIF, QSize(1, 1));
        std::string tall = tinyGIF;
        tall.replace(6, 4, std::string("\x02\x00\x02\x40", 4)); // a 2 x 16386 screen
        row("GIF with a 2 x 16386 screen", "tall.gif", tall, QSize(1, 2048));
        // The SVG names a 10000 × 10000 canvas; it is expected to render fitted within 2048 ×
        // 2048.
        row("SVG naming a 10000 x 10000 canvas", "big.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="10000" height="10000">)"
            R"(<rect width="10000" height="10000" fill="#00ff00"/></svg>)",
            QSize(2048, 2048));
        // A data: URL carries a green PNG inside the document itself; the icon is accepted because
        // it names no file.
        const std::string inlinePicture =
            "data:image/png;base64," +
            QByteArray::fromStdString(png(4, 4, qRgb(0, 255, 0))).toBase64().toStdString();
        row("SVG with an inline picture", "inline.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink")"
            R"( width="16" height="16"><image width="16" height="16" xlink:href=")" +
                inlinePicture + R"("/></svg>)",
            QSize(16, 16));
        // @OUTSIDE@ is later replaced by the path of a red PNG outside the app folder; drawing it
        // must get the icon refused.
        row("SVG drawing a file outside its folder", "icon.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink")"
            R"( width="16" height="16"><image width="16" height="16" xlink:href="@OUTSIDE@"/>)"
            R"(</svg>)",
            QSize());
        // The same case, using the plain href attribute instead of xlink:href.
        row("SVG drawing a file by its SVG 2 name", "icon.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
            R"(<image width="16" height="16" href="@OUTSIDE@"/></svg>)",
            QSize());
        // Cutting off the last three characters leaves the closing tag unfinished.
        row("SVG that is not well-formed", "icon.svg", greenSVG.substr(0, greenSVG.size() - 3),
            QSize());
        row("gzip-compressed SVG", "icon.svgz", gzip(greenSVG), QSize());
        row("PNG of 25 megapixels", "big.png", monoPNG(5000, 5000), QSize());
    }

    void installedAppIconsLoadFromTheirFolder() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, delivered);
        TemporaryFolder folder;
        ImageLoader::Options options;
        options.diskFolder = folder.path() / "images";
        ImageLoader loader(options);
        const auto file = folder.path() / "app" / name.toStdString();
        std::filesystem::create_directories(file.parent_path());
        const auto outside = folder.path() / "elsewhere.png";
        test::writeFile(outside, png(16, 16, qRgb(255, 0, 0)));
        // Rows that mention @OUTSIDE@ get the real path written in; the other rows stay unchanged.
        bytes.replace("@OUTSIDE@", QByteArray::fromStdString(outside.string()));
        test::writeFile(file, bytes.toStdString());
        QObject receiver;
        Delivery delivery;
        request(loader, fileURL(file), &receiver, delivery);
        QTRY_COMPARE_WITH_TIMEOUT(delivery.count, 1, 60000);
        QCOMPARE(delivery.image->isNull() ? QSize() : delivery.image->size(), delivered);
        // A rendered SVG must be green at its centre, which would not hold if the red outside file
        // had been drawn in.
        if (!delivery.image->isNull() && (name.endsWith(".svg") || bytes.startsWith("<svg")))
            QCOMPARE(delivery.image->pixel(8, 8), qRgb(0, 255, 0));
        // Local icons never reach the disk cache.
        QCOMPARE(filesIn(options.diskFolder), std::size_t(0));
    }

    // The check comes before Qt reads the document at all: its SVG reader
    // opens the files an <image> names while it parses, and waits on a FIFO.
    void anSvgIconNamingAFifoIsRefusedWithoutOpeningIt() {
        TemporaryFolder folder;
        const auto fifo = folder.path() / "pipe.png";
        // Opening a FIFO for reading blocks until a writer appears, so any attempt to read it
        // would hang a worker.
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        const auto file = folder.path() / "icon.svg";
        test::writeFile(
            file,
            R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink")"
            R"( width="16" height="16"><image width="16" height="16" xlink:href=")" +
                fifo.string() + R"("/></svg>)");
        ImageLoader loader({});
        // Whatever happens, a worker waiting on the FIFO is let go before the
        // loader waits for its workers.
        struct Release {
            std::filesystem::path fifo;
            ~Release() {
                // A non-blocking open for writing lets a reader blocked on the FIFO go on; with no
                // reader there, the open fails and nothing more is done.
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
        } release{fifo};
        QObject receiver;
        Delivery delivery;
        request(loader, fileURL(file), &receiver, delivery);
        QTRY_COMPARE_WITH_TIMEOUT(delivery.count, 1, 60000);
        QVERIFY(delivery.image->isNull());
        // Nobody holds the FIFO open for reading.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QCOMPARE(fd, -1);
        // ENXIO is the error a non-blocking open for writing gives on a FIFO with no reader, so
        // nothing opened it.
        QCOMPARE(errno, ENXIO);
    }
};

// QTEST_MAIN creates a full application object, unlike the GUI-less main of the Localizer tests.
QTEST_MAIN(ImageLoaderTests)
#include "ImageLoaderTests.moc"
