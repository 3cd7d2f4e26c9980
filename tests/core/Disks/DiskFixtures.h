#pragma once

#include "tests/support/Command.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TemporaryFolder.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace morvex::test {

// Open descriptors of this process, to see that none is left behind.
inline std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

inline std::string loopName(const LoopDevice& loop) {
    return loop.path().filename().string();
}

// A card image with a FAT boot partition and a Linux data partition, as
// sfdisk and mkfs.vfat write them. The FAT file system is made once the loop
// device shows its partitions.
inline std::filesystem::path partitionedImage(const std::filesystem::path& file) {
    runChecked("truncate -s 64M " + shellQuote(file.string()));
    runChecked("printf 'label: dos\\n,24M,c\\n,,83\\n' | sfdisk -q " + shellQuote(file.string()));
    return file;
}

// The node of the loop device's first partition. Some kernels leave the
// partition scan to user space, so partx adds any that are missing.
inline std::string firstPartition(const LoopDevice& loop) {
    std::string node = loop.path().string() + "p1";
    if (!std::filesystem::exists(node))
        runCommand("partx -a " + shellQuote(loop.path().string()) + " 2>/dev/null");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(node) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(std::filesystem::exists(node)) << node << " did not appear";
    return node;
}

// Puts a FAT file system on the device, or ext2 where the kernel cannot mount
// FAT (some minimal kernels leave vfat out).
inline void makeMountableFileSystem(const std::string& node) {
    std::string known = readFile("/proc/filesystems");
    if (known.find("\tvfat\n") != std::string::npos)
        runChecked("mkfs.vfat " + shellQuote(node) + " >/dev/null");
    else
        runChecked("mke2fs -q -t ext2 " + shellQuote(node));
}

// A mount that goes away with the value.
class Mount {
public:
    Mount(const std::string& device, const std::filesystem::path& point) : point_(point) {
        std::filesystem::create_directories(point);
        mounted_ =
            runCommand("mount " + shellQuote(device) + " " + shellQuote(point.string())).status ==
            0;
    }
    ~Mount() {
        if (mounted_)
            ::umount2(point_.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    explicit operator bool() const { return mounted_; }

private:
    std::filesystem::path point_;
    bool mounted_ = false;
};

} // namespace morvex::test

#define MORVEX_SKIP_UNLESS_ROOT_BECAUSE(reason)                                                    \
    do {                                                                                           \
        if (::geteuid() != 0)                                                                      \
            GTEST_SKIP() << reason << "; run the tests as root to cover it";                       \
    } while (false)

#define MORVEX_SKIP_UNLESS_ROOT()                                                                  \
    MORVEX_SKIP_UNLESS_ROOT_BECAUSE("loop devices and mounts need root")

#define MORVEX_SKIP_UNLESS_ATTACHED(loop)                                                          \
    do {                                                                                           \
        if (!(loop))                                                                               \
            GTEST_SKIP() << "no loop device could be attached (losetup failed)";                   \
    } while (false)
