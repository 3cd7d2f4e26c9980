#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// One line of a mountinfo table.
struct MountEntry {
    // The device that st_dev names; 0:N for file systems without a block device.
    unsigned major = 0;
    unsigned minor = 0;
    std::string mountPoint; // unescaped
    std::string fsType;
    std::string source;  // the mounted-from text, e.g. /dev/sdb1 or server:/share
    std::string options; // the mount's own options, e.g. "ro,nosuid"

    bool operator==(const MountEntry&) const = default;
};

// Undoes the kernel's escapes in mount and swap tables: space, tab, newline
// and backslash written as a backslash and three octal digits.
std::string unescapeMountText(std::string_view text);

// Lines that cannot be parsed are left out; an empty table means nothing
// could be read.
std::vector<MountEntry> parseMountTable(std::string_view text);

// This process's mount table, or nothing when it cannot be read.
std::optional<std::vector<MountEntry>>
readMountTable(const std::filesystem::path& path = "/proc/self/mountinfo");

// The mount that holds an absolute, symlink-free path: the one with the
// longest mount point above it, and among equal ones the last mounted. Null
// when none does.
const MountEntry* mountHolding(const std::vector<MountEntry>& table,
                               const std::filesystem::path& path);

} // namespace morvex
