// Opens one whole disk for the launcher and hands the descriptor back over
// standard output, which must be a Unix socket:
//
//     morvex-authopen -stdoutpipe -o <open flags> <device path>
//
// It runs as root (through pkexec) for the user who asked, so it opens only
// what is fit to hand to that user: a removable whole disk (a card in a USB
// reader or a card slot) that holds no mounted file system and no active
// swap, or a loop device over a file the user may write. Nothing is opened
// for reading or writing before it has been checked, and every refusal reads
// the same, whether the path is missing, hidden from the user or not allowed,
// so the answer tells nothing about folders the user cannot read.
// Exit status 0 once the descriptor was sent; 1 with a line on standard error
// otherwise.

#include "MorvexCore/System/MountTable.h"
#include "MorvexCore/System/SysfsBlocks.h"
#include "MorvexCore/System/TextFile.h"
#include "tools/morvex-authopen/RemovableMedia.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <optional>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using morvex::MountEntry;
using morvex::SysfsBlocks;

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "morvex-authopen: %s\n", message.c_str());
    std::exit(1);
}

// The one answer to every path that is not opened.
[[noreturn]] void refuse() {
    fail("refused: only a free, removable whole disk can be opened");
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

// The user on whose behalf the helper runs, with their groups.
struct Caller {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// pkexec names the user who asked in PKEXEC_UID; run directly, it is
// whoever ran the helper (root itself when root runs it).
std::optional<Caller> askingUser() {
    uid_t uid = ::getuid();
    if (const char* text = std::getenv("PKEXEC_UID")) {
        const char* end = text + std::strlen(text);
        auto [rest, error] = std::from_chars(text, end, uid);
        if (error != std::errc() || rest != end || text == end || uid == static_cast<uid_t>(-1))
            return std::nullopt;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found)
        return std::nullopt;

    Caller caller{uid, entry.pw_gid, std::vector<gid_t>(64)};
    int count = static_cast<int>(caller.groups.size());
    while (::getgrouplist(entry.pw_name, entry.pw_gid, caller.groups.data(), &count) < 0) {
        if (count <= static_cast<int>(caller.groups.size()) || count > 65536)
            return std::nullopt;
        caller.groups.resize(static_cast<std::size_t>(count));
    }
    caller.groups.resize(static_cast<std::size_t>(count));
    return caller;
}

// Runs `work` in a child process that holds nothing but the caller's user and
// groups, so that the kernel judges every path and permission exactly as it
// would for the caller's own programs (search rights on folders, access
// control lists, read-only mounts). A child rather than switched ids in this
// process: dropping everything for good cannot leak back into the root side.
// The answer comes back through a pipe; nothing when the work gave none.
std::optional<std::string> asCaller(const Caller& caller,
                                    const std::function<std::optional<std::string>()>& work) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(ends[0]);
        bool dropped = ::geteuid() == 0
                           ? ::setgroups(caller.groups.size(), caller.groups.data()) == 0 &&
                                 ::setgid(caller.gid) == 0 && ::setuid(caller.uid) == 0
                           : ::getuid() == caller.uid && ::geteuid() == caller.uid;
        if (!dropped)
            ::_exit(1);
        std::optional<std::string> answer = work();
        if (!answer)
            ::_exit(1);
        std::size_t sent = 0;
        while (sent < answer->size()) {
            ssize_t n = ::write(ends[1], answer->data() + sent, answer->size() - sent);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(1);
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string answer;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(ends[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (answer.size() < 2 * PATH_MAX)
            answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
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

// Whether the disk, a partition of it or anything built on them holds a
// mounted file system or active swap; also when that cannot be known.
bool inUse(const std::string& disk, const SysfsBlocks& sysfs) {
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
        return true;
    for (const MountEntry& mount : *mounts) {
        bool byNumbers = mount.major != 0 && ours(Numbers{mount.major, mount.minor});
        if (byNumbers || (mount.source.starts_with("/dev/") && ours(nodeNumbers(mount.source))))
            return true;
    }
    if (std::optional<std::string> swaps =
            morvex::readWholeFileIfPossible("/proc/swaps", 1 << 20)) {
        std::size_t line = swaps->find('\n');
        while (line != std::string::npos && line + 1 < swaps->size()) {
            std::size_t end = swaps->find_first_of(" \t\n", line + 1);
            std::string name = morvex::unescapeMountText(swaps->substr(line + 1, end - line - 1));
            if (ours(nodeNumbers(name)))
                return true;
            line = swaps->find('\n', line + 1);
        }
    }
    return false;
}

// Devices that only look like disks: memory, network and stacked devices.
bool isVirtualKind(const std::string& name, const SysfsBlocks& sysfs) {
    for (const char* prefix : {"zram", "ram", "nbd", "md", "dm-"})
        if (name.starts_with(prefix))
            return true;
    std::optional<std::filesystem::path> folder = sysfs.folderOf(name);
    std::error_code error;
    return !folder || std::filesystem::exists(*folder / "dm", error) ||
           std::filesystem::exists(*folder / "md", error) || !sysfs.slavesOf(name).empty();
}

// A loop device is handed out only to a user who may write the file behind
// it: otherwise it would open that file to them with root's rights. The
// kernel names the file by path (sysfs) and by device and inode (the loop's
// status); the user's own open of that path must reach that very inode, so
// neither a renamed nor a deleted and replaced file passes.
bool callerMayWriteBacking(int loop, const std::string& name, const SysfsBlocks& sysfs,
                           const Caller& caller) {
    loop_info64 info{};
    if (::ioctl(loop, LOOP_GET_STATUS64, &info) != 0)
        return false;
    std::optional<std::filesystem::path> folder = sysfs.folderOf(name);
    if (!folder)
        return false;
    std::optional<std::string> backing =
        morvex::readWholeFileIfPossible(*folder / "loop" / "backing_file", 2 * PATH_MAX);
    if (!backing || backing->empty())
        return false;
    if (backing->back() == '\n')
        backing->pop_back();
    std::optional<std::string> same = asCaller(caller, [&]() -> std::optional<std::string> {
        int fd = ::open(backing->c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        struct stat status {};
        bool same = ::fstat(fd, &status) == 0 && status.st_dev == info.lo_device &&
                    status.st_ino == info.lo_inode;
        ::close(fd);
        return same ? std::optional<std::string>("") : std::nullopt;
    });
    return same.has_value();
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
        fail(std::string("cannot hand the device back: ") + std::strerror(errno));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], "-stdoutpipe") != 0 || std::strcmp(argv[2], "-o") != 0)
        fail("usage: morvex-authopen -stdoutpipe -o <flags> <device>");
    int flags = parseFlags(argv[3]);
    const std::string path = argv[4];
    std::optional<Caller> caller = askingUser();
    if (!caller || !path.starts_with("/dev/"))
        refuse();

    // The path is followed as the user would follow it: a link in /dev may
    // lead to the disk's node (as /dev/disk/by-id links do), but only through
    // folders the user can search, and only to a node directly in /dev.
    std::optional<std::string> node = asCaller(*caller, [&]() -> std::optional<std::string> {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved)
            return std::nullopt;
        std::string text = resolved;
        std::free(resolved);
        return text;
    });
    if (!node || !node->starts_with("/dev/"))
        refuse();
    const std::string name = node->substr(5);
    if (!morvex::isPlainDeviceName(name))
        refuse();

    // A handle that names the node without opening the device, so nothing
    // (a character device's driver least of all) runs before the checks.
    int handle = ::open(node->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0)
        refuse();
    struct stat status {};
    if (::fstat(handle, &status) != 0 || !S_ISBLK(status.st_mode))
        refuse();
    const Numbers numbers{::major(status.st_rdev), ::minor(status.st_rdev)};
    SysfsBlocks sysfs;
    std::optional<std::string> known = sysfs.nameOf(numbers);
    if (!known || *known != name || sysfs.isPartition(name) || isVirtualKind(name, sysfs))
        refuse();
    const bool loop = numbers.major == LOOP_MAJOR;
    if (!loop && !morvex::isRemovableMedia("/sys", name))
        refuse();
    if (inUse(name, sysfs))
        refuse();

    // Writing claims the disk for this descriptor alone: the kernel refuses
    // while anything holds it, and refuses mounts while the launcher writes.
    int openFlags = flags | O_CLOEXEC | O_NOCTTY;
    if ((flags & O_ACCMODE) != O_RDONLY)
        openFlags |= O_EXCL;
    const std::string reopen = "/proc/self/fd/" + std::to_string(handle);
    int fd = ::open(reopen.c_str(), openFlags);
    ::close(handle);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISBLK(opened.st_mode) ||
        opened.st_rdev != status.st_rdev)
        refuse();
    // The loop's own account of its file needs an open descriptor; the
    // device is a loop block device by now, which opening does not disturb.
    if (loop && !callerMayWriteBacking(fd, name, sysfs, *caller))
        refuse();

    sendDescriptor(fd);
    return 0;
}
