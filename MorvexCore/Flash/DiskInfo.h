#pragma once

#include "MorvexCore/System/MountTable.h"
#include "MorvexCore/System/Udev.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace morvex {

// One volume (partition, or a file system on the whole disk) of a disk.
struct VolumeInfo {
    std::string bsdName; // kernel name, e.g. sdb1
    std::optional<std::string> name;
    std::optional<std::string> kind;       // file-system type
    std::optional<std::string> mountPoint; // absent while not mounted

    bool operator==(const VolumeInfo&) const = default;
};

// One insertion of one card: the same kernel name reused by another medium
// has another appearance time.
struct DiskIdentity {
    std::string bsdName;
    double appearanceTime = 0;
    std::uint64_t size = 0;
    std::optional<std::string> mediaName;

    bool operator==(const DiskIdentity&) const = default;
};

// The whole disks that must never be written. When they could not be found
// at all, `failure` says why and every disk is refused: writing blind could
// hit the system disk.
struct ProtectedDisks {
    std::set<std::string> names;
    std::optional<std::string> failure;

    bool operator==(const ProtectedDisks&) const = default;
};

// A whole disk as the disk monitor describes it.
struct DiskInfo {
    std::string bsdName; // kernel name of the whole disk, e.g. sdb or mmcblk0
    std::optional<std::string> mediaName;
    std::optional<std::string> vendor;
    std::optional<std::string> model;
    std::uint64_t size = 0;
    std::int64_t blockSize = 512;
    bool isRemovable = false;
    bool isEjectable = false;
    bool isInternal = true;
    bool isWritable = false;
    std::optional<std::string> protocolName;
    bool isVirtual = false;
    bool isSynthesized = false;
    double appearanceTime = 0;
    std::vector<VolumeInfo> volumes;

    bool operator==(const DiskInfo&) const = default;

    static constexpr std::uint64_t largeSize = 256'000'000'000;
    static constexpr std::uint64_t minimumSize = 536'870'912;

    DiskIdentity identity() const;
    // Vendor and model, else the media name, else the kernel name.
    std::string displayName() const;
    // Names of the volumes that have a non-empty one, in volume order.
    std::vector<std::string> volumeNames() const;
    // The device node the card is written through.
    std::string rawDevicePath() const;
    bool isLarge() const { return size > largeSize; }
    // Why this disk may not take an OS image, in short English; nothing when it may.
    std::optional<std::string> usabilityReason(const ProtectedDisks& protectedDisks,
                                               bool allowDiskImages) const;
};

// Kernel names of whole disks that can be flashed: SCSI/USB, IDE, virtio and
// Xen disks, MMC/SD cards, NVMe namespaces and loop devices. Partitions, eMMC
// hardware boot areas, device-mapper, md and zram devices do not qualify.
bool isWholeDiskName(const std::string& name);

// The description of a whole disk from its facts, its partitions' facts and
// the mount table; nothing for a partition or a disk without a medium.
std::optional<DiskInfo> buildDiskInfo(const BlockDeviceFacts& disk,
                                      std::span<const BlockDeviceFacts> partitions,
                                      std::span<const MountEntry> mounts);

} // namespace morvex
