/*
 * Tests disk monitoring at two levels. Pure parts run anywhere: the listing order, the in-use
 * error text, and the fake monitor that other tests rely on. The fixture drives a started
 * SystemDiskMonitor against real loop devices and needs root. It records each reported list and
 * each vanished name, and pumps events by polling the monitor's descriptor and calling
 * processPendingEvents. Through that it checks a loop device's reporting and identity, unmount,
 * mount blocking and eject of a mounted card, errors for unknown names, and the refusal of disks
 * holding mounted file systems or the system disk.
 */
#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Flash/SystemDiskMonitor.h"
#include "MorvexCore/Flash/SystemDisks.h"
#include "tests/core/Disks/DiskFixtures.h"
#include "tests/support/FakeDiskMonitor.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

namespace fs = std::filesystem;

namespace morvex {
namespace {

using test::TemporaryFolder;
// 1 << 20 fits in int and widens to 1,048,576.
constexpr std::uint64_t MiB = 1 << 20;

// Ascending by size, with ties broken by bytewise name: mmcblk10 precedes mmcblk9 because '1'
// sorts before '9'.
TEST(DiskMonitorOrderTest, SizeThenNameInByteOrder) {
    std::vector<DiskInfo> disks(4);
    disks[0].bsdName = "sdc", disks[0].size = 32;
    disks[1].bsdName = "mmcblk9", disks[1].size = 16;
    disks[2].bsdName = "mmcblk10", disks[2].size = 16;
    disks[3].bsdName = "sda", disks[3].size = 8;
    sortInMonitorOrder(disks);
    std::vector<std::string> names;
    for (const DiskInfo& disk : disks)
        names.push_back(disk.bsdName);
    EXPECT_EQ(names, (std::vector<std::string>{"sda", "mmcblk10", "mmcblk9", "sdc"}));
}

// The refusal text is placed in the payload between parentheses.
TEST(DiskMonitorOrderTest, RefusedUnmountNamesTheReason) {
    EXPECT_EQ(cardInUse("Device or resource busy").payload(),
              "The card is in use (Device or resource busy); close any window or app using it");
}

// The stand-in the flash model's tests use keeps the monitor's promises.
TEST(FakeDiskMonitorTest, KeepsTheMonitorsOrderAndErrors) {
    test::FakeDiskMonitor fake;
    std::vector<std::string> events;
    fake.setOnChange([&](const std::vector<DiskInfo>& list) {
        std::string names = "list";
        for (const DiskInfo& disk : list)
            names += " " + disk.bsdName;
        events.push_back(names);
    });
    fake.setOnDisappear([&](const std::string& name) { events.push_back("gone " + name); });
    DiskInfo a, b;
    a.bsdName = "sdc", a.size = 16;
    b.bsdName = "sdb", b.size = 32;
    // A disk added before start is reported by the first start.
    fake.appear(b);
    fake.start();
    // The fake reports the list again on a second start and counts both starts.
    fake.start();
    // Each change reports the whole list, smallest first: sdc at 16 before sdb at 32.
    fake.appear(a);
    // A vanished disk is reported by name first, then the shorter list follows.
    fake.vanish(b.bsdName);
    EXPECT_EQ(events, (std::vector<std::string>{"list sdb", "list sdb", "list sdc sdb", "gone sdb",
                                                "list sdc"}));
    EXPECT_EQ(fake.starts(), 2);
    // sdb is gone, so unmounting it fails.
    EXPECT_THROW(fake.unmount("sdb"), FlashError);
    // failNext arms a failure for the next eject only; the eject after it succeeds.
    fake.failNext("eject", cardInUse("busy"));
    EXPECT_THROW(fake.eject("sdc"), FlashError);
    EXPECT_NO_THROW(fake.eject("sdc"));
}

// Reads a sysfs file through cat and drops its trailing newlines.
std::string sysfsText(const std::string& path) {
    std::string text = test::runCommand("cat " + test::shellQuote(path)).output;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A started monitor that records what it reports, driven the way the user
// interface drives it: wait for its descriptor, then let it take the events in.
class DiskMonitorTest : public ::testing::Test {
protected:
    // The skip comes first, so no monitor is started without root. The callbacks are set before
    // start so its first list is kept.
    void SetUp() override {
        MORVEX_SKIP_UNLESS_ROOT();
        monitor.setOnChange([this](const std::vector<DiskInfo>& list) { lists.push_back(list); });
        monitor.setOnDisappear([this](const std::string& name) { disappeared.push_back(name); });
        monitor.start();
    }

    // Processes events until the condition holds or ten seconds passed.
    bool waitUntil(const std::function<bool()>& condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // poll waits at most 100 ms, so the deadline is rechecked even when no event arrives;
            // pending events are processed after each wake.
            pollfd ready{monitor.descriptor(), POLLIN, 0};
            ::poll(&ready, 1, 100);
            monitor.processPendingEvents();
        }
        return true;
    }

    // Looks only at the most recent list; before any list arrives, nothing counts as listed.
    std::optional<DiskInfo> listed(const std::string& name) const {
        if (lists.empty())
            return std::nullopt;
        for (const DiskInfo& disk : lists.back())
            if (disk.bsdName == name)
                return disk;
        return std::nullopt;
    }

    // A file of the given size, made by truncate, for a loop device to use.
    fs::path backingFile(const std::string& name, std::uint64_t size) {
        fs::path file = folder / name;
        test::runChecked("truncate -s " + std::to_string(size) + " " +
                         test::shellQuote(file.string()));
        return file;
    }

    TemporaryFolder folder;
    SystemDiskMonitor monitor;
    // Every list the monitor reported, oldest first.
    std::vector<std::vector<DiskInfo>> lists;
    std::vector<std::string> disappeared;
};

TEST_F(DiskMonitorTest, ReportsALoopDeviceWithItsSizeAndIdentityUntilItIsDetached) {
    fs::path first = backingFile("first.img", 64 * MiB);
    std::string name;
    DiskIdentity before;
    {
        test::LoopDevice loop(first);
        MORVEX_SKIP_UNLESS_ATTACHED(loop);
        name = test::loopName(loop);
        // Waits for the 64 MiB size, not just the name, before reading the description.
        ASSERT_TRUE(waitUntil([&] { return listed(name) && listed(name)->size == 64 * MiB; }));
        DiskInfo disk = *listed(name);
        EXPECT_EQ(disk.mediaName, first.string());
        // appearanceTime must equal the kernel's diskseq for the device.
        EXPECT_EQ(disk.appearanceTime, std::stod(sysfsText("/sys/block/" + name + "/diskseq")));
        EXPECT_TRUE(disk.isVirtual);
        EXPECT_TRUE(disk.isWritable);
        EXPECT_EQ(monitor.describeDisk(name), disk);
        before = disk.identity();
        // Started once: a second start reports nothing again.
        std::size_t reported = lists.size();
        // A second start reports nothing, so the count of lists stays the same.
        monitor.start();
        EXPECT_EQ(lists.size(), reported);
    }
    // Once the loop device's scope ends, the name must leave the list and be reported as
    // disappeared.
    ASSERT_TRUE(waitUntil([&] { return !listed(name); }));
    EXPECT_NE(std::find(disappeared.begin(), disappeared.end(), name), disappeared.end());
    EXPECT_FALSE(monitor.describeDisk(name));

    // Another medium under the same name is another card.
    fs::path second = backingFile("second.img", 96 * MiB);
    // Reattaches the same name to a 96 MiB file, and skips if another user took the name in
    // between.
    if (test::runCommand("losetup /dev/" + name + " " + test::shellQuote(second.string())).status !=
        0)
        GTEST_SKIP() << "/dev/" << name << " was taken meanwhile";
    ASSERT_TRUE(waitUntil([&] { return listed(name) && listed(name)->size == 96 * MiB; }));
    DiskIdentity after = listed(name)->identity();
    // Detached at once, since the identity was already copied.
    test::runCommand("losetup -d /dev/" + name);
    EXPECT_NE(after, before);
    // The new medium has a new diskseq and another backing file, so its identity differs.
    EXPECT_NE(after.appearanceTime, before.appearanceTime);
    EXPECT_EQ(after.mediaName, second.string());
}

TEST_F(DiskMonitorTest, UnmountsBlocksMountsAndEjects) {
    fs::path image = test::partitionedImage(folder / "card.img");
    test::LoopDevice loop(image, true);
    MORVEX_SKIP_UNLESS_ATTACHED(loop);
    std::string name = test::loopName(loop);
    // Waits for the first partition's node, then puts a file system on it.
    std::string boot = test::firstPartition(loop);
    test::makeMountableFileSystem(boot);
    fs::path point = folder / "mnt";
    // True once the card's first volume is listed at the test mount point.
    auto mountedAt = [&](const std::string& disk) {
        std::optional<DiskInfo> listedDisk = listed(disk);
        return listedDisk && !listedDisk->volumes.empty() &&
               listedDisk->volumes.front().mountPoint == point.string();
    };

    {
        test::Mount mounted(boot, point);
        ASSERT_TRUE(mounted);
        ASSERT_TRUE(waitUntil([&] { return mountedAt(name); }));
        // The image's two partitions give two volumes.
        EXPECT_EQ(listed(name)->volumes.size(), 2u);
        // describeDisk refuses the partition's own name.
        EXPECT_FALSE(monitor.describeDisk(fs::path(boot).filename()));

        // Busy: a file open on the card keeps it mounted.
        test::writeFile(point / "file", "x");
        // An open file keeps the mount busy, so the unmount must fail with the kernel's busy text.
        int busy = ::open((point / "file").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(busy, 0);
        try {
            monitor.unmount(name);
            ADD_FAILURE() << "the unmount went through";
        } catch (const FlashError& error) {
            EXPECT_EQ(error, cardInUse("Device or resource busy"));
        }
        ::close(busy);

        // With the file closed, the unmount goes through; findmnt exits non-zero when nothing is
        // mounted at the point.
        monitor.unmount(name);
        EXPECT_TRUE(test::runCommand("findmnt " + test::shellQuote(point.string())).status != 0);
        EXPECT_TRUE(waitUntil([&] { return listed(name) && !mountedAt(name); }));
    }

    // While blocked, a mount of the card is undone at once; others stay.
    monitor.setMountsBlocked(true, name);
    {
        test::Mount mounted(boot, point);
        ASSERT_TRUE(mounted);
        EXPECT_TRUE(waitUntil([&] {
            return test::runCommand("findmnt " + test::shellQuote(point.string())).status != 0;
        }));
    }
    // Once unblocked, the mount stays until eject removes it.
    monitor.setMountsBlocked(false, name);
    {
        test::Mount mounted(boot, point);
        ASSERT_TRUE(mounted);
        ASSERT_TRUE(waitUntil([&] { return mountedAt(name); }));
        monitor.eject(name);
        EXPECT_TRUE(test::runCommand("findmnt " + test::shellQuote(point.string())).status != 0);
    }
}

TEST_F(DiskMonitorTest, NamesWithoutADiskChangeNothingAndFailAsChanged) {
    // Unknown names, a relative path and the empty string.
    for (const std::string name : {"loop999", "sdzz", "../sda", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(monitor.describeDisk(name));
        // Both operations are called through DiskMonitor member pointers and must fail with
        // cardChanged.
        for (auto operation : {&DiskMonitor::unmount, &DiskMonitor::eject}) {
            try {
                (monitor.*operation)(name);
                ADD_FAILURE() << "no error";
            } catch (const FlashError& error) {
                EXPECT_EQ(error.kind(), FlashError::Kind::cardChanged);
            }
        }
    }
}

// Whatever disks this machine has, none that holds a mounted file system is
// offered: the system disk is protected, the rest are refused for their kind.
TEST_F(DiskMonitorTest, NoDiskThatHoldsAMountedFileSystemIsUsable) {
    std::vector<DiskInfo> disks = monitor.disks();
    // Discovery must succeed, or the check below would refuse every disk for that reason alone.
    ProtectedDisks protectedDisks = systemDiskNames({});
    ASSERT_FALSE(protectedDisks.failure) << *protectedDisks.failure;
    bool sawMounted = false;
    for (const DiskInfo& disk : disks) {
        SCOPED_TRACE(disk.bsdName);
        test::CommandResult mounts =
            test::runCommand("lsblk -nro MOUNTPOINTS " + test::shellQuote(disk.rawDevicePath()));
        // lsblk prints each mount point, so any '/' means some file system of the disk is mounted.
        bool mounted = mounts.output.find('/') != std::string::npos;
        sawMounted = sawMounted || mounted;
        if (mounted) {
            // Only that some reason is present is checked, whatever it says.
            EXPECT_TRUE(disk.usabilityReason(protectedDisks, false));
        }
    }
    // The disk under "/" is among them.
    EXPECT_TRUE(sawMounted);
}

TEST_F(DiskMonitorTest, TheSystemDiskIsRefusedAsSuch) {
    // Every protected whole disk the monitor can describe is refused as the system disk, even with
    // images allowed. Partitions and names it cannot describe are skipped, but at least one disk
    // must be checked.
    ProtectedDisks protectedDisks = systemDiskNames({});
    ASSERT_FALSE(protectedDisks.names.empty());
    bool described = false;
    for (const std::string& name : protectedDisks.names) {
        std::optional<DiskInfo> disk = monitor.describeDisk(name);
        if (!disk || !isWholeDiskName(name))
            continue;
        described = true;
        EXPECT_EQ(disk->usabilityReason(protectedDisks, true),
                  "the system disk or the disk Morvex runs from");
    }
    EXPECT_TRUE(described);
}

} // namespace
} // namespace morvex
