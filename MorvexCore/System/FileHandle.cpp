/*
 * Owns one descriptor that is closed on destruction or move-assignment, opens regular files for
 * reading without blocking on FIFOs or devices, and retries reads and writes that EINTR
 * interrupts; every failure becomes a std::system_error from throwErrno.
 */
#include "MorvexCore/System/FileHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace morvex {

void throwErrno(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

void throwErrno(const char* what) {
    // errno is read here, so callers must call this before anything else can change it.
    throwErrno(errno, what);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed before this takes over the other's; release leaves the
        // other at -1, so its destructor closes nothing.
        close();
        fd_ = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    close();
}

FileHandle FileHandle::openForReading(const std::filesystem::path& path) {
    // Without O_NONBLOCK the open of a FIFO waits for a writer that may never
    // come; a device may wait for its medium or never end.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwErrno(path.c_str());
    // Wrapping fd at once means every later throw in this function closes it.
    FileHandle file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throwErrno(path.c_str());
    if (S_ISDIR(status.st_mode))
        throwErrno(EISDIR, path.c_str());
    if (!S_ISREG(status.st_mode))
        throwErrno(EINVAL, (path.string() + " is not a regular file").c_str());
    // O_NONBLOCK is cleared once the file is known to be regular, so later reads are ordinary
    // blocking reads.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        throwErrno(path.c_str());
    return file;
}

int FileHandle::release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileHandle::close() noexcept {
    if (fd_ >= 0)
        ::close(fd_); // a failure to close a descriptor we only read is of no use to anyone
    fd_ = -1;
}

std::size_t FileHandle::read(std::span<std::byte> buffer) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throwErrno("read");
    }
}

std::size_t FileHandle::readAt(std::uint64_t offset, std::span<std::byte> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done,
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("pread");
        }
        // A zero read is the end of the file, so the count falls short of the buffer only there;
        // for example, asking for 10 bytes at offset 95 of a 100-byte file gives 5.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void FileHandle::writeAll(std::span<const std::byte> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("write");
        }
        done += static_cast<std::size_t>(n);
    }
}

std::uint64_t FileHandle::length() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throwErrno("fstat");
    if (S_ISREG(st.st_mode))
        return static_cast<std::uint64_t>(st.st_size);
    // Anything that is not regular is measured by seeking to its end, which also leaves the
    // current offset there.
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0)
        throwErrno("lseek");
    return static_cast<std::uint64_t>(end);
}

} // namespace morvex
