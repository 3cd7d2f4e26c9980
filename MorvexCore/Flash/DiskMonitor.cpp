/*
 * Orders the monitor's disk list by size and then by name, and builds the FlashError for an
 * unmount or eject that the system refused.
 */
#include "MorvexCore/Flash/DiskMonitor.h"

#include <algorithm>

namespace morvex {

void sortInMonitorOrder(std::vector<DiskInfo>& disks) {
    std::sort(disks.begin(), disks.end(), [](const DiskInfo& a, const DiskInfo& b) {
        if (a.size != b.size)
            return a.size < b.size;
        return a.bsdName < b.bsdName;
    });
}

FlashError cardInUse(const std::string& reason) {
    return FlashError::disk("The card is in use (" + reason +
                            "); close any window or app using it");
}

} // namespace morvex
