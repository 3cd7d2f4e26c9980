/*
 * Tests the code that names the whole disks holding the running system, the home folder, swaps and
 * extra paths, so they can be protected. FakeSysfs lays out block devices, partitions and slaves
 * links in a temporary folder; the fixture adds four disks, a device-mapper volume over sdc1 and
 * sdd, and a mountinfo-format table whose mount points are folders of the test. The cases cover
 * stacks, network shares, failing closed when / cannot be placed, loops in slaves links, mountinfo
 * parsing, and the real machine.
 */
#include "MorvexCore/Flash/SystemDisks.h"
#include "tests/support/Command.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace morvex {
namespace {

using test::TemporaryFolder;
using Names = std::set<std::string>;

// A sysfs tree laid out like the kernel's: device folders, the class/block and
// dev/block links to them, partitions inside their disk's folder and slaves
// links from a stacked device to the devices below it.
class FakeSysfs {
public:
    explicit FakeSysfs(fs::path root) : root_(std::move(root)) {
        fs::create_directories(root_ / "class" / "block");
        fs::create_directories(root_ / "dev" / "block");
    }

    void disk(const std::string& name, const std::string& numbers) {
        // Whole disks live under devices/virtual/block; partition() reaches them through their
        // class/block link.
        add(name, root_ / "devices" / "virtual" / "block" / name, numbers);
    }
    void partition(const std::string& disk, const std::string& name, const std::string& numbers) {
        // canonical resolves the class/block link to the disk's real folder, so the partition is
        // nested inside it as the kernel lays it out.
        fs::path folder = fs::canonical(root_ / "class" / "block" / disk) / name;
        add(name, folder, numbers);
        test::writeFile(folder / "partition", "1\n");
    }
    void slave(const std::string& stacked, const std::string& below) {
        fs::path folder = fs::canonical(root_ / "class" / "block" / stacked) / "slaves";
        fs::create_directories(folder);
        // The link targets the lower device's real folder, e.g. dm-0/slaves/sdc1 points into sdc's
        // folder, where sdc1 sits.
        fs::create_directory_symlink(fs::canonical(root_ / "class" / "block" / below),
                                     folder / below);
    }
    const fs::path& root() const { return root_; }

private:
    void add(const std::string& name, const fs::path& folder, const std::string& numbers) {
        fs::create_directories(folder);
        // dev holds "major:minor" such as "8:17", and dev/block/8:17 links back, so a mount's
        // device numbers lead to a device name.
        test::writeFile(folder / "dev", numbers + "\n");
        fs::create_directory_symlink(folder, root_ / "class" / "block" / name);
        fs::create_directory_symlink(folder, root_ / "dev" / "block" / numbers);
    }

    fs::path root_;
};

class SystemDisksTest : public ::testing::Test {
protected:
    SystemDisksTest() : sysfs(folder / "sys") {
        sysfs.disk("sda", "8:0");
        sysfs.partition("sda", "sda2", "8:2");
        sysfs.disk("sdb", "8:16");
        sysfs.partition("sdb", "sdb1", "8:17");
        sysfs.disk("sdc", "8:32");
        sysfs.partition("sdc", "sdc1", "8:33");
        sysfs.disk("sdd", "8:48");
        sysfs.disk("dm-0", "253:0"); // LVM over a partition and a whole disk
        sysfs.slave("dm-0", "sdc1");
        sysfs.slave("dm-0", "sdd");
        for (const char* place : {"home", "external/data", "share/x", "lvm/saves"})
            fs::create_directories(folder / place);
        // / is on sda2, external on sdb1, share on an NFS export whose 0:50 has no dev/block
        // entry, and lvm on dm-0.
        const std::string t = folder.path().string();
        table = "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                "40 22 8:17 / " +
                t +
                "/external rw - ext4 /dev/sdb1 rw\n"
                "41 22 0:50 / " +
                t +
                "/share rw - nfs4 server:/export rw\n"
                "42 22 253:0 / " +
                t + "/lvm rw - ext4 /dev/mapper/vg-data rw\n";
    }

    SystemDiskSources sources(const std::string& mounts) const {
        return {parseMountTable(mounts), SysfsBlocks(sysfs.root()), folder / "home", {}};
    }

    TemporaryFolder folder;
    FakeSysfs sysfs;
    std::string table;
};

TEST_F(SystemDisksTest, ProtectsTheDisksBehindEachPath) {
    struct Case {
        const char* what;
        std::vector<fs::path> paths;
        fs::path home;
        std::vector<fs::path> swaps;
        Names expected;
    };
    // sda appears in every case because / is on sda2. The LVM case keeps dm-0 itself plus the
    // disks below it: sdc1 climbs to sdc, and sdd is whole. The missing path still lies under the
    // / mount, and the NFS mount adds nothing.
    const Case cases[] = {
        {"nothing extra", {}, folder / "home", {}, {"sda"}},
        {"a path on an external disk",
         {folder / "external/data"},
         folder / "home",
         {},
         {"sda", "sdb"}},
        {"a network share", {folder / "share/x"}, folder / "home", {}, {"sda"}},
        {"an LVM volume over two disks",
         {folder / "lvm/saves"},
         folder / "home",
         {},
         {"sda", "dm-0", "sdc", "sdd"}},
        {"a path that does not exist", {folder / "missing/file"}, folder / "home", {}, {"sda"}},
        {"a home folder on an external disk", {}, folder / "external/data", {}, {"sda", "sdb"}},
        {"a swap file on an external disk",
         {},
         folder / "home",
         {folder / "external/data"},
         {"sda", "sdb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SystemDiskSources given = sources(table);
        given.home = c.home;
        given.swaps = c.swaps;
        ProtectedDisks result = systemDiskNames(c.paths, given);
        EXPECT_FALSE(result.failure);
        EXPECT_EQ(result.names, c.expected);
    }
}

TEST_F(SystemDisksTest, FailsClosedWhenTheSystemDiskCannotBeFound) {
    const std::string t = folder.path().string();
    struct Case {
        const char* what;
        std::optional<std::string> mounts;
        std::string failure;
    };
    // Each case passes a path on sdb, yet the result must be the failure, not sdb alone.
    const Case cases[] = {
        {"no mount table", std::nullopt, "the mount table cannot be read"},
        {"an empty mount table", "", "the mount table cannot be read"},
        {"/ on an overlay", "1 0 0:31 / / rw - overlay overlay rw\n",
         "the disk that holds / cannot be found"},
        {"/ on a device sysfs does not know", "1 0 8:99 / / rw - ext4 /dev/sdz9 rw\n",
         "the disk that holds / cannot be found"},
        {"no mount holds /", "1 0 8:17 / " + t + "/external rw - ext4 /dev/sdb1 rw\n",
         "the disk that holds / cannot be found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SystemDiskSources given = sources("");
        // nullopt stands for an unreadable table; an empty string parses to an empty table, and
        // both give the same message.
        given.mounts = c.mounts ? std::optional(parseMountTable(*c.mounts)) : std::nullopt;
        ProtectedDisks result = systemDiskNames({folder / "external/data"}, given);
        EXPECT_EQ(result.failure, c.failure);
    }
}

TEST_F(SystemDisksTest, StackClimbIsBoundedAndEndsOnLoops) {
    sysfs.disk("dm-1", "253:1");
    sysfs.disk("dm-2", "253:2");
    // dm-1 and dm-2 list each other as slaves; the climb must stop with each name once instead of
    // looping.
    sysfs.slave("dm-1", "dm-2");
    sysfs.slave("dm-2", "dm-1");
    SysfsBlocks blocks(sysfs.root());
    EXPECT_EQ(wholeDisksBelow("dm-1", blocks), (Names{"dm-1", "dm-2"}));
    EXPECT_EQ(wholeDisksBelow("sdb1", blocks), (Names{"sdb"}));
    EXPECT_EQ(wholeDisksBelow("nothing", blocks), Names{});
}

TEST(MountTableTest, ParsesEscapesAndSkipsBrokenLines) {
    // \040 and \134 are mountinfo's octal escapes for space and backslash. The garbage line and
    // the line with a non-numeric major are skipped.
    std::vector<MountEntry> table = parseMountTable(
        "36 35 98:0 /mnt1 /mnt/My\\040Card rw,noatime master:1 - vfat /dev/sdb1 rw\n"
        "garbage\n"
        "37 35 x:0 / /bad rw - ext4 /dev/sdc1 rw\n"
        "38 35 0:44 / /net rw - nfs4 server:/a\\134b rw\n");
    ASSERT_EQ(table.size(), 2u);
    // Options come from the per-mount field, rw,noatime, not from the super options after the
    // source.
    EXPECT_EQ(table[0], (MountEntry{98, 0, "/mnt/My Card", "vfat", "/dev/sdb1", "rw,noatime"}));
    EXPECT_EQ(table[1], (MountEntry{0, 44, "/net", "nfs4", "server:/a\\b", "rw"}));
    EXPECT_EQ(mountHolding(table, "/mnt/My Card/x"), &table[0]);
    // Matching is by whole path components: /mnt/My Cardboard only shares a text prefix with
    // /mnt/My Card, and no entry is /, so nothing holds it.
    EXPECT_EQ(mountHolding(table, "/mnt/My Cardboard"), nullptr);
}

// This machine: the disk behind "/" as util-linux sees it is protected.
TEST(SystemDisksMachineTest, TheSystemDiskOfThisMachineIsProtected) {
    test::CommandResult source = test::runCommand("findmnt -no SOURCE /");
    std::string device = source.output.substr(0, source.output.find('\n'));
    if (source.status != 0 || !device.starts_with("/dev/"))
        GTEST_SKIP() << "/ is not on a block device here (" << device << ")";
    // PKNAME is the parent disk of a partition and empty for a whole disk, in which case the
    // device's own file name is the disk.
    test::CommandResult parent = test::runCommand("lsblk -ndo PKNAME " + test::shellQuote(device));
    std::string disk = parent.output.substr(0, parent.output.find('\n'));
    if (disk.empty())
        disk = fs::path(device).filename().string();
    // With no sources given, the result must name the disk that findmnt and lsblk report.
    ProtectedDisks result = systemDiskNames({});
    EXPECT_FALSE(result.failure) << *result.failure;
    EXPECT_TRUE(result.names.contains(disk)) << disk;
}

} // namespace
} // namespace morvex
