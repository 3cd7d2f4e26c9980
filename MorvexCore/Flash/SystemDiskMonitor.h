#pragma once

#include "MorvexCore/Flash/DiskMonitor.h"
#include "MorvexCore/System/MountTable.h"
#include "MorvexCore/System/SysfsBlocks.h"
#include "MorvexCore/System/Udev.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace morvex {

// The disk monitor on Linux: udev events for disks and partitions, the mount
// table for mounts, sysfs and the udev database for descriptions.
class SystemDiskMonitor final : public DiskMonitor {
public:
    // Throws std::system_error when libudev or epoll cannot be set up.
    SystemDiskMonitor();
    ~SystemDiskMonitor() override;

    void start() override;
    int descriptor() const override;
    void processPendingEvents() override;

    std::vector<DiskInfo> disks() const override;
    std::optional<DiskInfo> describeDisk(const std::string& bsdName) override;
    void setMountsBlocked(bool blocked, const std::string& bsdName) override;
    void unmount(const std::string& bsdName) override;
    void eject(const std::string& bsdName) override;

private:
    // Describes the disk anew and stores the result; a disk that went away or
    // lost its medium leaves the list. True when the list changed or a
    // description was stored.
    bool refresh(const std::string& bsdName, std::vector<std::string>& gone);
    void report(const std::vector<std::string>& gone);
    void unmountBlocked();

    Udev udev_;
    SysfsBlocks sysfs_;
    std::unique_ptr<UdevMonitor> events_;
    int poll_ = -1;       // epoll over the udev socket and the mount table
    int mountTable_ = -1; // /proc/self/mountinfo, which signals every mount change
    bool started_ = false;
    std::map<std::string, DiskInfo> disks_;
    std::vector<MountEntry> mounts_; // as last seen

    mutable std::mutex lock_;
    std::set<std::string> blocked_;
    // When the monitor first saw a disk, for kernels that do not number media.
    std::map<std::string, double> firstSeen_;
};

} // namespace morvex
