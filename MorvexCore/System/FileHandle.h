#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace morvex {

// An owned file descriptor. Read errors are std::system_error with the errno;
// interrupted calls are retried.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) noexcept : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    // Opens a regular file for reading at offset 0; throws std::system_error.
    // Anything else in its place (a folder, a FIFO, a device) is refused at
    // once (EISDIR, EINVAL) rather than waited on.
    static FileHandle openForReading(const std::filesystem::path& path);

    int fd() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept;
    void close() noexcept;

    // One read at the current offset; returns 0 at the end of the file.
    std::size_t read(std::span<std::byte> buffer);
    // Reads at an absolute offset until the buffer is full or the file ends.
    std::size_t readAt(std::uint64_t offset, std::span<std::byte> buffer);
    // Writes the whole buffer at the current offset.
    void writeAll(std::span<const std::byte> bytes);
    std::uint64_t length();

private:
    int fd_ = -1;
};

// Throws std::system_error for errno with the operation's name as context.
[[noreturn]] void throwErrno(const char* what);
[[noreturn]] void throwErrno(int error, const char* what);

} // namespace morvex
