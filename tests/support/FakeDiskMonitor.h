#pragma once

#include "MorvexCore/Flash/DiskMonitor.h"
#include "MorvexCore/Flash/FlashError.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvex::test {

// A disk monitor whose disks the test puts in and takes out. Callbacks run
// inside appear and vanish, as the real monitor runs them inside
// processPendingEvents. unmount and eject may be called from worker threads.
class FakeDiskMonitor : public DiskMonitor {
public:
    void start() override {
        std::unique_lock guard(lock_);
        ++starts_;
        if (started_)
            return;
        started_ = true;
        guard.unlock();
        if (onChange_ && !disks().empty())
            onChange_(disks());
    }
    int descriptor() const override { return -1; }
    void processPendingEvents() override {}

    std::vector<DiskInfo> disks() const override {
        std::lock_guard guard(lock_);
        std::vector<DiskInfo> list;
        for (const auto& [name, disk] : present_)
            list.push_back(disk);
        sortInMonitorOrder(list);
        return list;
    }
    std::optional<DiskInfo> describeDisk(const std::string& bsdName) override {
        std::lock_guard guard(lock_);
        auto found = present_.find(bsdName);
        return found == present_.end() ? std::nullopt : std::optional(found->second);
    }
    void setMountsBlocked(bool blocked, const std::string& bsdName) override {
        std::lock_guard guard(lock_);
        calls_.push_back((blocked ? "block " : "unblock ") + bsdName);
        if (blocked)
            blocked_.insert(bsdName);
        else
            blocked_.erase(bsdName);
    }
    void unmount(const std::string& bsdName) override { request("unmount", bsdName); }
    void eject(const std::string& bsdName) override { request("eject", bsdName); }

    // A disk arrives, or its description changes.
    void appear(const DiskInfo& disk) {
        {
            std::lock_guard guard(lock_);
            present_[disk.bsdName] = disk;
        }
        if (onChange_)
            onChange_(disks());
    }
    // A disk goes away.
    void vanish(const std::string& bsdName) {
        {
            std::lock_guard guard(lock_);
            if (present_.erase(bsdName) == 0)
                return;
        }
        if (onDisappear_)
            onDisappear_(bsdName);
        if (onChange_)
            onChange_(disks());
    }
    // The next unmount or eject ("unmount", "eject") of any disk fails so.
    void failNext(const std::string& operation, const FlashError& error) {
        std::lock_guard guard(lock_);
        failures_.insert_or_assign(operation, error);
    }

    // "block sdb", "unmount sdb", "eject sdb", ... in the order they came.
    std::vector<std::string> calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }
    std::set<std::string> blocked() const {
        std::lock_guard guard(lock_);
        return blocked_;
    }
    int starts() const {
        std::lock_guard guard(lock_);
        return starts_;
    }

private:
    void request(const std::string& operation, const std::string& bsdName) {
        std::lock_guard guard(lock_);
        calls_.push_back(operation + " " + bsdName);
        if (!present_.contains(bsdName))
            throw FlashError::cardChanged();
        auto failure = failures_.find(operation);
        if (failure != failures_.end()) {
            FlashError error = failure->second;
            failures_.erase(failure);
            throw error;
        }
    }

    mutable std::mutex lock_;
    bool started_ = false;
    int starts_ = 0;
    std::map<std::string, DiskInfo> present_;
    std::vector<std::string> calls_;
    std::set<std::string> blocked_;
    std::map<std::string, FlashError> failures_;
};

} // namespace morvex::test
