#include "tools/morvex-authopen/RemovableMedia.h"

#include "MorvexCore/System/SysfsBlocks.h"
#include "MorvexCore/System/TextFile.h"

#include <array>
#include <optional>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace morvex {

namespace {

// Buses of card readers, card slots and the sticks a card sits in.
constexpr std::array<std::string_view, 3> removableBuses{"usb", "mmc", "sdio"};

// The sysfs folders between a device and the root of the device tree are
// its parents, so climbing them walks the hardware it hangs off.
constexpr int deepestDevice = 64;

} // namespace

bool isRemovableMedia(const fs::path& sysfsRoot, const std::string& name) {
    std::optional<fs::path> folder = SysfsBlocks(sysfsRoot).folderOf(name);
    if (!folder)
        return false;
    std::optional<std::string> removable = readWholeFileIfPossible(*folder / "removable", 4096);
    if (removable && (*removable == "1" || *removable == "1\n"))
        return true;

    std::error_code error;
    const fs::path devices = fs::canonical(sysfsRoot / "devices", error);
    if (error)
        return false;
    const fs::path buses = fs::canonical(sysfsRoot / "bus", error);
    if (error)
        return false;
    const std::string below = devices.string() + "/";
    fs::path device = folder->parent_path();
    for (int depth = 0; depth < deepestDevice && device.string().starts_with(below);
         ++depth, device = device.parent_path()) {
        fs::path subsystem = fs::canonical(device / "subsystem", error);
        if (error || subsystem.parent_path() != buses)
            continue;
        for (std::string_view bus : removableBuses)
            if (subsystem.filename() == bus)
                return true;
    }
    return false;
}

} // namespace morvex
