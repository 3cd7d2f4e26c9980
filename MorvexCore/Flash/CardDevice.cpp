#include "MorvexCore/Flash/CardDevice.h"

#include "MorvexCore/Flash/FlashError.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace morvex {

namespace {

std::string systemMessage(int error) {
    return std::generic_category().message(error);
}

} // namespace

CardIO CardIO::system() {
    return {
        [](int fd, void* buffer, std::size_t count, std::uint64_t offset) {
            return ::pread(fd, buffer, count, static_cast<off_t>(offset));
        },
        [](int fd, const void* buffer, std::size_t count, std::uint64_t offset) {
            return ::pwrite(fd, buffer, count, static_cast<off_t>(offset));
        },
        [](int fd) { return ::fsync(fd); },
    };
}

CardDevice::CardDevice(int fd, const CardIO& io) : fd_(fd), io_(io) {
    struct stat st {};
    blockDevice_ = ::fstat(fd_, &st) == 0 && S_ISBLK(st.st_mode);
    originalFlags_ = ::fcntl(fd_, F_GETFL);
    if (originalFlags_ < 0)
        return;
    if (originalFlags_ & O_DIRECT) {
        direct_ = true;
    } else if (::fcntl(fd_, F_SETFL, originalFlags_ | O_DIRECT) == 0) {
        // Devices and file systems that cannot bypass the cache refuse the
        // flag here; those are read back after dropping their cached pages.
        direct_ = true;
        changedFlags_ = true;
    }
}

CardDevice::~CardDevice() {
    if (changedFlags_)
        ::fcntl(fd_, F_SETFL, originalFlags_);
}

bool CardDevice::stopDirect() {
    if (!direct_ || originalFlags_ < 0)
        return false;
    if (::fcntl(fd_, F_SETFL, originalFlags_ & ~O_DIRECT) != 0)
        return false;
    direct_ = false;
    changedFlags_ = true;
    return true;
}

template <typename Call>
void CardDevice::transfer(std::uint64_t offset, std::size_t length, Call call) {
    std::size_t done = 0;
    while (done < length) {
        std::uint64_t position = offset + done;
        ssize_t n = call(done, length - done, position);
        if (n < 0) {
            int error = errno;
            if (error == EINTR)
                continue;
            // Uncached transfers need aligned sizes and offsets; after a
            // partial transfer or on a device with larger sectors they may
            // not be, so go on through the cache (dropped before reading back).
            if (error == EINVAL && stopDirect())
                continue;
            throw FlashError::write("The card stopped at byte " + std::to_string(position) + " (" +
                                    systemMessage(error) + "); write it again before using it");
        }
        if (n == 0)
            throw FlashError::write("The card ended at byte " + std::to_string(position));
        done += static_cast<std::size_t>(n);
    }
}

void CardDevice::writeAt(std::uint64_t offset, std::span<const std::byte> bytes) {
    transfer(offset, bytes.size(), [&](std::size_t done, std::size_t count, std::uint64_t at) {
        return io_.write(fd_, bytes.data() + done, count, at);
    });
}

void CardDevice::readAt(std::uint64_t offset, std::span<std::byte> bytes) {
    transfer(offset, bytes.size(), [&](std::size_t done, std::size_t count, std::uint64_t at) {
        return io_.read(fd_, bytes.data() + done, count, at);
    });
}

void CardDevice::flush() {
    while (io_.sync(fd_) != 0) {
        int error = errno;
        if (error == EINTR)
            continue;
        // Only what is not a block device may refuse to be synchronized: a
        // character device such as /dev/zero, or the plain files that stand
        // in for cards in the tests, keeps nothing back to wait for. On a
        // block device every failure means the card may not hold the image.
        if (error == EINVAL && !blockDevice_)
            break;
        throw FlashError::write("The card did not finish writing (" + systemMessage(error) + ")");
    }
    dropCache();
}

void CardDevice::dropCache() {
    // Without these a read-back after buffered writes would compare the page
    // cache with itself. Both are advisory; failures change nothing.
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    if (blockDevice_)
        ::ioctl(fd_, BLKFLSBUF, 0);
}

} // namespace morvex
