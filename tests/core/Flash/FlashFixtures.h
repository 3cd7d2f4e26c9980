/*
 * Shared fixtures for the flash tests: seeded noise bytes, PreparedImage records read from files
 * on disk, a raw read-write open, a FaultyIO wrapper around the system card calls, and
 * buildImages, which runs the disk tools to make a new OS image and an older card in a folder.
 * FaultyIO keeps its rules and its call log as public vectors. A test fills rules before it uses
 * the CardIO that io() returns, then reads calls or asks touched() afterwards. Each call made
 * through that CardIO is logged first and then answered either by the first matching rule or by
 * the real system call.
 */
#pragma once

#include "MorvexCore/Flash/CardDevice.h"
#include "MorvexCore/Flash/PreparedImage.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/System/FileHandle.h"
#include "tests/support/Command.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TemporaryFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace morvex::test {

// Bytes that never repeat in a way that would hide a misplaced chunk.
inline std::string noiseBytes(std::size_t size, std::uint32_t seed) {
    // A fixed seed gives the same bytes on every run, so equal size and seed always give equal
    // files.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// The record an image preparer would have made for the file as it is now.
inline PreparedImage preparedImageOf(const std::filesystem::path& file) {
    // Size and digest are read from the file as it is at this moment, so the record is stale if
    // the file changes later. The boolean is always false and the optional is empty, whatever the
    // file holds.
    return {file, std::filesystem::file_size(file), sha256OfFile(file), false, std::nullopt};
}

inline PreparedImage writeImage(const std::filesystem::path& file, std::string_view bytes) {
    // The file is written before it is measured and hashed, so the returned record describes
    // exactly these bytes.
    writeFile(file, bytes);
    return preparedImageOf(file);
}

inline FileHandle openReadWrite(const std::filesystem::path& path, int extraFlags = 0) {
    // O_CLOEXEC keeps the descriptor out of the child processes that the tests spawn. extraFlags
    // is ORed in on top of read-write.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | extraFlags);
    // The check comes straight after open, so errno still holds open's own error.
    if (fd < 0)
        throwErrno(path.c_str());
    return FileHandle(fd);
}

inline std::string fileSHA256(const std::filesystem::path& file) {
    return sha256OfFile(file);
}

// The card calls of the system, with faults injected at chosen card offsets,
// and a record of every call made.
class FaultyIO {
public:
    enum class Op { read, write, sync };
    enum class Fault { interrupted, partial, zero, ioError, invalid, corrupt };
    struct Rule {
        Op op;
        std::uint64_t at; // card offset of the call (ignored for sync)
        Fault fault;
        // Used only by Fault::partial: the real call then moves at most min(count, partialCount)
        // bytes.
        std::size_t partialCount = 0;
        // Each fault decrements this, and a rule at 0 is skipped. A negative start never reaches
        // 0, so such a rule fires on every match.
        int times = 1;
        // Skip is spent before times. For example, skip 2 with times 1 lets the first two matching
        // calls through and faults the third.
        int skip = 0; // matching calls to let through first
    };
    struct Call {
        Op op;
        std::uint64_t offset;
        std::size_t count;
    };

    // Rules are tried in order, and the first that matches and has times left decides the call. An
    // earlier rule therefore shadows a later one for the same op and offset.
    std::vector<Rule> rules;
    // Logged with the count the caller asked for, not the count a partial rule passed on.
    std::vector<Call> calls;

    CardIO io() {
        // The system calls are captured by value, but `this` is captured by pointer, so this
        // object must outlive the returned CardIO.
        CardIO system = CardIO::system();
        return {
            [this, system](int fd, void* buffer, std::size_t count, std::uint64_t offset) {
                return run(Op::read, offset, count, [&](std::size_t n, bool corrupt) {
                    ssize_t got = system.read(fd, buffer, n, offset);
                    // Only the first byte is flipped, and only when the real read returned at
                    // least one byte. A read that failed or hit the end is returned as it was.
                    if (corrupt && got > 0)
                        *static_cast<unsigned char*>(buffer) ^= 0xFF;
                    return got;
                });
            },
            [this, system](int fd, const void* buffer, std::size_t count, std::uint64_t offset) {
                return run(Op::write, offset, count, [&](std::size_t n, bool) {
                    return system.write(fd, buffer, n, offset);
                });
            },
            [this, system](int fd) -> int {
                // Sync goes through the same rule path with offset and count 0. Its int result is
                // widened to ssize_t and then narrowed back.
                return static_cast<int>(run(
                    Op::sync, 0, 0, [&](std::size_t, bool) { return ssize_t(system.sync(fd)); }));
            },
        };
    }

    // Only an exact start offset counts: a call that covered the offset without starting there
    // gives false.
    bool touched(Op op, std::uint64_t offset) const {
        for (const Call& call : calls)
            if (call.op == op && call.offset == offset)
                return true;
        return false;
    }

private:
    template <typename Real>
    ssize_t run(Op op, std::uint64_t offset, std::size_t count, Real real) {
        // Every call is logged before any rule is looked at, so faulted calls appear in the log
        // too.
        calls.push_back({op, offset, count});
        for (Rule& rule : rules) {
            // Sync rules match whatever their `at` holds, while read and write rules need the
            // exact offset.
            if (rule.op != op || (op != Op::sync && rule.at != offset) || rule.times == 0)
                continue;
            if (rule.skip > 0) {
                --rule.skip;
                continue;
            }
            --rule.times;
            switch (rule.fault) {
            case Fault::interrupted:
                // The error faults return -1 with errno set, as the system call would, and never
                // touch the card.
                errno = EINTR;
                return -1;
            case Fault::invalid:
                errno = EINVAL;
                return -1;
            case Fault::ioError:
                errno = EIO;
                return -1;
            case Fault::zero:
                // Zero bytes without an error, as a read at end of file gives.
                return 0;
            case Fault::partial:
                // For example, count 4096 with partialCount 512 makes a real 512-byte call and
                // returns its result.
                return real(std::min(count, rule.partialCount), false);
            case Fault::corrupt: // reads only: the first byte comes back flipped
                return real(count, true);
            }
        }
        // With no matching rule, or every match used up, the real call runs with the full count.
        return real(count, false);
    }
};

// The same filesystem UUID is given to the data partitions of both the image and the card.
inline constexpr const char* dataUUID = "cef58f4f-a7a3-40ac-9cb3-bd8d89aab65f";

// Builds a new OS image (image.img) and a card (card.img, `cardBytes` long)
// that holds an older OS and a user's data, with the disk tools, into a
// folder. The card's data partition runs to its end.
inline void buildImages(const std::filesystem::path& folder, std::uint64_t cardBytes = 67108864) {
    // part() copies file $2 into $1 at sector $3: seek is in bytes ($3 * 512), and notrunc keeps
    // the rest of $1. mkfs.vfat -C 16384 makes 16 MiB, which is the 32768-sector boot partition.
    // The image is 34603008 bytes, that is 67584 sectors, so it ends right after its third
    // partition (51200 + 16384). The card's data filesystem is cardBytes - 26214400 bytes, for
    // example 40894464 bytes for the default 64 MiB, so it fills the card to its end. The kernels
    // differ in size and boot.ini reads new or old, so the two sides can be told apart.
    const std::string script = R"(set -e
export MTOOLS_SKIP_CHECK=1
part() { dd if="$2" of="$1" bs=1M seek=$(($3 * 512)) oflag=seek_bytes conv=notrunc status=none; }

mkfs.vfat -F 16 -n MORVEXBOOT -C image-boot.img 16384 >/dev/null
head -c 3000000 /dev/urandom > kernel; echo new > boot.ini
mcopy -i image-boot.img kernel ::/KERNEL; mcopy -i image-boot.img boot.ini ::/boot.ini
truncate -s 8M image-system.img; mke2fs -q -F -t ext4 image-system.img
truncate -s 8M image-data.img; mke2fs -q -F -t ext4 -U )" +
                               std::string(dataUUID) + R"( -L MORVEXDATA image-data.img
truncate -s 34603008 image.img
printf 'label: dos\nlabel-id: 0x36335030\nunit: sectors\n\nstart=2048, size=32768, type=e, bootable\nstart=34816, size=16384, type=83\nstart=51200, size=16384, type=83\n' | sfdisk -q image.img
part image.img image-boot.img 2048; part image.img image-system.img 34816; part image.img image-data.img 51200

mkfs.vfat -F 16 -n MORVEXBOOT -C card-boot.img 16384 >/dev/null
head -c 2000000 /dev/urandom > kernel; echo old > boot.ini
mcopy -i card-boot.img kernel ::/KERNEL; mcopy -i card-boot.img boot.ini ::/boot.ini
truncate -s 8M card-system.img; mke2fs -q -F -t ext4 card-system.img
truncate -s )" + std::to_string(cardBytes - 51200 * 512) +
                               R"( card-data.img; mke2fs -q -F -t ext4 -U )" +
                               std::string(dataUUID) + R"( -L MORVEXDATA card-data.img
head -c 5000000 /dev/urandom > save.dat; debugfs -w -R "write save.dat save.dat" card-data.img >/dev/null 2>&1
truncate -s )" + std::to_string(cardBytes) +
                               R"( card.img
printf 'label: dos\nlabel-id: 0x36335030\nunit: sectors\n\nstart=2048, size=32768, type=e\nstart=34816, size=16384, type=83\nstart=51200, type=83\n' | sfdisk -q card.img
part card.img card-boot.img 2048; part card.img card-system.img 34816; part card.img card-data.img 51200
)";
    // The script runs inside folder, so its scratch files (kernel, save.dat, the partition images)
    // land there beside image.img and card.img.
    test::runChecked("cd " + test::shellQuote(folder.string()) + " && bash -c " +
                     test::shellQuote(script));
}

} // namespace morvex::test
