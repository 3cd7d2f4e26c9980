#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct udev;
struct udev_monitor;

namespace morvex {

// What sysfs and the udev database say about one block device.
struct BlockDeviceFacts {
    std::string name;       // kernel name, e.g. sdb or mmcblk0p1
    std::string devicePath; // below /sys, e.g. /devices/virtual/block/loop0
    // sysfs attributes by their path below the device's folder ("size",
    // "queue/logical_block_size", "device/vendor"); missing ones are absent.
    std::map<std::string, std::string> attributes;
    // udev properties (ID_BUS, ID_FS_LABEL, DISKSEQ, ...); where udevd does not
    // run only the kernel's own.
    std::map<std::string, std::string> properties;
    // Names of the devices it is built on (device-mapper, md).
    std::vector<std::string> slaves;

    bool operator==(const BlockDeviceFacts&) const = default;
};

// The machine's block devices through libudev.
class Udev {
public:
    // Throws std::system_error when libudev cannot be set up.
    Udev();
    ~Udev();
    Udev(const Udev&) = delete;
    Udev& operator=(const Udev&) = delete;

    // Nothing when the kernel has no block device of that name.
    std::optional<BlockDeviceFacts> blockDevice(const std::string& name) const;
    // Names of every block device that is not a partition.
    std::vector<std::string> diskNames() const;

    struct udev* handle() const noexcept {
        return udev_;
    }

private:
    struct udev* udev_ = nullptr;
};

// Block-device events from udevd when it runs, else straight from the kernel.
class UdevMonitor {
public:
    struct Event {
        std::string action; // add, remove, change, ...
        std::string name;
        std::string disk; // the whole disk: the device itself, or a partition's disk
        bool operator==(const Event&) const = default;
    };

    // Throws std::system_error when the netlink socket cannot be opened.
    explicit UdevMonitor(const Udev& udev);
    ~UdevMonitor();
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    // Readable when events wait.
    int descriptor() const noexcept;
    // The next waiting event; nothing when none waits. Never blocks.
    std::optional<Event> receive();

private:
    struct udev_monitor* monitor_ = nullptr;
};

} // namespace morvex
