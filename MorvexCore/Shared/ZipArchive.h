#pragma once

#include "MorvexCore/System/FileHandle.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// One central-directory record.
struct ZipEntry {
    std::string name; // "/"-separated; a folder's trailing "/" removed
    std::uint16_t method = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
    bool isDirectory = false;
    bool isExecutable = false;

    friend bool operator==(const ZipEntry&, const ZipEntry&) = default;
};

// A read-only reader for the small subset of the zip format that a package
// needs: stored and deflated entries, no ZIP64, no split archives, no
// encryption, no links, devices or setuid files, safe relative UTF-8 names
// without duplicates. Anything else is refused with PackageError.invalid.
// Only the tail, the directory and one 1 MiB chunk are ever held in memory.
class ZipArchive {
public:
    static constexpr std::uint64_t tailSearchSize = 22 + 65535;
    static constexpr std::uint64_t maxDirectorySize = 16 * 1024 * 1024;
    static constexpr std::size_t chunkSize = 1 << 20;
    using ChunkHandler = std::function<void(std::span<const std::byte>)>;

    explicit ZipArchive(const std::filesystem::path& url);

    const std::filesystem::path& url() const noexcept { return url_; }
    const std::vector<ZipEntry>& entries() const noexcept { return entries_; }
    std::uint64_t length() const noexcept { return length_; }

    // The first file (not folder) entry with exactly this name, or null.
    const ZipEntry* entry(std::string_view name) const;
    // The whole entry, refused before any read when its size is above the limit.
    std::string data(const ZipEntry& entry, std::uint64_t limit);
    // Streams the uncompressed bytes in chunks of at most 1 MiB, in order.
    void extract(const ZipEntry& entry, const ChunkHandler& handler);

private:
    void readDirectory();

    std::filesystem::path url_;
    std::vector<ZipEntry> entries_;
    FileHandle handle_;
    std::uint64_t length_ = 0;
};

} // namespace morvex
