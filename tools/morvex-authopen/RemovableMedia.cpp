#include "tools/morvex-authopen/RemovableMedia.h"

#include "MorvexCore/System/SysfsBlocks.h"
#include "MorvexCore/System/TextFile.h"

#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace morvex {

namespace {

// A card in a card slot is an SD card only when it says so: an eMMC soldered
// to the board sits on the same mmc bus as type "MMC", an SDIO device as
// "SDIO", a combined card as "SDcombo".
bool isSDCard(const fs::path& card) {
    std::optional<std::string> type = readWholeFileIfPossible(card / "type", 4096);
    return type && (*type == "SD" || *type == "SD\n");
}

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
        // Card readers and the sticks a card sits in; a card slot's card.
        if (subsystem.filename() == "usb" || (subsystem.filename() == "mmc" && isSDCard(device)))
            return true;
    }
    return false;
}

} // namespace morvex
