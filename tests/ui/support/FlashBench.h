/*
 * Test fixture that runs a FlashModel over a FakeDiskMonitor, with a temporary file standing in
 * for the card device. The constructor creates a 64 MiB card file and wires service callbacks that
 * read the bench's own fields (systemNames, refuseOpen, sameDevice, feedRelease or feed,
 * writeDelay, faults). Tests change behaviour by setting those fields before acting, and counters
 * record opens, release requests and installs. The usual order is ready(), then runWrite(), then
 * inspection through cardClosed, cardBytes or logText.
 */
#pragma once

#include "MorvexCore/Flash/FlashError.h"
#include "MorvexUI/Flash/FlashModel.h"
#include "MorvexUI/Model/AppModel.h"
#include "tests/core/Flash/FlashFixtures.h"
#include "tests/support/FakeDiskMonitor.h"
#include "tests/ui/support/ModelFixture.h"

#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace morvex::test {

// A removable, writable card as the disk monitor would describe it.
inline DiskInfo card(const std::string& name, std::uint64_t size, double appeared = 1) {
    DiskInfo disk;
    disk.bsdName = name;
    disk.mediaName = "Card " + name;
    disk.size = size;
    disk.isRemovable = true;
    disk.isEjectable = true;
    disk.isInternal = false;
    disk.isWritable = true;
    disk.appearanceTime = appeared;
    return disk;
}

// Decimal units: card("sdx", 32 * gigabytes) gives 32,000,000,000 bytes.
inline constexpr std::uint64_t gigabytes = 1'000'000'000;

// A flash model over a fake disk monitor whose "device" is a file in the
// temporary folder: the authorized open opens that file.
struct FlashBench {
    ModelFixture fixture;
    // Members initialise in declaration order, so fixture exists before app and cardFile use it.
    std::unique_ptr<AppModel> app = fixture.makeModel();
    // The pointer does not own the monitor; ownership moves into model, and the pointer is taken
    // before that move.
    FakeDiskMonitor* monitor = nullptr;
    std::unique_ptr<FlashModel> model;
    std::filesystem::path cardFile = fixture.folder / "card.bin";
    std::set<std::string> systemNames;
    bool refuseOpen = false;
    bool sameDevice = true;
    // Atomic so that they can be counted from whatever thread runs the service callbacks.
    std::atomic<int> opens = 0;
    std::atomic<int> releaseRequests = 0;
    std::optional<OSImageRelease> feedRelease;
    // When set, the release check asks this (a real feed) instead.
    std::function<OSImageRelease(std::stop_token)> feed;
    int installs = 0;
    // Every call of the staged-update hook came after the write had ended:
    // step no longer writing, mounts allowed, no writer.
    bool installsAfterEnd = true;
    FaultyIO faults;
    std::chrono::milliseconds writeDelay{0};

    FlashBench() {
        { std::ofstream out(cardFile, std::ios::binary); }
        // Sizes the card file to 64 << 20 bytes, which is 64 MiB.
        std::filesystem::resize_file(cardFile, 64 << 20);
        auto fake = std::make_unique<FakeDiskMonitor>();
        monitor = fake.get();
        FlashModel::Services services;
        // The protected disks are exactly systemNames, whatever paths are passed in.
        services.systemDisks = [this](const std::vector<std::filesystem::path>&) {
            return ProtectedDisks{systemNames, std::nullopt};
        };
        services.latestRelease = [this](std::stop_token stop) -> OSImageRelease {
            ++releaseRequests;
            if (feed)
                return feed(stop);
            // Without a feed, each request takes 50 ms. If feedRelease is empty, it throws the
            // same release error a feed outage would give.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!feedRelease)
                throw FlashError::release("the feed is down");
            return *feedRelease;
        };
        // The device name is ignored: the temporary file is opened with the caller's flags plus
        // O_CLOEXEC. Setting refuseOpen makes it behave like a cancelled administrator prompt.
        services.openDevice = [this](const std::string&, int flags) {
            ++opens;
            if (refuseOpen)
                throw FlashError::authorization("the administrator prompt was cancelled");
            int fd = ::open(cardFile.c_str(), flags | O_CLOEXEC);
            if (fd < 0)
                throw FlashError::authorization("cannot open");
            return fd;
        };
        services.isSameDevice = [this](int, const std::string&) { return sameDevice; };
        services.imageCache = fixture.folder / "cache";
        services.snapshotFolder = fixture.folder / "snapshots";
        CardIO io = faults.io();
        // Reads and syncs go straight to the faults' IO, while each write first sleeps for
        // writeDelay.
        services.cardIO = {io.read,
                           [this, write = io.write](int fd, const void* buffer, std::size_t count,
                                                    std::uint64_t offset) {
                               std::this_thread::sleep_for(writeDelay);
                               return write(fd, buffer, count, offset);
                           },
                           io.sync};
        model = std::make_unique<FlashModel>(*app, std::move(fake), services);
        model->setInstallStagedUpdate([this] {
            ++installs;
            // Checks the state at the moment of the call: not writing, no blocked mounts, no
            // writer left.
            installsAfterEnd = installsAfterEnd && !model->isWriting() &&
                               monitor->blocked().empty() && !model->writer();
        });
    }

    // A usable card, selected, with a local image prepared for it.
    PreparedImage ready(std::size_t imageBytes = 3 << 20) {
        monitor->appear(card("sdx", 32 * gigabytes));
        model->start();
        // The result of waitFor is ignored here, so a card that is never selected shows up in the
        // caller's later checks.
        waitFor([&] { return model->selection() == std::optional<std::string>("sdx"); });
        PreparedImage image = writeImage(fixture.folder / "os.img", noiseBytes(imageBytes, 7));
        model->setSource(FlashModel::Source::localFile(image.url));
        model->setPrepared(image);
        return image;
    }

    bool runWrite(bool keepData = false) {
        // The spy is attached before the write starts, so even a sequence that ends quickly is
        // counted. The method returns true only once exactly one sequenceEnded has been seen.
        QSignalSpy ended(model.get(), &FlashModel::sequenceEnded);
        model->writeConfirmed(monitor->describeDisk("sdx")->identity(), keepData);
        return waitFor([&] { return ended.count() == 1; });
    }

    QString errorText(const FlashError& error) const {
        return app->errorText(std::make_exception_ptr(error));
    }

    QString logText() {
        app->log().flush();
        return app->log().text();
    }

    // No descriptor of this process still refers to the card file.
    bool cardClosed() const {
        // Walks /proc/self/fd, which only Linux provides. A link that cannot be read yields an
        // empty path and does not match.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error) == cardFile)
                return false;
        }
        return true;
    }

    std::string cardBytes(std::size_t count) const {
        std::ifstream in(cardFile, std::ios::binary);
        std::string bytes(count, '\0');
        in.read(bytes.data(), std::streamsize(count));
        return bytes;
    }
};

} // namespace morvex::test
