/*
 * Describes the host and classifies an entry file by its first bytes. current is one fixed
 * Platform, and supports checks a package's target and tier against it. detectFormat opens the
 * file without blocking and reads it once. It reports a script for "#!", one CPU type from a
 * single-architecture header, the first word of each entry from a table header, or other.
 * cpuTypeForTarget gives a triple's first piece in the same form as those CPU types.
 */
#include "MorvexCore/Library/Platform.h"

#include "MorvexCore/System/ByteOrder.h"
#include "MorvexCore/System/FileHandle.h"

#include <array>
#include <cerrno>
#include <fcntl.h>

namespace morvex {

const Platform& Platform::current() {
    static const Platform host{{"x86_64-apple-darwin"}, "full"};
    return host;
}

bool Platform::supports(std::string_view target, std::string_view packageTier) const {
    bool listed = false;
    for (const std::string& t : targets)
        listed = listed || t == target;
    // A lite package runs on any host that lists its target. A full package needs a full host.
    return listed && (packageTier == "lite" || packageTier == tier);
}

ExecutableFormat detectFormat(const std::filesystem::path& file) {
    // Non-blocking, so that a FIFO in the way cannot hang the caller.
    int fd;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return ExecutableFormat::other();
    FileHandle handle(fd);

    std::array<std::byte, 4096> buffer{};
    std::size_t count = 0;
    try {
        count = handle.read(buffer);
    } catch (const std::system_error&) {
        return ExecutableFormat::other();
    }
    std::span<const std::byte> b(buffer.data(), count);
    if (count < 4)
        return ExecutableFormat::other();
    if (b[0] == std::byte{'#'} && b[1] == std::byte{'!'})
        return ExecutableFormat::script();

    // Clearing bit 0 accepts both magics that differ only in that bit. The word at offset 12 must
    // be 2, otherwise the file is other.
    if ((readLE32(b, 0) & ~1u) == 0xFEEDFACE) {
        if (count < 16 || readLE32(b, 12) != 2)
            return ExecutableFormat::other();
        return ExecutableFormat::machO({static_cast<std::int32_t>(readLE32(b, 4))});
    }

    std::uint32_t magic = readBE32(b, 0);
    if ((magic & ~1u) == 0xCAFEBABE) {
        if (count < 8)
            return ExecutableFormat::other();
        std::uint32_t n = readBE32(b, 4);
        // Entries are 20 bytes for the exact magic and 32 for the other one. With n = 2 and
        // 20-byte entries, at least 48 bytes must have been read.
        std::size_t entrySize = magic == 0xCAFEBABE ? 20 : 32;
        // With at most 31 entries of 32 bytes, the table needs at most 1000 bytes, so it always
        // fits in the one 4096-byte read.
        if (n < 1 || n > 31 || count < n * entrySize + 8)
            return ExecutableFormat::other();
        std::vector<std::int32_t> types;
        for (std::uint32_t i = 0; i < n; ++i)
            types.push_back(static_cast<std::int32_t>(readBE32(b, 8 + i * entrySize)));
        return ExecutableFormat::machO(std::move(types));
    }
    return ExecutableFormat::other();
}

std::optional<std::int32_t> cpuTypeForTarget(std::string_view target) {
    // Leading dashes are skipped. Without a further dash, the whole rest is the first piece, so
    // plain "x86_64" still matches.
    std::size_t start = target.find_first_not_of('-');
    if (start == std::string_view::npos)
        return std::nullopt;
    std::size_t end = target.find('-', start);
    std::string_view first =
        target.substr(start, end == std::string_view::npos ? target.npos : end - start);
    if (first == "aarch64" || first == "arm64")
        return cpuTypeArm64;
    if (first == "x86_64")
        return cpuTypeX86_64;
    return std::nullopt;
}

} // namespace morvex
