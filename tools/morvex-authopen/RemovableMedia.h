#pragma once

#include <filesystem>
#include <string>

namespace morvex {

// Whether a whole disk is removable media as sysfs below `sysfsRoot`
// describes it: the kernel marks it removable, or it hangs off USB, or it is
// an SD card in a card slot (never an eMMC, which shares the slot's bus).
bool isRemovableMedia(const std::filesystem::path& sysfsRoot, const std::string& name);

} // namespace morvex
