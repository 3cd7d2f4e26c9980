/*
 * Wraps libudev for the machine's block devices. Udev owns a udev context that the other parts
 * use: blockDevice gathers a device's sysfs attributes, udev properties and underlying devices
 * into a BlockDeviceFacts, and diskNames lists whole disks. UdevMonitor takes the context's handle
 * to open a netlink monitor that lets only block devices through. Its descriptor signals when
 * events wait, and receive drains them one at a time without blocking, naming for each the whole
 * disk it belongs to.
 */
#include "MorvexCore/System/Udev.h"

#include "MorvexCore/System/SysfsBlocks.h"

#include <cerrno>
#include <libudev.h>
#include <memory>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace morvex {

namespace {

// Deleters that let unique_ptr drop libudev's references, so every early return in the functions
// below releases the device or enumeration it took.
struct DeviceRelease {
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
using Device = std::unique_ptr<udev_device, DeviceRelease>;

struct EnumerateRelease {
    void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
};

// The attributes the disk model reads.
constexpr const char* attributeNames[] = {
    "dev",
    "size",
    "partition",
    "removable",
    "ro",
    "diskseq",
    "queue/logical_block_size",
    "device/vendor",
    "device/model",
    "device/type",
    "device/name",
    "loop/backing_file",
};

// Callers clear errno before the libudev call, so a nonzero errno here was set by that call; when
// the call left none, the caller's fallback code is reported instead.
int errorOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

} // namespace

Udev::Udev() {
    // Cleared so that errorOr reports only a code that udev_new itself set, or ENOMEM when it set
    // none.
    errno = 0;
    udev_ = udev_new();
    if (!udev_)
        throw std::system_error(errorOr(ENOMEM), std::generic_category(), "udev_new");
}

Udev::~Udev() {
    udev_unref(udev_);
}

std::optional<BlockDeviceFacts> Udev::blockDevice(const std::string& name) const {
    // Names that isPlainDeviceName refuses give nothing before libudev is asked to look them up.
    if (!isPlainDeviceName(name))
        return std::nullopt;
    Device device(udev_device_new_from_subsystem_sysname(udev_, "block", name.c_str()));
    if (!device)
        return std::nullopt;
    BlockDeviceFacts facts;
    facts.name = name;
    if (const char* path = udev_device_get_devpath(device.get()))
        facts.devicePath = path;
    // Each listed attribute the device lacks is left out of the map, not stored as an empty text.
    for (const char* attribute : attributeNames) {
        if (const char* value = udev_device_get_sysattr_value(device.get(), attribute)) {
            std::string text = value;
            // Trailing line breaks and spaces are trimmed, so a value read as "8\n" is stored as
            // "8".
            while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                text.pop_back();
            facts.attributes.emplace(attribute, std::move(text));
        }
    }
    for (udev_list_entry* entry = udev_device_get_properties_list_entry(device.get()); entry;
         entry = udev_list_entry_get_next(entry)) {
        const char* key = udev_list_entry_get_name(entry);
        const char* value = udev_list_entry_get_value(entry);
        // Entries without a key or a value are skipped; std::map::emplace keeps the first value
        // when a key repeats.
        if (key && value)
            facts.properties.emplace(key, value);
    }
    // The underlying devices come from sysfs through SysfsBlocks, not from libudev.
    facts.slaves = SysfsBlocks().slavesOf(name);
    return facts;
}

std::vector<std::string> Udev::diskNames() const {
    std::vector<std::string> names;
    std::unique_ptr<udev_enumerate, EnumerateRelease> enumerate(udev_enumerate_new(udev_));
    // Any failure while setting up or scanning the enumeration gives an empty list, not an
    // exception.
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "block") < 0 ||
        udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", "disk") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return names;
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate.get()); entry;
         entry = udev_list_entry_get_next(entry)) {
        std::string path = udev_list_entry_get_name(entry);
        std::size_t slash = path.rfind('/');
        // Each entry is a sysfs path; its last segment is the kernel name, so
        // "/sys/devices/virtual/block/loop0" gives "loop0".
        names.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    return names;
}

UdevMonitor::UdevMonitor(const Udev& udev) {
    // udevd announces a device only once its rules ran, so its properties are
    // complete; without udevd the kernel's own announcements are all there is.
    bool udevdRuns = ::access("/run/udev/control", F_OK) == 0;
    // Cleared for the same reason as in the Udev constructor; EIO stands in when the call sets no
    // errno.
    errno = 0;
    monitor_ = udev_monitor_new_from_netlink(udev.handle(), udevdRuns ? "udev" : "kernel");
    if (!monitor_)
        throw std::system_error(errorOr(EIO), std::generic_category(), "udev monitor");
    int result = udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr);
    if (result >= 0)
        result = udev_monitor_enable_receiving(monitor_);
    if (result < 0) {
        // A constructor that throws never runs the destructor, so the monitor is released here.
        // libudev returns negative errno values, hence -result.
        udev_monitor_unref(monitor_);
        throw std::system_error(-result, std::generic_category(), "udev monitor");
    }
}

UdevMonitor::~UdevMonitor() {
    udev_monitor_unref(monitor_);
}

int UdevMonitor::descriptor() const noexcept {
    return udev_monitor_get_fd(monitor_);
}

std::optional<UdevMonitor::Event> UdevMonitor::receive() {
    // The socket is non-blocking: an empty queue gives no device.
    for (;;) {
        // A null device means the queue is empty, and the loop ends with nothing.
        Device device(udev_monitor_receive_device(monitor_));
        if (!device)
            return std::nullopt;
        const char* action = udev_device_get_action(device.get());
        const char* name = udev_device_get_sysname(device.get());
        const char* path = udev_device_get_devpath(device.get());
        // Announcements without an action, name or path are dropped, and the next waiting one is
        // read.
        if (!action || !name || !path)
            continue;
        // A partition's folder sits in its disk's folder, also in the
        // announcement of a partition (or disk) that is already gone.
        std::string disk = name;
        const char* type = udev_device_get_devtype(device.get());
        if (type && std::string_view(type) == "partition") {
            std::string_view folder(path);
            // For the path ".../block/sda/sda1", the folder is ".../block/sda" and the disk is
            // "sda".
            folder = folder.substr(0, folder.rfind('/'));
            disk = folder.substr(folder.rfind('/') + 1);
        }
        return Event{action, name, disk};
    }
}

} // namespace morvex
