#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvex {

// The block devices as sysfs lays them out below its root (/sys on a running
// system): names, device numbers, partitions and stacking. Every question
// about a device sysfs does not know has no answer rather than an error.
class SysfsBlocks {
public:
    explicit SysfsBlocks(std::filesystem::path root = "/sys");

    struct Numbers {
        unsigned major = 0;
        unsigned minor = 0;
        bool operator==(const Numbers&) const = default;
    };

    std::optional<std::string> nameOf(Numbers numbers) const;
    std::optional<Numbers> numbersOf(const std::string& name) const;
    bool exists(const std::string& name) const;
    bool isPartition(const std::string& name) const;
    // The device itself unless it is a partition, else the disk that holds it.
    std::optional<std::string> wholeDiskOf(const std::string& name) const;
    // Partitions of a whole disk, in no particular order.
    std::vector<std::string> partitionsOf(const std::string& disk) const;
    // The devices a device-mapper or md device is built on.
    std::vector<std::string> slavesOf(const std::string& name) const;
    // The devices built on top of this one.
    std::vector<std::string> holdersOf(const std::string& name) const;
    // The device's sysfs folder with every link resolved.
    std::optional<std::filesystem::path> folderOf(const std::string& name) const;

private:
    std::vector<std::string> entries(const std::string& name, const char* subfolder) const;

    std::filesystem::path root_;
};

// A plain kernel name: no path separators, not "." or "..".
bool isPlainDeviceName(const std::string& name);

} // namespace morvex
