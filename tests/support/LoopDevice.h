#pragma once

#include "tests/support/Command.h"

#include <filesystem>

namespace morvex::test {

// A loop device over a backing file, detached on every way out. Needs root.
// With `partitions` the kernel reads its partition table and makes a device
// for each partition.
class LoopDevice {
public:
    explicit LoopDevice(const std::filesystem::path& backing, bool partitions = false) {
        CommandResult result = runCommand(std::string("losetup -f --show ") +
                                          (partitions ? "-P " : "") + shellQuote(backing.string()));
        if (result.status == 0 && !result.output.empty())
            path_ = result.output.substr(0, result.output.find('\n'));
    }
    ~LoopDevice() {
        if (!path_.empty())
            runCommand("losetup -d " + shellQuote(path_.string()));
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::filesystem::path& path() const { return path_; }
    explicit operator bool() const { return !path_.empty(); }

private:
    std::filesystem::path path_;
};

} // namespace morvex::test
