/*
 * Works out which whole disks hold the running system and so must not be written. Each path of
 * interest is resolved to the device node it names or the mount that holds it, then to the block
 * device behind that, and then through device-mapper and md slaves down to whole disks.
 * SystemDiskSources bundles the inputs, so systemDiskNames can run on given data as well as on
 * this machine's. A missing mount table or a "/" that cannot be placed is reported as a failure,
 * not as a partial list.
 */
#include "MorvexCore/Flash/SystemDisks.h"

#include "MorvexCore/System/TextFile.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace morvex {

namespace {

// Uses HOME when it is set and non-empty, else the password database; an empty path means neither
// gave one, and the home folder is then skipped.
fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

// The Filename column of /proc/swaps, with the kernel's octal escapes undone.
std::vector<fs::path> activeSwaps() {
    std::vector<fs::path> swaps;
    std::optional<std::string> text = readWholeFileIfPossible("/proc/swaps", 1 << 20);
    if (!text)
        return swaps;
    // Starts after the first newline, skipping the header line; each pass takes the text up to the
    // next newline or the end.
    std::size_t position = text->find('\n');
    // position + 1 < size stops at a trailing newline, so no empty last line is read.
    while (position != std::string::npos && position + 1 < text->size()) {
        std::size_t end = text->find('\n', position + 1);
        std::string line = text->substr(
            position + 1, end == std::string::npos ? std::string::npos : end - position - 1);
        position = end;
        // Spaces inside a name are escaped, so the first blank or tab ends the name.
        std::size_t gap = line.find_first_of(" \t");
        std::string name = line.substr(0, gap);
        std::string plain = unescapeMountText(name);
        if (!plain.empty())
            swaps.emplace_back(plain);
    }
    return swaps;
}

// The block device a mount lives on: its device numbers where they name one,
// else its mounted-from node (file systems such as btrfs report numbers of
// their own).
std::optional<std::string> deviceOf(const MountEntry& mount, const SysfsBlocks& sysfs) {
    // A zero major counts as no usable numbers.
    if (mount.major != 0)
        if (std::optional<std::string> name = sysfs.nameOf({mount.major, mount.minor}))
            return name;
    if (!mount.source.starts_with("/dev/"))
        return std::nullopt;
    struct stat status {};
    // The node must exist and be a block device; its own device numbers are then looked up in
    // sysfs.
    if (::stat(mount.source.c_str(), &status) != 0 || !S_ISBLK(status.st_mode))
        return std::nullopt;
    return sysfs.nameOf({::major(status.st_rdev), ::minor(status.st_rdev)});
}

// The disks that hold a path: the file system it is on, or for a device node
// the device itself. Empty when the path does not exist or is on no disk.
std::set<std::string> disksHolding(const fs::path& path, const SystemDiskSources& sources) {
    std::error_code error;
    // canonical resolves symlinks and fails for a path that does not exist, which gives the empty
    // set.
    fs::path real = fs::canonical(path, error);
    if (error)
        return {};
    struct stat status {};
    // A block device node stands for itself; a node that sysfs cannot name gives nothing.
    if (::stat(real.c_str(), &status) == 0 && S_ISBLK(status.st_mode)) {
        if (std::optional<std::string> name =
                sources.sysfs.nameOf({::major(status.st_rdev), ::minor(status.st_rdev)}))
            return wholeDisksBelow(*name, sources.sysfs);
        return {};
    }
    const MountEntry* mount = mountHolding(*sources.mounts, real);
    if (!mount)
        return {};
    std::optional<std::string> device = deviceOf(*mount, sources.sysfs);
    if (!device)
        return {};
    return wholeDisksBelow(*device, sources.sysfs);
}

} // namespace

SystemDiskSources SystemDiskSources::current() {
    return {readMountTable(), SysfsBlocks(), homeFolder(), activeSwaps()};
}

// Depth-first: each name is mapped to its whole disk, which is kept, and that disk's slaves are
// queued. For example, a device on whole disk D, where D has slaves on whole disks E and F, gives
// {D, E, F}. The count of 64 bounds stacks that loop back on themselves.
std::set<std::string> wholeDisksBelow(const std::string& device, const SysfsBlocks& sysfs) {
    std::set<std::string> result;
    std::vector<std::string> stack{device};
    int visited = 0;
    while (!stack.empty() && visited < 64) {
        std::string name = std::move(stack.back());
        stack.pop_back();
        ++visited;
        std::optional<std::string> whole = sysfs.wholeDiskOf(name);
        // Names that sysfs cannot place are skipped, not treated as failures.
        if (!whole)
            continue;
        result.insert(*whole);
        for (const std::string& slave : sysfs.slavesOf(*whole))
            stack.push_back(slave);
    }
    return result;
}

ProtectedDisks systemDiskNames(const std::vector<fs::path>& paths) {
    return systemDiskNames(paths, SystemDiskSources::current());
}

ProtectedDisks systemDiskNames(const std::vector<fs::path>& paths,
                               const SystemDiskSources& sources) {
    ProtectedDisks result;
    // An empty table is treated like one that cannot be read.
    if (!sources.mounts || sources.mounts->empty()) {
        result.failure = "the mount table cannot be read";
        return result;
    }
    // Without the root disk, only the failure is returned, never a list.
    std::set<std::string> root = disksHolding("/", sources);
    if (root.empty()) {
        result.failure = "the disk that holds / cannot be found";
        return result;
    }
    result.names = std::move(root);
    // These are resolved even when they are not separate mounts; they then lead back to the root's
    // disks, and merge adds nothing.
    std::vector<fs::path> more{"/boot", "/boot/efi"};
    if (!sources.home.empty())
        more.push_back(sources.home);
    more.insert(more.end(), paths.begin(), paths.end());
    more.insert(more.end(), sources.swaps.begin(), sources.swaps.end());
    // Each further path can only add disks; one that does not exist or lies on no disk adds
    // nothing and is not a failure.
    for (const fs::path& path : more)
        result.names.merge(disksHolding(path, sources));
    return result;
}

} // namespace morvex
