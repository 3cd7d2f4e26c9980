#pragma once

#include <filesystem>
#include <string>

namespace morvex {

// Whether a whole disk is removable media as sysfs below `sysfsRoot`
// describes it: the kernel marks it removable, or it hangs off a bus whose
// disks come and go with the hardware (USB, MMC/SD, SDIO).
bool isRemovableMedia(const std::filesystem::path& sysfsRoot, const std::string& name);

} // namespace morvex
