#pragma once

#include "MorvexCore/Flash/DiskInfo.h"
#include "MorvexCore/System/MountTable.h"
#include "MorvexCore/System/SysfsBlocks.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace morvex {

// Where discovery looks: the mount table (nothing when it could not be read),
// sysfs, the home folder and the active swap devices and files.
struct SystemDiskSources {
    std::optional<std::vector<MountEntry>> mounts;
    SysfsBlocks sysfs;
    std::filesystem::path home;
    std::vector<std::filesystem::path> swaps;

    // This machine's.
    static SystemDiskSources current();
};

// The whole disks that hold the running system ("/", "/boot", "/boot/efi"),
// the home folder, the given paths and active swap, with every disk below a
// device-mapper, md or LVM stack. When the mount table cannot be read or "/"
// cannot be placed on a disk, `failure` says so and no disk may be written.
ProtectedDisks systemDiskNames(const std::vector<std::filesystem::path>& paths);
ProtectedDisks systemDiskNames(const std::vector<std::filesystem::path>& paths,
                               const SystemDiskSources& sources);

// The whole disks at and below a block device, climbing device-mapper and md
// stacks through their slaves; visits at most 64 devices.
std::set<std::string> wholeDisksBelow(const std::string& device, const SysfsBlocks& sysfs);

} // namespace morvex
