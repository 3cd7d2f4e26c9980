/*
 * Checks DiskInfo's logic from fixed values, without touching real devices. usabilityReason is
 * driven by a table of single changes to one usable card, so each row shows which step refuses
 * first and that the steps run in a fixed order. buildDiskInfo is fed recorded sysfs attributes,
 * udev properties, partition facts and a mount table. Its result is compared field by field, then
 * judged with the NVMe disk protected. The remaining tests pin displayName, volumeNames, isLarge,
 * equality against identity, what buildDiskInfo refuses, and the order of volumes.
 */
#include "MorvexCore/Flash/DiskInfo.h"

#include <gtest/gtest.h>

namespace morvex {
namespace {

// A disk every step of the usability rule lets through.
DiskInfo usableCard() {
    // Every table row starts from this card and changes only what its lambda sets, so a non-null
    // reason names the step that change trips.
    DiskInfo disk;
    disk.bsdName = "sdb";
    // 32,000,000,000 bytes is above the 512 MiB floor the last rows test and below the
    // 256,000,000,000-byte point where isLarge turns true.
    disk.size = 32'000'000'000;
    disk.isRemovable = true;
    disk.isEjectable = true;
    disk.isInternal = false;
    disk.isWritable = true;
    return disk;
}

TEST(DiskInfoTest, UsabilityRuleGivesTheFirstFailingStep) {
    struct Case {
        const char* what;
        void (*change)(DiskInfo&);
        bool allowDiskImages;
        // nullopt means the disk is usable; otherwise this is the exact text usabilityReason must
        // return.
        std::optional<std::string> reason;
    };
    // The whole-disk rows accept sd with one or more letters, and mmcblk and nvme names with
    // numbers. They refuse partitions, an eMMC boot area, dm, md, zram, a bare sd and a /dev path.
    const Case cases[] = {
        {"a plain card", [](DiskInfo&) {}, false, std::nullopt},
        {"a partition", [](DiskInfo& d) { d.bsdName = "sdb1"; }, false, "not a whole disk"},
        {"an MMC partition", [](DiskInfo& d) { d.bsdName = "mmcblk0p1"; }, false,
         "not a whole disk"},
        {"an eMMC boot area", [](DiskInfo& d) { d.bsdName = "mmcblk0boot0"; }, false,
         "not a whole disk"},
        {"device-mapper", [](DiskInfo& d) { d.bsdName = "dm-0"; }, false, "not a whole disk"},
        {"md", [](DiskInfo& d) { d.bsdName = "md0"; }, false, "not a whole disk"},
        {"zram", [](DiskInfo& d) { d.bsdName = "zram0"; }, false, "not a whole disk"},
        {"no letters after sd", [](DiskInfo& d) { d.bsdName = "sd"; }, false, "not a whole disk"},
        {"a path", [](DiskInfo& d) { d.bsdName = "/dev/sdb"; }, false, "not a whole disk"},
        {"sdaa", [](DiskInfo& d) { d.bsdName = "sdaa"; }, false, std::nullopt},
        {"mmcblk12", [](DiskInfo& d) { d.bsdName = "mmcblk12"; }, false, std::nullopt},
        {"nvme1n2", [](DiskInfo& d) { d.bsdName = "nvme1n2"; }, false, std::nullopt},
        {"protected and internal",
         [](DiskInfo& d) {
             // sda is the one protected name the loop passes. The disk is also internal and not
             // removable, yet the protected reason wins, so protection is judged before the
             // internal and removable steps.
             d.bsdName = "sda";
             d.isInternal = true;
             d.isRemovable = false;
         },
         false, "the system disk or the disk Morvex runs from"},
        {"synthesized", [](DiskInfo& d) { d.isSynthesized = true; }, false, "an APFS container"},
        {"a disk image", [](DiskInfo& d) { d.isVirtual = true; }, false, "a disk image"},
        {"an allowed disk image", [](DiskInfo& d) { d.isVirtual = true; }, true, std::nullopt},
        {"an allowed disk image judged further",
         [](DiskInfo& d) {
             // Allowing disk images only lets a virtual disk past that step; write protection is
             // still judged after it.
             d.isVirtual = true;
             d.isWritable = false;
         },
         true, "write-protected"},
        {"a built-in card slot",
         [](DiskInfo& d) {
             // Being internal does not refuse a disk on its own: this card stays removable and
             // passes even though it is not ejectable.
             d.isInternal = true;
             d.isEjectable = false;
         },
         false, std::nullopt},
        {"internal, ejectable, not removable",
         [](DiskInfo& d) {
             // Internal and not removable is refused as internal even though the disk is
             // ejectable.
             d.isInternal = true;
             d.isRemovable = false;
         },
         false, "an internal disk"},
        {"external, ejectable, not removable", [](DiskInfo& d) { d.isRemovable = false; }, false,
         std::nullopt},
        {"external, neither removable nor ejectable",
         [](DiskInfo& d) {
             // An external disk passes when it is removable or ejectable, and is refused only when
             // it is neither.
             d.isRemovable = false;
             d.isEjectable = false;
         },
         false, "not removable"},
        {"write-protected", [](DiskInfo& d) { d.isWritable = false; }, false, "write-protected"},
        {"512 MiB", [](DiskInfo& d) { d.size = 536'870'912; }, false, std::nullopt},
        {"one byte short of 512 MiB", [](DiskInfo& d) { d.size = 536'870'911; }, false,
         "smaller than the image"},
    };
    // The size floor is inclusive: 536,870,912 bytes (512 × 1,048,576) passes and one byte less is
    // refused, as the last two rows expect.
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the row's text to any failure inside this iteration.
        SCOPED_TRACE(c.what);
        DiskInfo disk = usableCard();
        c.change(disk);
        // Only sda is protected and discovery did not fail; the second argument says whether disk
        // images are allowed.
        EXPECT_EQ(disk.usabilityReason({{"sda"}, std::nullopt}, c.allowDiskImages), c.reason);
    }
}

// When system-disk discovery failed, every whole disk is refused, even with images allowed, since
// none can be told apart from the system disk.
TEST(DiskInfoTest, FailedSystemDiskDiscoveryRefusesEveryWholeDisk) {
    ProtectedDisks unknown{{}, "the mount table cannot be read"};
    DiskInfo card = usableCard();
    EXPECT_EQ(card.usabilityReason(unknown, true),
              "the system disk cannot be told apart from the others");
    // A partition still gets the whole-disk reason, so the whole-disk check comes before the
    // discovery check.
    card.bsdName = "sdb1";
    EXPECT_EQ(card.usabilityReason(unknown, true), "not a whole disk");
}

// The table's rule: vendor and model are trimmed of spaces and tabs and joined, with blank ones
// dropped ("   " and " Ultra " give "Ultra"). A mediaName is ignored when they give text and used
// as is, even empty, when both are absent. With no text anywhere, the bsdName sdb is used.
TEST(DiskInfoTest, DisplayName) {
    using Text = std::optional<std::string>;
    struct Case {
        Text vendor, model, mediaName;
        std::string expected;
    };
    const Case cases[] = {
        {"   ", " Ultra ", std::nullopt, "Ultra"},
        {"SanDisk", "Ultra", "Media", "SanDisk Ultra"},
        {"\tSanDisk ", std::nullopt, std::nullopt, "SanDisk"},
        {std::nullopt, std::nullopt, "", ""},
        {std::nullopt, std::nullopt, "SC32G", "SC32G"},
        {"", " ", std::nullopt, "sdb"},
        {std::nullopt, std::nullopt, std::nullopt, "sdb"},
        // Line ends are not whitespace here.
        {"Kingston\n", std::nullopt, std::nullopt, "Kingston\n"},
    };
    for (const Case& c : cases) {
        DiskInfo disk = usableCard();
        disk.vendor = c.vendor;
        disk.model = c.model;
        disk.mediaName = c.mediaName;
        EXPECT_EQ(disk.displayName(), c.expected);
    }
}

// Only labels that are present and non-empty are kept, in volume order.
TEST(DiskInfoTest, VolumeNamesSkipAbsentAndEmptyNames) {
    DiskInfo disk = usableCard();
    // Each volume is its name, label, file-system type and mount point.
    disk.volumes = {{"sdb1", "MORVEXBOOT", "vfat", std::nullopt},
                    {"sdb2", std::nullopt, std::nullopt, std::nullopt},
                    {"sdb3", "", "ext4", std::nullopt}};
    EXPECT_EQ(disk.volumeNames(), std::vector<std::string>{"MORVEXBOOT"});
}

// The limit is decimal: exactly 256,000,000,000 bytes is not large, one byte more is.
TEST(DiskInfoTest, LargeAboveDecimal256Gigabytes) {
    DiskInfo disk = usableCard();
    disk.size = 256'000'000'000;
    EXPECT_FALSE(disk.isLarge());
    disk.size = 256'000'000'001;
    EXPECT_TRUE(disk.isLarge());
}

// Equality compares every field, down to a volume's mount point. identity leaves volumes out but
// includes appearanceTime, so it tells a new medium under the same name from the old one.
TEST(DiskInfoTest, EqualityAndIdentity) {
    DiskInfo a = usableCard();
    a.volumes = {{"sdb1", "MORVEXBOOT", "vfat", "/media/u/MORVEXBOOT"}};
    DiskInfo b = a;
    EXPECT_EQ(a, b);
    b.volumes[0].mountPoint.reset();
    EXPECT_NE(a, b);
    // A change of volumes leaves the identity alone; a new medium does not.
    EXPECT_EQ(a.identity(), b.identity());
    b.appearanceTime = 7;
    EXPECT_NE(a.identity(), b.identity());
    // The default card's identity: name sdb, appearance time 0, size 32,000,000,000 and no media
    // name.
    EXPECT_EQ(a.identity(), (DiskIdentity{"sdb", 0, 32'000'000'000, std::nullopt}));
    // The raw path is /dev/ followed by the bsdName.
    EXPECT_EQ(a.rawDevicePath(), "/dev/sdb");
}

// Recorded from real machines: what sysfs and udev say about each kind of disk.
BlockDeviceFacts usbReader() {
    // The size attribute counts 512-byte sectors: 62,333,952 × 512 = 31,914,983,424 bytes, the
    // size the USB case expects.
    return {"sdb",
            "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb",
            {{"dev", "8:16"},
             {"size", "62333952"},
             {"removable", "1"},
             {"ro", "0"},
             {"diskseq", "12"},
             {"queue/logical_block_size", "512"},
             {"device/vendor", "Generic-"},
             {"device/model", "SD/MMC          "}},
            {{"DEVTYPE", "disk"},
             {"ID_BUS", "usb"},
             {"ID_VENDOR", "Generic-"},
             {"ID_VENDOR_ENC", "Generic-"},
             {"ID_MODEL", "SD_MMC"},
             {"ID_MODEL_ENC", "SD\\x2fMMC\\x20\\x20\\x20\\x20\\x20\\x20\\x20\\x20\\x20\\x20"},
             {"ID_DRIVE_MEDIA_FLASH_SD", "1"},
             {"DISKSEQ", "12"}},
            {}};
}

// Minimal partition facts: a dev number and partition=1, with no sysfs path. Label and type are
// added only when given, so an empty argument leaves the key absent.
BlockDeviceFacts partition(std::string name, std::string dev, std::string label, std::string type) {
    BlockDeviceFacts facts{
        std::move(name), "", {{"dev", std::move(dev)}, {"partition", "1"}}, {}, {}};
    // The label goes under the encoded key; the USB case expects its \xNN escapes to come back as
    // raw bytes in the volume label.
    if (!label.empty())
        facts.properties["ID_FS_LABEL_ENC"] = label;
    if (!type.empty())
        facts.properties["ID_FS_TYPE"] = type;
    return facts;
}

// Each recorded disk is built with its partitions and the shared mount table, compared field by
// field, then judged with nvme0n1 protected and images refused.
TEST(DiskInfoTest, BuildsFromRecordedDeviceKinds) {
    // Entries give device numbers, mount point, type, source and options. For example, 8:17
    // matches the dev attribute of sdb1, so that volume gets its mount point.
    const std::vector<MountEntry> mounts = {
        {259, 2, "/", "ext4", "/dev/nvme0n1p2", "rw"},
        {259, 1, "/boot/efi", "vfat", "/dev/nvme0n1p1", "rw"},
        {8, 17, "/media/user/MORVEXBOOT", "vfat", "/dev/sdb1", "rw"},
        {179, 1, "/media/user/NO NAME", "vfat", "/dev/mmcblk0p1", "rw"},
    };

    struct Case {
        const char* what;
        BlockDeviceFacts disk;
        std::vector<BlockDeviceFacts> partitions;
        DiskInfo expected;
        std::optional<std::string> reason; // with the NVMe disk protected
    };
    std::vector<Case> cases;

    {
        DiskInfo d;
        d.bsdName = "sdb";
        d.vendor = "Generic-";
        d.model = "SD/MMC          ";
        // The size attribute times 512, since sysfs counts 512-byte sectors.
        d.size = 62333952ull * 512;
        // Expected from removable=1 and ro=0; ID_BUS usb gives the USB protocol.
        d.isRemovable = d.isEjectable = d.isWritable = true;
        d.isInternal = false;
        d.protocolName = "USB";
        // appearanceTime comes from diskseq, 12 here.
        d.appearanceTime = 12;
        // Partitions are passed in as sdb3, sdb1, sdb2 but come out in numeric order. sdb2 has no
        // udev properties, so its label and type stay unset.
        d.volumes = {{"sdb1", "MORVEXBOOT", "vfat", "/media/user/MORVEXBOOT"},
                     {"sdb2", std::nullopt, std::nullopt, std::nullopt},
                     {"sdb3",
                      "MORVEX\xe2\x80\xa2"
                      "DATA",
                      "ext4", std::nullopt}};
        cases.push_back(
            {"USB card reader",
             usbReader(),
             {partition("sdb3", "8:19", "MORVEX\\xe2\\x80\\xa2DATA", "ext4"),
              partition("sdb1", "8:17", "MORVEXBOOT", "vfat"), partition("sdb2", "8:18", "", "")},
             d,
             std::nullopt});
    }
    {
        // Without udevd only sysfs speaks: an SD card in a built-in slot.
        BlockDeviceFacts slot{
            "mmcblk0",
            "/devices/pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0",
            {{"dev", "179:0"},
             {"size", "62521344"},
             {"removable", "0"},
             {"ro", "0"},
             {"diskseq", "3"},
             {"device/type", "SD"},
             {"device/name", "SC32G"}},
            {{"DEVTYPE", "disk"}},
            {}};
        // The slot reports removable=0, yet the SD card in an mmc host is expected removable,
        // ejectable and internal. Its media name comes from device/name, and it has no vendor or
        // model.
        DiskInfo d;
        d.bsdName = "mmcblk0";
        d.mediaName = "SC32G";
        d.size = 62521344ull * 512;
        d.isRemovable = d.isEjectable = d.isWritable = true;
        d.isInternal = true;
        d.protocolName = "Secure Digital";
        d.appearanceTime = 3;
        // mmcblk0p1 has no ID_FS_TYPE, so its vfat type can only come from the mount table entry
        // for 179:1.
        d.volumes = {{"mmcblk0p1", std::nullopt, "vfat", "/media/user/NO NAME"},
                     {"mmcblk0p2", std::nullopt, std::nullopt, std::nullopt}};
        cases.push_back(
            {"built-in SD slot",
             slot,
             {partition("mmcblk0p2", "179:2", "", ""), partition("mmcblk0p1", "179:1", "", "")},
             d,
             std::nullopt});
        // The soldered-on eMMC beside it is internal and stays.
        BlockDeviceFacts emmc = slot;
        // Same host, size and diskseq as the slot, but device/type MMC: not removable or
        // ejectable, protocol MMC, and refused as internal.
        emmc.name = "mmcblk1";
        emmc.attributes["dev"] = "179:8";
        emmc.attributes["device/type"] = "MMC";
        emmc.attributes["device/name"] = "DG4016";
        DiskInfo e = d;
        e.bsdName = "mmcblk1";
        e.mediaName = "DG4016";
        e.isRemovable = e.isEjectable = false;
        e.protocolName = "MMC";
        // No partitions are passed for the eMMC, so it has no volumes.
        e.volumes.clear();
        cases.push_back({"eMMC", emmc, {}, e, "an internal disk"});
    }
    {
        BlockDeviceFacts nvme{"nvme0n1",
                              "/devices/pci0000:00/0000:00:06.0/0000:01:00.0/nvme/nvme0/nvme0n1",
                              {{"dev", "259:0"},
                               {"size", "1953525168"},
                               {"removable", "0"},
                               {"ro", "0"},
                               {"diskseq", "1"},
                               {"queue/logical_block_size", "512"},
                               {"device/model", "Samsung SSD 980 PRO 1TB"}},
                              {{"DEVTYPE", "disk"},
                               {"ID_BUS", "nvme"},
                               {"ID_MODEL", "Samsung SSD 980 PRO 1TB"},
                               {"ID_SERIAL", "Samsung_SSD_980_PRO_1TB_S5GXNX0T000000"}},
                              {}};
        // Neither removable nor ejectable, with a model but no vendor. The mount table gives both
        // partitions their types and mount points.
        DiskInfo d;
        d.bsdName = "nvme0n1";
        d.model = "Samsung SSD 980 PRO 1TB";
        d.size = 1953525168ull * 512;
        d.isWritable = true;
        d.protocolName = "NVMe";
        d.appearanceTime = 1;
        d.volumes = {{"nvme0n1p1", std::nullopt, "vfat", "/boot/efi"},
                     {"nvme0n1p2", std::nullopt, "ext4", "/"}};
        cases.push_back(
            {"NVMe system disk",
             nvme,
             {partition("nvme0n1p1", "259:1", "", ""), partition("nvme0n1p2", "259:2", "", "")},
             d,
             "the system disk or the disk Morvex runs from"});
    }
    {
        BlockDeviceFacts loop{"loop0",
                              "/devices/virtual/block/loop0",
                              {{"dev", "7:0"},
                               {"size", "2097152"},
                               {"removable", "0"},
                               {"ro", "0"},
                               {"diskseq", "19"},
                               {"queue/logical_block_size", "512"},
                               {"loop/backing_file", "/tmp/card.img"}},
                              {{"DEVTYPE", "disk"}},
                              {}};
        // A loop device takes its backing file as media name and is virtual and ejectable but not
        // removable. It is refused as a disk image because images are not allowed here.
        DiskInfo d;
        d.bsdName = "loop0";
        d.mediaName = "/tmp/card.img";
        d.size = 2097152ull * 512;
        d.isEjectable = d.isWritable = true;
        d.isInternal = false;
        d.protocolName = "Virtual Interface";
        d.isVirtual = true;
        d.appearanceTime = 19;
        cases.push_back({"loop device", loop, {}, d, "a disk image"});
        // A file system written straight onto the device is its one volume.
        loop.properties["ID_FS_TYPE"] = "vfat";
        d.volumes = {{"loop0", std::nullopt, "vfat", std::nullopt}};
        cases.push_back({"loop device without partitions", loop, {}, d, "a disk image"});
    }
    {
        BlockDeviceFacts mapper{
            "dm-0",
            "/devices/virtual/block/dm-0",
            {{"dev", "253:0"}, {"size", "409600"}, {"removable", "0"}, {"ro", "0"}},
            {{"DEVTYPE", "disk"}, {"DM_NAME", "vg-root"}},
            {"nvme0n1p3"}};
        // There is no diskseq attribute, so appearanceTime stays at its default. The device is
        // marked synthesized, yet dm-0 fails the whole-disk step first.
        DiskInfo d;
        d.bsdName = "dm-0";
        d.size = 409600ull * 512;
        d.isWritable = true;
        d.isSynthesized = true;
        cases.push_back({"device-mapper", mapper, {}, d, "not a whole disk"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<DiskInfo> built = buildDiskInfo(c.disk, c.partitions, mounts);
        // ASSERT stops the test at the first description buildDiskInfo refuses, before it is
        // dereferenced.
        ASSERT_TRUE(built);
        EXPECT_EQ(*built, c.expected);
        EXPECT_EQ(built->usabilityReason({{"nvme0n1"}, std::nullopt}, false), c.reason);
    }
    // The model's trailing spaces are trimmed in the display name.
    EXPECT_EQ(buildDiskInfo(usbReader(), {}, mounts)->displayName(), "Generic- SD/MMC");
}

// buildDiskInfo yields nothing for a size of 0 (no medium), a missing size, a partition, or a size
// whose byte count overflows.
TEST(DiskInfoTest, NoDescriptionForPartitionsOrDisksWithoutMedium) {
    BlockDeviceFacts facts = usbReader();
    facts.attributes["size"] = "0";
    EXPECT_FALSE(buildDiskInfo(facts, {}, {}));
    facts.attributes.erase("size");
    EXPECT_FALSE(buildDiskInfo(facts, {}, {}));
    EXPECT_FALSE(buildDiskInfo(partition("sdb1", "8:17", "", ""), {}, {}));
    facts = usbReader();
    // 36,028,797,018,963,968 sectors is 2^55, and × 512 gives 2^64 bytes, one past the largest
    // 64-bit value.
    facts.attributes["size"] = "36028797018963968"; // more bytes than 64 bits hold
    EXPECT_FALSE(buildDiskInfo(facts, {}, {}));
}

// Volumes are sorted by the number in the name, so sdb10 follows sdb2 rather than sorting bytewise
// before it.
TEST(DiskInfoTest, VolumesInNumericOrder) {
    std::vector<BlockDeviceFacts> partitions = {partition("sdb10", "8:26", "", ""),
                                                partition("sdb2", "8:18", "", ""),
                                                partition("sdb1", "8:17", "", "")};
    std::optional<DiskInfo> disk = buildDiskInfo(usbReader(), partitions, {});
    ASSERT_TRUE(disk);
    std::vector<std::string> names;
    for (const VolumeInfo& volume : disk->volumes)
        names.push_back(volume.bsdName);
    EXPECT_EQ(names, (std::vector<std::string>{"sdb1", "sdb2", "sdb10"}));
}

} // namespace
} // namespace morvex
