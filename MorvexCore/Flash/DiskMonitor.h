#pragma once

#include "MorvexCore/Flash/DiskInfo.h"
#include "MorvexCore/Flash/FlashError.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvex {

// The launcher's one view of the machine's disks: the whole disks that hold a
// medium, kept up to date from the system's disk events, plus the operations
// a card write needs. The flash model talks to this interface only, so that
// its tests can put a fake in its place.
//
// Events are taken in on the thread that calls processPendingEvents (the GUI
// thread, when the descriptor becomes readable); the callbacks run there,
// within that call. describeDisk and setMountsBlocked belong to that thread
// too. unmount and eject block and may run on any thread.
class DiskMonitor {
public:
    using ChangeHandler = std::function<void(const std::vector<DiskInfo>&)>;
    using DisappearHandler = std::function<void(const std::string& bsdName)>;

    virtual ~DiskMonitor() = default;

    // Called with the whole list, in monitor order, after every change.
    void setOnChange(ChangeHandler handler) { onChange_ = std::move(handler); }
    // Called when a whole disk that was listed goes away, before the new list.
    void setOnDisappear(DisappearHandler handler) { onDisappear_ = std::move(handler); }
    const ChangeHandler& onChange() const { return onChange_; }
    const DisappearHandler& onDisappear() const { return onDisappear_; }

    // Starts listening and reports the disks already present; later calls do
    // nothing. Throws std::system_error when the system's disk events cannot
    // be received: no card can be offered then.
    virtual void start() = 0;
    // Readable whenever processPendingEvents has work; -1 before start.
    virtual int descriptor() const = 0;
    // Takes in every waiting event without blocking.
    virtual void processPendingEvents() = 0;

    // The disks currently listed, in monitor order.
    virtual std::vector<DiskInfo> disks() const = 0;
    // A fresh description of a whole disk, not stored; nothing when there is
    // no such disk, it is not a whole disk or holds no medium.
    virtual std::optional<DiskInfo> describeDisk(const std::string& bsdName) = 0;
    // While blocked, the disk's file systems are unmounted as soon as they
    // get mounted.
    virtual void setMountsBlocked(bool blocked, const std::string& bsdName) = 0;
    // Unmounts every file system of the whole disk. FlashError.cardChanged
    // when there is no such disk; FlashError.disk when the system refuses.
    virtual void unmount(const std::string& bsdName) = 0;
    // Unmounts what it can, then ejects the medium; only the eject's own
    // failure counts. Errors as for unmount.
    virtual void eject(const std::string& bsdName) = 0;

protected:
    ChangeHandler onChange_;
    DisappearHandler onDisappear_;
};

// Monitor order: size ascending, equal sizes by name in plain byte order.
void sortInMonitorOrder(std::vector<DiskInfo>& disks);

// The failure of an unmount or eject that the system refused, with its reason.
FlashError cardInUse(const std::string& reason);

} // namespace morvex
