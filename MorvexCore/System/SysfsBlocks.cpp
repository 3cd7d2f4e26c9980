/*
 * Answers questions about block devices from the folders below a sysfs root. Lookups by name go
 * through folderOf, which refuses names that could leave class/block and resolves every link, so
 * two paths to one device compare equal; nameOf and wholeDiskOf use that comparison to confirm
 * what they found. A "partition" file in a device's folder marks a partition, and its parent
 * folder is the disk. Filesystem errors arrive through std::error_code and become empty answers.
 */
#include "MorvexCore/System/SysfsBlocks.h"

#include "MorvexCore/System/TextFile.h"

#include <charconv>
#include <system_error>

namespace fs = std::filesystem;

namespace morvex {

// Refusing "/", "." and ".." keeps root/class/block/name a direct entry of that folder.
bool isPlainDeviceName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

SysfsBlocks::SysfsBlocks(fs::path root) : root_(std::move(root)) {}

std::optional<fs::path> SysfsBlocks::folderOf(const std::string& name) const {
    if (!isPlainDeviceName(name))
        return std::nullopt;
    std::error_code error;
    // The class/block entry is a link into the device tree; canonical fails and sets the error
    // when it is missing.
    fs::path folder = fs::canonical(root_ / "class" / "block" / name, error);
    if (error || !fs::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

bool SysfsBlocks::exists(const std::string& name) const {
    return folderOf(name).has_value();
}

std::optional<std::string> SysfsBlocks::nameOf(Numbers numbers) const {
    std::error_code error;
    // Numbers {8, 1} are looked up as root/dev/block/8:1, and the last part of the resolved folder
    // is taken as the name.
    fs::path folder =
        fs::canonical(root_ / "dev" / "block" /
                          (std::to_string(numbers.major) + ":" + std::to_string(numbers.minor)),
                      error);
    if (error)
        return std::nullopt;
    std::string name = folder.filename().string();
    // The link must lead to the block device of that name, not elsewhere.
    if (folderOf(name) != folder)
        return std::nullopt;
    return name;
}

std::optional<SysfsBlocks::Numbers> SysfsBlocks::numbersOf(const std::string& name) const {
    std::optional<fs::path> folder = folderOf(name);
    if (!folder)
        return std::nullopt;
    // sysfs gives every attribute file the size of a page, whatever it holds.
    std::optional<std::string> text = readWholeFileIfPossible(*folder / "dev", 4096);
    if (!text)
        return std::nullopt;
    Numbers numbers;
    const char* begin = text->data();
    const char* end = begin + text->size();
    // The file holds "MAJOR:MINOR" and a newline: "8:1\n" gives major 8 ending at the colon, then
    // minor 1 ending at the newline; any other shape gives nothing.
    auto [colon, error] = std::from_chars(begin, end, numbers.major);
    if (error != std::errc() || colon == end || *colon != ':')
        return std::nullopt;
    auto [rest, error2] = std::from_chars(colon + 1, end, numbers.minor);
    if (error2 != std::errc() || (rest != end && *rest != '\n'))
        return std::nullopt;
    return numbers;
}

bool SysfsBlocks::isPartition(const std::string& name) const {
    std::optional<fs::path> folder = folderOf(name);
    std::error_code error;
    return folder && fs::exists(*folder / "partition", error);
}

std::optional<std::string> SysfsBlocks::wholeDiskOf(const std::string& name) const {
    std::optional<fs::path> folder = folderOf(name);
    if (!folder)
        return std::nullopt;
    std::error_code error;
    // A device without a partition file is its own whole disk, so the name comes back as given.
    if (!fs::exists(*folder / "partition", error))
        return name;
    // The disk is the parent folder, and it is confirmed to be a listed block device itself.
    std::string disk = folder->parent_path().filename().string();
    if (folderOf(disk) != folder->parent_path())
        return std::nullopt;
    return disk;
}

std::vector<std::string> SysfsBlocks::partitionsOf(const std::string& disk) const {
    std::vector<std::string> result;
    std::optional<fs::path> folder = folderOf(disk);
    if (!folder || isPartition(disk))
        return result;
    std::error_code error;
    // An error ends the listing quietly, keeping the partitions found so far.
    for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->is_directory(ignored) && fs::exists(it->path() / "partition", ignored))
            result.push_back(it->path().filename().string());
    }
    return result;
}

std::vector<std::string> SysfsBlocks::entries(const std::string& name,
                                              const char* subfolder) const {
    std::vector<std::string> result;
    std::optional<fs::path> folder = folderOf(name);
    if (!folder)
        return result;
    std::error_code error;
    // A missing subfolder sets the error at once, so the list comes back empty.
    for (fs::directory_iterator it(*folder / subfolder, error), end; !error && it != end;
         it.increment(error))
        result.push_back(it->path().filename().string());
    return result;
}

std::vector<std::string> SysfsBlocks::slavesOf(const std::string& name) const {
    return entries(name, "slaves");
}

std::vector<std::string> SysfsBlocks::holdersOf(const std::string& name) const {
    return entries(name, "holders");
}

} // namespace morvex
