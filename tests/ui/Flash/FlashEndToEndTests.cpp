/*
 * End-to-end tests that run the real flash model against a Linux loop device backed by a file in
 * the test's folder, so they need root and skip otherwise. realModel builds the model from the
 * system services, with caches kept in the test folder and the device-open helper's program
 * swapped for a build-time path. flash then drives the model through the same order of calls the
 * UI makes: start, wait for the disk, select it, set the source, request the write, confirm it and
 * wait for sequenceEnded. Each test closes the model and loop device in an inner scope before
 * reading the backing file back to check which bytes changed.
 */
#include "MorvexCore/Flash/AuthOpen.h"
#include "MorvexCore/Flash/SystemDiskMonitor.h"
#include "MorvexCore/Flash/SystemDisks.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "tests/core/Flash/FlashFixtures.h"
#include "tests/ui/support/ModelFixture.h"

#include <QSignalSpy>
#include <QTest>
#include <unistd.h>

using namespace morvex;
using namespace morvex::test;
using Kind = FlashModel::Step::Kind;

namespace {

// The backing file is grown to this size, 600 << 20 = 629,145,600 bytes, and buildImages is given
// the same size, so both tests write to a card of equal capacity.
constexpr std::uint64_t cardBytes = 600ull << 20; // above the smallest card the model accepts
// 51200 sectors of 512 bytes, which is 26,214,400 bytes. The keep-data test expects every byte
// from here to the end to survive the write, and bytes 512 up to here to come from the image.
constexpr std::uint64_t dataOffset = 51200 * 512;

// The launcher's flash model on this machine's disks, with the device-open
// helper as it was built and its caches in the test's folder.
std::unique_ptr<FlashModel> realModel(AppModel& app, const std::filesystem::path& folder) {
    FlashModel::Services services = FlashModel::Services::system();
    services.imageCache = folder / "cache";
    services.snapshotFolder = folder / "snapshots";
    // Only the program, the front element, of the command from helperCommand is replaced. Its
    // arguments for the path and flags are kept, so the open still goes through the helper's own
    // protocol.
    services.openDevice = [](const std::string& path, int flags) {
        std::vector<std::string> command = AuthOpen::helperCommand(path, flags);
        command.front() = MORVEX_AUTHOPEN_PATH;
        return AuthOpen::openDeviceWith(command);
    };
    return std::make_unique<FlashModel>(app, FlashModel::systemMonitor(), services);
}

// Selects the loop device, prepares the image from the local file, confirms
// the card and runs the write; answers whether the write ended verified.
bool flash(FlashModel& model, const std::string& name, const std::filesystem::path& file,
           bool keepData) {
    model.start();
    // The loop device shows up only once the monitor started by start() reports it. If it never
    // appears within waitFor's default wait, the flash is reported as not verified.
    if (!waitFor([&] {
            for (const DiskInfo& disk : model.disks())
                if (disk.bsdName == name)
                    return true;
            return false;
        }))
        return false;
    model.setSelection(name);
    model.setSource(FlashModel::Source::localFile(file));
    bool requested = false;
    // Preparing, which for a .gz source includes decompressing, runs asynchronously and ends in
    // the callback, so up to 120 s are allowed. A confirmation must be open afterwards; otherwise
    // the step's message says why, and it is logged.
    model.requestWrite(false, [&] { requested = true; });
    if (!waitFor([&] { return requested; }, std::chrono::seconds(120)) || !model.confirming()) {
        qWarning() << "no confirmation:" << model.step().message;
        return false;
    }
    // The spy is attached before writeConfirmed, so an end signal emitted quickly is still
    // counted.
    QSignalSpy ended(&model, &FlashModel::sequenceEnded);
    // The identity comes from the open confirmation itself, so the model sees the same card it
    // asked the user to confirm.
    model.writeConfirmed(model.confirming()->identity(), keepData);
    if (!waitFor([&] { return ended.count() == 1; }, std::chrono::seconds(300)))
        return false;
    // A loop device may not take an eject; the write was verified either way.
    const Kind kind = model.step().kind;
    if (kind != Kind::done && kind != Kind::doneNotEjected)
        qWarning() << "write failed:" << model.step().message;
    return kind == Kind::done || kind == Kind::doneNotEjected;
}

} // namespace

class FlashEndToEndTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // geteuid is 0 only for root. Attaching a loop device and opening it for writing fail
        // without root, so the whole suite is skipped.
        if (::geteuid() != 0)
            QSKIP("writing a loop device needs root; run the tests as root to cover it");
        // This lets the model list and write virtual disk images such as the loop device; the
        // first test asserts it through allowDiskImages.
        qputenv("MORVEX_ALLOW_DISK_IMAGES", "1");
        // An empty set of extra names is passed. If the system disk cannot be determined, the
        // model refuses every disk, so nothing here could pass.
        const ProtectedDisks system = systemDiskNames({});
        if (system.failure)
            QSKIP(qPrintable("the system disk cannot be found here, so every disk is refused: " +
                             QString::fromStdString(*system.failure)));
    }

    void writesAGzipImageFromALocalFileAndVerifiesIt() {
        ModelFixture fixture;
        auto app = fixture.makeModel();
        // 24 << 20 = 25,165,824 bytes of seeded noise. gzip -k keeps os.img next to os.img.gz, and
        // -n leaves out the stored name and timestamp.
        const std::string raw = noiseBytes(24 << 20, 11);
        writeFile(fixture.folder / "os.img", raw);
        runChecked("gzip -k -n " + shellQuote((fixture.folder / "os.img").string()));
        const std::filesystem::path backing = fixture.folder / "card.bin";
        // The file is created empty and then resized to cardBytes, so the card starts out at full
        // size.
        writeFile(backing, "");
        std::filesystem::resize_file(backing, cardBytes);
        {
            LoopDevice loop(backing);
            if (!loop)
                QSKIP("no loop device could be attached (losetup failed)");
            auto model = realModel(*app, fixture.folder.path());
            QVERIFY(model->allowDiskImages());
            QVERIFY(flash(*model, loop.path().filename().string(), fixture.folder / "os.img.gz",
                          false));
        }
        const std::string card = readFile(backing);
        // Only the first raw.size() bytes are compared, the decompressed image. The rest of the
        // 600 MiB card is not checked.
        QCOMPARE(sha256Hex(std::string_view(card).substr(0, raw.size())), sha256Hex(raw));
        // The log is flushed before its text is searched, so the final line written by the write
        // is present.
        app->log().flush();
        QVERIFY(app->log().text().contains("Flash: card written and verified."));
    }

    void keepDataUpdateLeavesTheDataPartitionAlone() {
        ModelFixture fixture;
        auto app = fixture.makeModel();
        buildImages(fixture.folder.path(), cardBytes);
        const std::filesystem::path card = fixture.folder / "card.img";
        // A snapshot of the whole card before the write, used to show that the data partition was
        // left alone.
        const std::string before = readFile(card);
        {
            LoopDevice loop(card);
            if (!loop)
                QSKIP("no loop device could be attached (losetup failed)");
            auto model = realModel(*app, fixture.folder.path());
            QVERIFY(
                flash(*model, loop.path().filename().string(), fixture.folder / "image.img", true));
            // The final step records that data was kept, not just that the write succeeded.
            QCOMPARE(model->step().keptData, true);
        }
        const std::string after = readFile(card);
        // Everything from dataOffset to the end of the card must be byte-for-byte what it was
        // before.
        QVERIFY(after.compare(dataOffset, std::string::npos, before, dataOffset) == 0);
        const std::string image = readFile(fixture.folder / "image.img");
        // Bytes 512 up to dataOffset must match the image. The first 512 bytes are left out of the
        // comparison.
        QVERIFY(after.compare(512, dataOffset - 512, image, 512, dataOffset - 512) == 0);
    }
};

QTEST_MAIN(FlashEndToEndTests)
#include "FlashEndToEndTests.moc"
