#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <sys/types.h>

namespace morvex {

// The calls made on a card descriptor. Each behaves like its system call
// (-1 with errno set on failure) so that tests can inject interruptions,
// partial transfers, zero counts and I/O errors.
struct CardIO {
    std::function<ssize_t(int fd, void* buffer, std::size_t count, std::uint64_t offset)> read;
    std::function<ssize_t(int fd, const void* buffer, std::size_t count, std::uint64_t offset)>
        write;
    std::function<int(int fd)> sync;

    // pread, pwrite and fsync.
    static CardIO system();
};

// A card descriptor for the length of one write. Transfers repeat interrupted
// calls and continue partial ones; read-backs come from the card, not from the
// page cache. The descriptor stays the caller's: it is never closed here and
// its flags are restored when this goes away.
class CardDevice {
public:
    CardDevice(int fd, const CardIO& io);
    ~CardDevice();
    CardDevice(const CardDevice&) = delete;
    CardDevice& operator=(const CardDevice&) = delete;

    // Both throw FlashError.write naming the card byte where the failing call started.
    void writeAt(std::uint64_t offset, std::span<const std::byte> bytes);
    void readAt(std::uint64_t offset, std::span<std::byte> bytes);

    // Waits until the card holds what was written and drops any cached copy,
    // so that the next read comes from the card. FlashError.write when the
    // card cannot finish.
    void flush();

    // True while transfers bypass the page cache (O_DIRECT).
    bool isDirect() const noexcept { return direct_; }

private:
    template <typename Call> void transfer(std::uint64_t offset, std::size_t length, Call call);
    bool stopDirect();
    void dropCache();

    int fd_;
    const CardIO& io_;
    int originalFlags_ = -1;
    bool direct_ = false;
    bool changedFlags_ = false;
    bool blockDevice_ = false;
};

} // namespace morvex
