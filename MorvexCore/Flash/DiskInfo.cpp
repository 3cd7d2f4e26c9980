/*
 * Turns the kernel's facts about a block device (sysfs attributes, udev properties, slave list)
 * and the mount table into a DiskInfo. It then judges from that DiskInfo whether the disk may take
 * an OS image. buildDiskInfo reads the bus first, because removability, internal status and the
 * protocol name all come from it. It then collects volumes from the whole disk and its partitions,
 * each matched to a mount point. usabilityReason runs its checks in a fixed order and reports the
 * first one that fails.
 */
#include "MorvexCore/Flash/DiskInfo.h"

#include "MorvexCore/System/Text.h"

#include <algorithm>
#include <charconv>
#include <regex>

namespace morvex {

DiskIdentity DiskInfo::identity() const {
    return {bsdName, appearanceTime, size, mediaName};
}

// Vendor and model are joined with one space, skipping parts that are absent or empty after
// trimming. For example, vendor " Kingston " and model "DataTraveler" give "Kingston
// DataTraveler". A blank vendor with no model falls back to mediaName, then to bsdName.
std::string DiskInfo::displayName() const {
    std::string joined;
    for (const std::optional<std::string>& part : {vendor, model}) {
        if (!part)
            continue;
        std::string trimmed = text::trimWhitespace(*part);
        if (trimmed.empty())
            continue;
        if (!joined.empty())
            joined += ' ';
        joined += trimmed;
    }
    if (!joined.empty())
        return joined;
    if (mediaName)
        return *mediaName;
    return bsdName;
}

std::vector<std::string> DiskInfo::volumeNames() const {
    std::vector<std::string> names;
    for (const VolumeInfo& volume : volumes)
        if (volume.name && !volume.name->empty())
            names.push_back(*volume.name);
    return names;
}

std::string DiskInfo::rawDevicePath() const {
    return "/dev/" + bsdName;
}

bool isWholeDiskName(const std::string& name) {
    // Built once, on the first call. regex_match needs the whole name to match, so sdb and mmcblk0
    // pass while sdb1, mmcblk0p1, mmcblk0boot0 and nvme0n1p1 do not.
    static const std::regex pattern(
        "(sd|hd|vd|xvd)[a-z]+|mmcblk[0-9]+|nvme[0-9]+n[0-9]+|loop[0-9]+");
    return std::regex_match(name, pattern);
}

std::optional<std::string> DiskInfo::usabilityReason(const ProtectedDisks& protectedDisks,
                                                     bool allowDiskImages) const {
    // The first failing check decides the reason. failure is tested before the names lookup, so
    // every disk is refused when the protected set could not be found, even if names is empty. An
    // NVMe disk is internal and stops at "an internal disk" unless it counts as removable. A USB
    // stick that sysfs reports as not removable still passes, because USB makes it ejectable and
    // not internal.
    if (!isWholeDiskName(bsdName))
        return "not a whole disk";
    if (protectedDisks.failure)
        return "the system disk cannot be told apart from the others";
    if (protectedDisks.names.contains(bsdName))
        return "the system disk or the disk Morvex runs from";
    if (isSynthesized)
        return "an APFS container";
    if (isVirtual && !allowDiskImages)
        return "a disk image";
    if (isInternal && !isRemovable)
        return "an internal disk";
    if (!isRemovable && !isEjectable)
        return "not removable";
    if (!isWritable)
        return "write-protected";
    if (size < minimumSize)
        return "smaller than the image";
    return std::nullopt;
}

namespace {

using Fields = std::map<std::string, std::string>;

std::optional<std::string> field(const Fields& fields, const std::string& key) {
    auto found = fields.find(key);
    if (found == fields.end())
        return std::nullopt;
    return found->second;
}

template <typename Number>
std::optional<Number> number(const Fields& fields, const std::string& key) {
    std::optional<std::string> text = field(fields, key);
    if (!text)
        return std::nullopt;
    Number value{};
    // from_chars must consume the whole text. "123" parses, while "", "12 " and, for unsigned
    // types, "-1" give nothing, as does a value outside the type's range.
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// udev writes the raw text of _ENC properties with \xNN for unsafe bytes.
std::string decodeUdevText(const std::string& encoded) {
    std::string result;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // An escape needs four characters, so i + 3 must still be inside the text. For example,
        // "A\x20B" decodes to "A B", while a trailing "\x4" or "\xZZ" is copied literally.
        if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x' &&
            hexDigit(encoded[i + 2]) >= 0 && hexDigit(encoded[i + 3]) >= 0) {
            result.push_back(
                static_cast<char>(hexDigit(encoded[i + 2]) * 16 + hexDigit(encoded[i + 3])));
            i += 3;
        } else {
            result.push_back(encoded[i]);
        }
    }
    // All escapes are resolved before UTF-8 decoding, so "\xc3\xa9" first becomes the two bytes of
    // one character and is then decoded as that character.
    return text::decodeUtf8Lossy(result);
}

// The readable form of a udev text property, preferring the raw encoded one.
std::optional<std::string> udevText(const Fields& properties, const std::string& key) {
    if (std::optional<std::string> encoded = field(properties, key + "_ENC"))
        return decodeUdevText(*encoded);
    if (std::optional<std::string> plain = field(properties, key))
        return text::decodeUtf8Lossy(*plain);
    return std::nullopt;
}

bool flag(const Fields& fields, const std::string& key) {
    // Only the exact text "1" counts; a missing key, "0" or "true" all give false.
    return field(fields, key) == "1";
}

// The bus the disk hangs off: udev's word where udevd ran, else the sysfs path.
std::string busOf(const BlockDeviceFacts& facts) {
    if (std::optional<std::string> bus = field(facts.properties, "ID_BUS"))
        return text::toLower(*bus);
    const std::string& path = facts.devicePath;
    // These path tests run in order and the first hit wins, so a path holding both "/usb" and
    // "/ata" counts as usb. A path matching none gives an empty bus, which leaves the disk
    // internal with no protocol name.
    if (path.starts_with("/devices/virtual/block/loop"))
        return "loop";
    if (path.find("/usb") != std::string::npos)
        return "usb";
    if (path.find("/firewire") != std::string::npos)
        return "ieee1394";
    if (path.find("/mmc_host/") != std::string::npos)
        return "mmc";
    if (path.find("/nvme/") != std::string::npos)
        return "nvme";
    if (path.find("/virtio") != std::string::npos)
        return "virtio";
    if (path.find("/ata") != std::string::npos)
        return "ata";
    return {};
}

// "scsi" can only come from udev's ID_BUS, because busOf's path fallback never produces it. An
// unknown or empty bus gives nothing.
std::optional<std::string> protocolFor(const std::string& bus, bool sdCard) {
    if (bus == "loop")
        return "Virtual Interface";
    if (bus == "usb")
        return "USB";
    if (bus == "ieee1394")
        return "FireWire";
    if (bus == "mmc")
        return sdCard ? "Secure Digital" : "MMC";
    if (bus == "nvme")
        return "NVMe";
    if (bus == "ata")
        return "SATA";
    if (bus == "virtio")
        return "Virtio";
    if (bus == "scsi")
        return "SCSI";
    return std::nullopt;
}

std::optional<std::string> mountPointOf(const BlockDeviceFacts& volume,
                                        std::span<const MountEntry> mounts) {
    std::optional<std::string> dev = field(volume.attributes, "dev");
    std::string node = "/dev/" + volume.name;
    for (const MountEntry& mount : mounts) {
        // sysfs dev holds "major:minor", e.g. "8:17". Entries with major 0 can match only through
        // their source path, and the first entry matching either way wins.
        bool sameNumbers = dev && mount.major != 0 &&
                           *dev == std::to_string(mount.major) + ":" + std::to_string(mount.minor);
        if (sameNumbers || mount.source == node)
            return mount.mountPoint;
    }
    return std::nullopt;
}

VolumeInfo volumeFrom(const BlockDeviceFacts& facts, std::span<const MountEntry> mounts) {
    VolumeInfo volume;
    volume.bsdName = facts.name;
    volume.name = udevText(facts.properties, "ID_FS_LABEL");
    volume.mountPoint = mountPointOf(facts, mounts);
    volume.kind = field(facts.properties, "ID_FS_TYPE");
    // Without udev's type, the type comes from the mount-table entry at the same mount point. The
    // loop does not stop, so the last such entry in the table sets it.
    if (!volume.kind && volume.mountPoint) {
        for (const MountEntry& mount : mounts)
            if (mount.mountPoint == *volume.mountPoint)
                volume.kind = mount.fsType;
    }
    return volume;
}

} // namespace

std::optional<DiskInfo> buildDiskInfo(const BlockDeviceFacts& disk,
                                      std::span<const BlockDeviceFacts> partitions,
                                      std::span<const MountEntry> mounts) {
    if (disk.name.empty() || disk.attributes.contains("partition"))
        return std::nullopt;
    // sysfs counts 512-byte sectors whatever the device's block size. A disk
    // without a medium (an empty reader, a detached loop device) has none.
    std::optional<std::uint64_t> sectors = number<std::uint64_t>(disk.attributes, "size");
    // The bound keeps sectors * 512 from overflowing. For example, 62,521,344 sectors give
    // 32,010,928,128 bytes.
    if (!sectors || *sectors == 0 || *sectors > UINT64_MAX / 512)
        return std::nullopt;

    DiskInfo info;
    info.bsdName = disk.name;
    info.size = *sectors * 512;
    if (std::optional<std::int64_t> blockSize =
            number<std::int64_t>(disk.attributes, "queue/logical_block_size"))
        info.blockSize = *blockSize;

    std::string bus = busOf(disk);
    // Either udev flag, or an MMC device whose sysfs type is "SD", marks an SD card. That alone
    // makes the disk removable, even when the removable attribute says otherwise.
    bool sdCard = flag(disk.properties, "ID_DRIVE_FLASH_SD") ||
                  flag(disk.properties, "ID_DRIVE_MEDIA_FLASH_SD") ||
                  (bus == "mmc" && field(disk.attributes, "device/type") == "SD");
    // Only USB, FireWire and loop buses count as external. Every other bus, including an empty
    // one, makes the disk internal, and usabilityReason then refuses it unless it is removable.
    bool external = bus == "usb" || bus == "ieee1394" || bus == "loop";
    info.isRemovable = flag(disk.attributes, "removable") || sdCard;
    info.isEjectable = info.isRemovable || external;
    info.isInternal = !external;
    // The disk is writable only when "ro" is exactly "0"; a missing attribute leaves it
    // write-protected.
    info.isWritable = field(disk.attributes, "ro") == "0";
    info.protocolName = protocolFor(bus, sdCard);

    info.vendor = udevText(disk.properties, "ID_VENDOR");
    if (!info.vendor)
        info.vendor = field(disk.attributes, "device/vendor");
    info.model = udevText(disk.properties, "ID_MODEL");
    if (!info.model)
        info.model = field(disk.attributes, "device/model");
    // The card itself has a name in an MMC slot; a disk image is known by its file.
    if (bus == "mmc")
        info.mediaName = field(disk.attributes, "device/name");
    else if (bus == "loop")
        info.mediaName = field(disk.attributes, "loop/backing_file");

    // protocolName is "Virtual Interface" only for the loop bus, so every loop device is virtual.
    // So is any disk whose model is exactly "Disk Image".
    info.isVirtual = info.protocolName == "Virtual Interface" || info.model == "Disk Image";
    info.isSynthesized = !disk.slaves.empty();

    // The kernel numbers every new medium in a disk; it tells one card from
    // the next under the same name.
    std::optional<std::uint64_t> sequence = number<std::uint64_t>(disk.attributes, "diskseq");
    if (!sequence)
        sequence = number<std::uint64_t>(disk.properties, "DISKSEQ");
    if (sequence)
        info.appearanceTime = static_cast<double>(*sequence);

    // A file system on the whole disk, without a partition table, is its only volume.
    if (disk.properties.contains("ID_FS_TYPE") || mountPointOf(disk, mounts))
        info.volumes.push_back(volumeFrom(disk, mounts));
    // The whole-disk volume comes first, then the partitions. Pointers are sorted so the facts are
    // not copied, and text::compareFileManagerOrder makes the volume order independent of the
    // order partitions arrive in.
    std::vector<const BlockDeviceFacts*> ordered;
    for (const BlockDeviceFacts& partition : partitions)
        ordered.push_back(&partition);
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        return text::compareFileManagerOrder(a->name, b->name) < 0;
    });
    for (const BlockDeviceFacts* partition : ordered)
        info.volumes.push_back(volumeFrom(*partition, mounts));
    return info;
}

} // namespace morvex
