// Opens one whole disk for the launcher and hands the descriptor back over
// standard output, which must be a Unix socket:
//
//     morvex-authopen -stdoutpipe -o <open flags> <device path>
//
// It runs with administrator rights (through pkexec), so it does that and
// nothing else: only whole block devices below /dev, no partitions, no
// stacked devices, nothing that holds a mounted file system or active swap.
// Exit status 0 once the descriptor was sent; 1 with a line on standard error
// otherwise.

#include "MorvexCore/System/MountTable.h"
#include "MorvexCore/System/SysfsBlocks.h"
#include "MorvexCore/System/TextFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using morvex::MountEntry;
using morvex::SysfsBlocks;

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "morvex-authopen: %s\n", message.c_str());
    std::exit(1);
}

std::string systemMessage(int error) {
    return std::strerror(error);
}

int parseFlags(const char* text) {
    int flags = 0;
    const char* end = text + std::strlen(text);
    auto [rest, error] = std::from_chars(text, end, flags);
    if (error != std::errc() || rest != end || flags < 0)
        fail("the open flags are not a number");
    int access = flags & O_ACCMODE;
    if (access != O_RDONLY && access != O_WRONLY && access != O_RDWR)
        fail("the open flags are not allowed");
    // Nothing that could create, truncate or otherwise do more than open.
    const int allowed = O_ACCMODE | O_DIRECT | O_SYNC | O_DSYNC | O_EXCL | O_NONBLOCK;
    if ((flags & ~allowed) != 0)
        fail("the open flags are not allowed");
    return flags;
}

using Numbers = SysfsBlocks::Numbers;

// The disk, its partitions and everything stacked on any of them.
std::set<std::string> devicesInUseWith(const std::string& disk, const SysfsBlocks& sysfs) {
    std::set<std::string> seen;
    std::vector<std::string> stack{disk};
    for (const std::string& partition : sysfs.partitionsOf(disk))
        stack.push_back(partition);
    while (!stack.empty() && seen.size() < 256) {
        std::string name = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(name).second)
            continue;
        for (const std::string& holder : sysfs.holdersOf(name)) {
            stack.push_back(holder);
            for (const std::string& partition : sysfs.partitionsOf(holder))
                stack.push_back(partition);
        }
    }
    return seen;
}

std::optional<Numbers> nodeNumbers(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISBLK(status.st_mode))
        return std::nullopt;
    return Numbers{::major(status.st_rdev), ::minor(status.st_rdev)};
}

// Why the disk may not be opened because something uses it; nothing when free.
std::optional<std::string> inUse(const std::string& disk, const SysfsBlocks& sysfs) {
    std::set<std::string> devices = devicesInUseWith(disk, sysfs);
    std::vector<Numbers> numbers;
    for (const std::string& device : devices)
        if (std::optional<Numbers> n = sysfs.numbersOf(device))
            numbers.push_back(*n);
    auto ours = [&](std::optional<Numbers> n) {
        return n && std::find(numbers.begin(), numbers.end(), *n) != numbers.end();
    };

    std::optional<std::vector<MountEntry>> mounts = morvex::readMountTable();
    if (!mounts || mounts->empty())
        return "the mount table cannot be read";
    for (const MountEntry& mount : *mounts) {
        bool byNumbers = mount.major != 0 && ours(Numbers{mount.major, mount.minor});
        if (byNumbers || (mount.source.starts_with("/dev/") && ours(nodeNumbers(mount.source))))
            return "it holds the file system mounted at " + mount.mountPoint;
    }
    if (std::optional<std::string> swaps =
            morvex::readWholeFileIfPossible("/proc/swaps", 1 << 20)) {
        std::size_t line = swaps->find('\n');
        while (line != std::string::npos && line + 1 < swaps->size()) {
            std::size_t end = swaps->find_first_of(" \t\n", line + 1);
            std::string name = morvex::unescapeMountText(swaps->substr(line + 1, end - line - 1));
            if (ours(nodeNumbers(name)))
                return "it holds active swap " + name;
            line = swaps->find('\n', line + 1);
        }
    }
    return std::nullopt;
}

void sendDescriptor(int fd) {
    char byte = 0;
    iovec vector{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    ssize_t sent;
    do {
        sent = ::sendmsg(STDOUT_FILENO, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != 1)
        fail("cannot hand the device back: " + systemMessage(errno));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], "-stdoutpipe") != 0 || std::strcmp(argv[2], "-o") != 0)
        fail("usage: morvex-authopen -stdoutpipe -o <flags> <device>");
    int flags = parseFlags(argv[3]);
    std::string path = argv[4];
    if (!path.starts_with("/dev/"))
        fail(path + " is not below /dev");

    // A link may lead to the disk's node (as /dev/disk/by-id links do), never elsewhere.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        fail("cannot find " + path + ": " + systemMessage(errno));
    std::string node = resolved;
    std::free(resolved);
    std::string name = node.substr(std::min<std::size_t>(5, node.size()));
    if (!node.starts_with("/dev/") || !morvex::isPlainDeviceName(name))
        fail(path + " does not lead to a device node in /dev");

    // Writing claims the disk for this descriptor alone: the kernel refuses
    // while anything holds it, and refuses mounts while the launcher writes.
    int openFlags = flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    if ((flags & O_ACCMODE) != O_RDONLY)
        openFlags |= O_EXCL;
    int fd = ::open(node.c_str(), openFlags);
    if (fd < 0)
        fail("cannot open " + node + ": " + systemMessage(errno));

    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISBLK(status.st_mode))
        fail(node + " is not a block device");
    SysfsBlocks sysfs;
    std::optional<std::string> device =
        sysfs.nameOf({::major(status.st_rdev), ::minor(status.st_rdev)});
    if (!device || *device != name)
        fail(node + " is not the device the kernel knows by that name");
    if (sysfs.isPartition(name))
        fail(node + " is a partition, not a whole disk");
    if (!sysfs.slavesOf(name).empty())
        fail(node + " is built on other disks");
    if (std::optional<std::string> reason = inUse(name, sysfs))
        fail(node + " is in use: " + *reason);

    sendDescriptor(fd);
    return 0;
}
