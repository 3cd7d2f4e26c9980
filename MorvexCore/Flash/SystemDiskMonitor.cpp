/*
 * Watches Linux disks for the flashing code: one epoll descriptor waits on the udev event socket
 * and on /proc/self/mountinfo, and processPendingEvents, called when it turns readable, drains the
 * udev events, rereads the mount table and describes the affected disks again. Descriptions live
 * in disks_, keyed by kernel name, and each change goes out through report: first onDisappear_ for
 * each vanished disk, then onChange_ with the full sorted list. start must run first; before it,
 * descriptor gives -1 and processPendingEvents does nothing. lock_ guards only blocked_ and
 * firstSeen_, while disks_ and mounts_ are used without it. unmount and eject ask UDisks first and
 * fall back to direct system calls.
 */
#include "MorvexCore/Flash/SystemDiskMonitor.h"

#include "MorvexCore/System/MountTable.h"
#include "MorvexCore/System/UDisks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace morvex {

namespace {

// Wraps the current errno, so it must be called right after the failing call, before anything else
// can change errno.
[[noreturn]] void throwSystem(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::string systemMessage(int error) {
    return std::generic_category().message(error);
}

// Pairs a mount entry with the device name it matched: UDisks unmounts by device name, umount2 by
// mount point.
struct Mounted {
    std::string device; // kernel name of the disk or partition
    MountEntry mount;
};

// The mounts of a whole disk and its partitions, in mount order.
std::vector<Mounted> mountsOf(const std::string& disk, const SysfsBlocks& sysfs,
                              const std::vector<MountEntry>& table) {
    // The candidates are the disk's partitions first, then the disk itself, each with its device
    // numbers when sysfs has them.
    std::vector<std::pair<std::string, std::optional<SysfsBlocks::Numbers>>> devices;
    for (const std::string& device : sysfs.partitionsOf(disk))
        devices.emplace_back(device, sysfs.numbersOf(device));
    devices.emplace_back(disk, sysfs.numbersOf(disk));
    std::vector<Mounted> result;
    for (const MountEntry& mount : table) {
        for (const auto& [device, numbers] : devices) {
            // Device numbers are compared only when the mount has a nonzero major and sysfs gave
            // numbers; otherwise a source of "/dev/" plus the name must match. For example, a
            // mount at 179:1 matches partition mmcblk0p1 at 179:1, whatever its source says.
            bool byNumbers = mount.major != 0 && numbers &&
                             *numbers == SysfsBlocks::Numbers{mount.major, mount.minor};
            if (byNumbers || mount.source == "/dev/" + device) {
                result.push_back({device, mount});
                // The first matching device wins, so each mount appears at most once in the
                // result.
                break;
            }
        }
    }
    return result;
}

// Unmounts, latest first so that a mount inside another goes before it:
// through UDisks2 where it runs, which may do so for a user without
// administrator rights, else directly.
void unmountAll(const std::vector<Mounted>& mounts, UDisks& udisks) {
    for (auto mounted = mounts.rbegin(); mounted != mounts.rend(); ++mounted) {
        // Any answer other than done or refused falls through to a direct umount2 on the mount
        // point.
        UDisks::Answer answer = udisks.unmount(mounted->device);
        if (answer.outcome == UDisks::Answer::Outcome::refused)
            throw cardInUse(answer.message);
        if (answer.outcome == UDisks::Answer::Outcome::done)
            continue;
        // UMOUNT_NOFOLLOW stops a symlink at the mount point from redirecting the unmount.
        if (::umount2(mounted->mount.mountPoint.c_str(), UMOUNT_NOFOLLOW) == 0)
            continue;
        // Already gone: someone else unmounted it meanwhile.
        if (errno == EINVAL || errno == ENOENT)
            continue;
        throw cardInUse(systemMessage(errno));
    }
}

// Wall-clock seconds since the epoch, used as a disk's first-seen time when its description
// carries none.
double secondsNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// Only the epoll descriptor is made here; start opens the udev monitor and the mount table.
SystemDiskMonitor::SystemDiskMonitor() {
    poll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (poll_ < 0)
        throwSystem("epoll_create1");
}

// poll_ is valid here because the constructor throws otherwise; mountTable_ stays -1 unless start
// opened it.
SystemDiskMonitor::~SystemDiskMonitor() {
    if (mountTable_ >= 0)
        ::close(mountTable_);
    ::close(poll_);
}

// A second call returns at once, so nothing is registered twice.
void SystemDiskMonitor::start() {
    if (started_)
        return;
    events_ = std::make_unique<UdevMonitor>(udev_);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = events_->descriptor();
    if (::epoll_ctl(poll_, EPOLL_CTL_ADD, event.data.fd, &event) != 0)
        throwSystem("epoll_ctl");
    // The kernel marks the mount table with a priority event on every change.
    mountTable_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountTable_ < 0)
        throwSystem("/proc/self/mountinfo");
    // The same event struct is reused, now waking on the priority mark and errors instead of
    // readable data.
    event.events = EPOLLPRI | EPOLLERR;
    event.data.fd = mountTable_;
    if (::epoll_ctl(poll_, EPOLL_CTL_ADD, mountTable_, &event) != 0)
        throwSystem("epoll_ctl");
    // started_ is set before the first scan, so if describing a disk throws, the watches stay
    // registered and a later start returns without adding them again.
    started_ = true;

    // An unreadable table counts as no mounts; this is the baseline that processPendingEvents
    // compares against.
    mounts_ = readMountTable().value_or(std::vector<MountEntry>{});
    std::vector<std::string> gone;
    bool changed = false;
    for (const std::string& name : udev_.diskNames())
        changed = refresh(name, gone) || changed;
    if (changed)
        report(gone);
}

int SystemDiskMonitor::descriptor() const {
    return started_ ? poll_ : -1;
}

void SystemDiskMonitor::processPendingEvents() {
    if (!started_)
        return;
    // Clears the wakeup. Whether the mount table changed is judged by its
    // contents: a poll of this descriptor (as a socket notifier makes) may
    // already have taken the table's change mark.
    epoll_event ready[4];
    ::epoll_wait(poll_, ready, 4, 0);
    std::vector<MountEntry> mounts = readMountTable().value_or(std::vector<MountEntry>{});
    // Compared with the table from the previous call or from start.
    bool mountsChanged = mounts != mounts_;
    mounts_ = std::move(mounts);

    // receive yields events until the socket has none pending, and each one is reported on its
    // own.
    while (std::optional<UdevMonitor::Event> event = events_->receive()) {
        std::vector<std::string> gone;
        bool changed;
        // Only the removal of a whole disk (name equals disk) drops it outright; any other event,
        // including a partition's removal, describes its disk again.
        if (event->action == "remove" && event->name == event->disk) {
            // A disk that was never listed gives false, so nothing is reported, though its
            // first-seen time is still forgotten.
            changed = disks_.erase(event->name) > 0;
            if (changed)
                gone.push_back(event->name);
            std::lock_guard guard(lock_);
            firstSeen_.erase(event->name);
        } else {
            changed = refresh(event->disk, gone);
        }
        if (changed)
            report(gone);
    }

    if (mountsChanged) {
        std::vector<std::string> gone;
        bool changed = false;
        // The names are copied first because refresh may erase entries from disks_, which would
        // break a loop running over the map.
        std::vector<std::string> names;
        for (const auto& [name, disk] : disks_)
            names.push_back(name);
        for (const std::string& name : names) {
            // The old description is kept to compare afterwards, because refresh returns true
            // whenever it stores one, even an unchanged one.
            DiskInfo before = disks_[name];
            refresh(name, gone);
            auto after = disks_.find(name);
            changed = changed || after == disks_.end() || after->second != before;
        }
        if (changed)
            report(gone);
    }
    // Runs on every call, so a card that gets mounted while its mounts are blocked is unmounted
    // again at the next wakeup.
    unmountBlocked();
}

// Storing a description returns true even when it equals the old one. A name that cannot be
// described and was not listed returns false and adds nothing to gone.
bool SystemDiskMonitor::refresh(const std::string& name, std::vector<std::string>& gone) {
    std::optional<DiskInfo> disk = describeDisk(name);
    if (disk) {
        disks_[name] = std::move(*disk);
        return true;
    }
    if (disks_.erase(name) == 0)
        return false;
    gone.push_back(name);
    std::lock_guard guard(lock_);
    firstSeen_.erase(name);
    return true;
}

void SystemDiskMonitor::report(const std::vector<std::string>& gone) {
    if (onDisappear_)
        for (const std::string& name : gone)
            onDisappear_(name);
    if (onChange_)
        onChange_(disks());
}

// Copied out of the name-keyed map and sorted again, so the order comes from sortInMonitorOrder,
// not from the names.
std::vector<DiskInfo> SystemDiskMonitor::disks() const {
    std::vector<DiskInfo> list;
    for (const auto& [name, disk] : disks_)
        list.push_back(disk);
    sortInMonitorOrder(list);
    return list;
}

// Gives nothing when udev has no block device by this name; partitions udev cannot describe are
// left out. The mount table is read anew here, not taken from mounts_.
std::optional<DiskInfo> SystemDiskMonitor::describeDisk(const std::string& name) {
    std::optional<BlockDeviceFacts> facts = udev_.blockDevice(name);
    if (!facts)
        return std::nullopt;
    std::vector<BlockDeviceFacts> partitions;
    for (const std::string& partition : sysfs_.partitionsOf(name))
        if (std::optional<BlockDeviceFacts> more = udev_.blockDevice(partition))
            partitions.push_back(std::move(*more));
    std::vector<MountEntry> mounts = readMountTable().value_or(std::vector<MountEntry>{});
    std::optional<DiskInfo> disk = buildDiskInfo(*facts, partitions, mounts);
    // try_emplace keeps the earliest time until the disk is removed. For example, a disk first
    // described at 1000.0 and again at 1005.0 gets 1000.0 both times.
    if (disk && disk->appearanceTime == 0) {
        std::lock_guard guard(lock_);
        disk->appearanceTime = firstSeen_.try_emplace(name, secondsNow()).first->second;
    }
    return disk;
}

// Only the set changes here; mounts are removed the next time processPendingEvents runs
// unmountBlocked.
void SystemDiskMonitor::setMountsBlocked(bool blocked, const std::string& name) {
    std::lock_guard guard(lock_);
    if (blocked)
        blocked_.insert(name);
    else
        blocked_.erase(name);
}

void SystemDiskMonitor::unmountBlocked() {
    // The set is copied so that lock_ is not held during the slow unmount calls.
    std::set<std::string> blocked;
    {
        std::lock_guard guard(lock_);
        blocked = blocked_;
    }
    if (blocked.empty())
        return;
    // One table serves every blocked disk; an unreadable table gives no mounts, so nothing is
    // unmounted this round.
    std::vector<MountEntry> table = readMountTable().value_or(std::vector<MountEntry>{});
    // On the GUI thread: no password prompt may hold it up.
    UDisks udisks(false);
    for (const std::string& name : blocked) {
        try {
            unmountAll(mountsOf(name, sysfs_, table), udisks);
        } catch (const FlashError&) {
            // Tried again at the next mount change; the write holds the
            // card exclusively meanwhile.
        }
    }
}

// Accepts only a whole disk that still exists in sysfs. Unlike unmountBlocked, an unreadable table
// is an error here and a failed unmount propagates.
void SystemDiskMonitor::unmount(const std::string& name) {
    if (!sysfs_.exists(name) || sysfs_.isPartition(name))
        throw FlashError::cardChanged();
    std::optional<std::vector<MountEntry>> table = readMountTable();
    if (!table)
        throw cardInUse("the mount table cannot be read");
    UDisks udisks(true);
    unmountAll(mountsOf(name, sysfs_, *table), udisks);
}

void SystemDiskMonitor::eject(const std::string& name) {
    if (!sysfs_.exists(name) || sysfs_.isPartition(name))
        throw FlashError::cardChanged();
    // Unmounting first is best effort; even after a refusal, UDisks still tries the eject and
    // reports its own result.
    try {
        unmount(name);
    } catch (const FlashError&) {
        // Only the eject's own result counts.
    }
    UDisks udisks(true);
    UDisks::Answer answer = udisks.eject(name);
    if (answer.outcome == UDisks::Answer::Outcome::refused)
        throw cardInUse(answer.message);
    if (answer.outcome == UDisks::Answer::Outcome::done)
        return;
    // Fallback when UDisks neither ejected nor refused: open the node without blocking, flush it,
    // then ask for a media eject.
    int fd = ::open(("/dev/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw cardInUse(systemMessage(errno));
    // Whatever the device can do, nothing may be left in a cache.
    ::fsync(fd);
    ::ioctl(fd, BLKFLSBUF, 0);
    // Loop devices skip the eject ioctl and count as done once they are flushed.
    int result = name.starts_with("loop") ? 0 : ::ioctl(fd, CDROMEJECT, 0);
    // errno is saved before close, which may change it.
    int error = errno;
    ::close(fd);
    // A device without a software eject (an SD slot, a disk image) is done
    // once it is flushed.
    if (result != 0 && error != ENOTTY && error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        throw cardInUse(systemMessage(error));
}

} // namespace morvex
