#include "MorvexUI/Common/ImageLoader.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestStore.h"

#include <QBuffer>
#include <QImage>
#include <QObject>
#include <QTest>
#include <QThread>
#include <filesystem>
#include <memory>
#include <optional>

using namespace morvex;
using morvex::test::TemporaryFolder;
using morvex::test::TestStore;

namespace {

std::string png(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// One delivery, remembered with the thread it came on.
struct Delivery {
    std::optional<QImage> image;
    bool onGuiThread = false;
    int count = 0;
};

void request(ImageLoader& loader, const std::string& url, QObject* receiver, Delivery& into) {
    loader.load(QString::fromStdString(url), receiver, [&into](const QImage& image) {
        into.image = image;
        into.onGuiThread = QThread::currentThread() == qApp->thread();
        ++into.count;
    });
}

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
    void loadsOnGuiThreadThenFromMemoryThenFromDisk() {
        TestStore store;
        TemporaryFolder folder;
        std::string url = store.addFile("cover.png", png(40, 20, qRgb(200, 10, 10)));
        QObject receiver;
        ImageLoader::Options options;
        options.diskFolder = folder.path() / "images";

        {
            ImageLoader loader(options);
            Delivery first;
            request(loader, url, &receiver, first);
            QCOMPARE(first.count, 0); // never from inside load()
            QTRY_COMPARE(first.count, 1);
            QVERIFY(first.onGuiThread);
            QCOMPARE(first.image->size(), QSize(40, 20));
            QCOMPARE(first.image->pixel(5, 5), qRgb(200, 10, 10));
            QCOMPARE(filesIn(options.diskFolder), std::size_t(1));

            Delivery second;
            request(loader, url, &receiver, second);
            QTRY_COMPARE(second.count, 1);
            QCOMPARE(second.image->size(), QSize(40, 20));
            QCOMPARE(store.requests("/files/cover.png").size(), std::size_t(1));
        }

        // A new loader over the same folder: the image comes from disk.
        ImageLoader later(options);
        Delivery third;
        request(later, url, &receiver, third);
        QTRY_COMPARE(third.count, 1);
        QCOMPARE(third.image->size(), QSize(40, 20));
        QCOMPARE(store.requests("/files/cover.png").size(), std::size_t(1));
    }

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
            url = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/a.png";
        } else if (kind == "file") {
            url = QUrl::fromLocalFile(QString::fromStdString((folder / "note.png").string()))
                      .toString()
                      .toStdString();
            test::writeFile(folder / "note.png", "not a picture");
        } else if (kind == "ftp") {
            url = "ftp://127.0.0.1/a.png";
        } else {
            url = "::not a url::";
        }

        QObject receiver;
        Delivery delivery;
        request(loader, url, &receiver, delivery);
        QTRY_COMPARE_WITH_TIMEOUT(delivery.count, 1, 20000);
        QVERIFY(delivery.onGuiThread);
        QVERIFY(delivery.image->isNull());
        QCOMPARE(loader.memoryBytes(), qsizetype(0));
        QCOMPARE(filesIn(options.diskFolder), std::size_t(0));
    }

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
        for (auto& entry : std::filesystem::directory_iterator(options.diskFolder)) {
            std::filesystem::resize_file(entry.path(), 10);
        }
        ImageLoader loader(options);
        Delivery second;
        request(loader, url, &receiver, second);
        QTRY_COMPARE(second.count, 1);
        QCOMPARE(second.image->pixel(3, 3), qRgb(0, 90, 0));
        QCOMPARE(store.requests("/files/icon.png").size(), std::size_t(2));
    }

    void requestsDuringAFetchShareIt() {
        TestStore store;
        std::string url = store.addFile("slow.png", png(32, 32, qRgb(9, 9, 9)));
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
        QCOMPARE(store.requests("/files/slow.png").size(), std::size_t(1));
    }

    void aReceiverThatIsGoneGetsNothing() {
        TestStore store;
        std::string url = store.addFile("gone.png", png(8, 8, qRgb(1, 1, 1)));
        ImageLoader loader({});
        auto receiver = std::make_unique<QObject>();
        QObject stays;
        Delivery lost, kept;
        request(loader, url, receiver.get(), lost);
        request(loader, url, &stays, kept);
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
        QCOMPARE(loader.memoryBytes(), qsizetype(3 * 64 * 64 * 4));
        // The last one loaded is still in memory.
        QVERIFY(!loader.cached(QString::fromStdString(urls.back())).isNull());
    }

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
};

QTEST_MAIN(ImageLoaderTests)
#include "ImageLoaderTests.moc"
