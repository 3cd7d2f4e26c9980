#pragma once

#include "MorvexCore/Flash/CardWriter.h"
#include "MorvexCore/System/FileHandle.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace morvex {

class SHA256Hasher;

// Rewrites the boot area of a card that already holds the OS (the partition
// table and everything up to the data partition) and keeps the data
// partition. Every check runs before the first byte is written, and nothing at
// or beyond the data partition's start is ever written.
struct KeepDataUpdate {
    static constexpr std::size_t sectorSize = 512;
    static constexpr std::uint32_t diskSignature = 0x36335030;

    using Table = std::array<std::byte, sectorSize>;
    struct Plan {
        std::uint64_t dataOffset = 0; // the data partition's first byte, on card and image alike
        Table table{};                // the image's table carrying the card's data partition entry
    };

    CardDevice& card;
    std::span<std::byte> bufferA; // image bytes
    std::span<std::byte> bufferB; // card bytes
    CardWriter& writer;
    const WriteProgress& progress;

    void run(const PreparedImage& image, FileHandle& imageFile, SHA256Hasher& hasher,
             std::uint64_t cardSize, std::int64_t blockSize,
             const std::filesystem::path& snapshotFolder);
    Plan plan(FileHandle& snapshot, std::uint64_t imageSize, std::uint64_t cardSize);
    void writeUpdate(const Plan& plan, FileHandle& snapshot);

    // An unnamed file in the folder that disappears with its descriptor.
    static FileHandle makeSnapshotFile(const std::filesystem::path& folder);
    // Checks a partition table of a medium of the given size and returns the
    // data partition's byte offset; FlashError.updateIncompatible otherwise.
    static std::uint64_t readMBRPartition3Offset(std::span<const std::byte> table,
                                                 std::uint64_t mediumSize);
    // Type, first sector and sector count of the entry at the offset are equal.
    static bool sameEntry(std::span<const std::byte> a, std::span<const std::byte> b,
                          std::size_t entryOffset);
    // 1024 bytes of an ext superblock carrying the OS data file system's UUID.
    static bool isOSDataSuperblock(std::span<const std::byte> bytes);
    // Refuses a boot partition that is not FAT12/16 or whose root directory
    // holds a setup file or authorized keys.
    static void scanBootPartition(std::uint64_t offset, std::uint64_t length, CardDevice& card,
                                  std::span<std::byte> buffer);
};

} // namespace morvex
