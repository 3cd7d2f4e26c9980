/*
 * Updates a card in place while keeping its data partition. run copies the image into an unnamed
 * snapshot file while hashing it, and goes on only if the hash equals the prepared image's. plan
 * checks both partition tables and both data-partition superblocks, and refuses a card whose boot
 * partition holds setup or key files. writeUpdate then writes and verifies the snapshot's bytes
 * from the second sector up to the data partition, and writes sector 0 last. Throughout, bufferA
 * carries snapshot bytes and bufferB carries card bytes.
 */
#include "MorvexCore/Flash/KeepDataUpdate.h"

#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/System/ByteOrder.h"
#include "MorvexCore/System/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace morvex {

namespace {

constexpr std::size_t sector = KeepDataUpdate::sectorSize;
// Offsets of the four 16-byte MBR partition entries. Each has its type byte at +4, its first
// sector at +8 and its sector count at +12.
constexpr std::size_t entry1 = 446;
constexpr std::size_t entry2 = 462;
constexpr std::size_t entry3 = 478;
constexpr std::size_t entry4 = 494;
constexpr std::size_t entrySize = 16;
// The ext superblock sits 1024 bytes into the data partition and is read whole.
constexpr std::size_t superblockOffset = 1024;
constexpr std::size_t superblockSize = 1024;

constexpr std::uint8_t dataFileSystemUUID[16] = {0xce, 0xf5, 0x8f, 0x4f, 0xa7, 0xa3, 0x40, 0xac,
                                                 0x9c, 0xb3, 0xbd, 0x8d, 0x89, 0xaa, 0xb6, 0x5f};

// Every failed layout check becomes the single updateIncompatible error, raised before the card is
// written.
void require(bool condition) {
    if (!condition)
        throw FlashError::updateIncompatible();
}

// A long-name part's 13 UTF-16 units, up to the first 0x0000 or 0xFFFF.
std::u16string longNameUnits(std::span<const std::byte> entry) {
    // Byte offsets of the 13 UTF-16 units within a 32-byte long-name entry: five units, then six,
    // then two, with the entry's other fields in between.
    static constexpr std::size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::u16string units;
    for (std::size_t offset : offsets) {
        char16_t unit = readLE16(entry, offset);
        // 0x0000 ends the name, and 0xFFFF pads the rest of its last part.
        if (unit == 0x0000 || unit == 0xFFFF)
            break;
        units += unit;
    }
    return units;
}

// UTF-16 to UTF-8, with every unpaired surrogate replaced.
std::string decodeUtf16Lossy(std::u16string_view units) {
    std::u32string scalars;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t unit = units[i];
        // A high surrogate followed by a low one combines into one scalar. Example: D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            scalars += 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            scalars += U'\uFFFD';
        } else {
            scalars += unit;
        }
    }
    return text::toUtf8(scalars);
}

} // namespace

FileHandle KeepDataUpdate::makeSnapshotFile(const std::filesystem::path& folder) {
    createDirectoryWithIntermediates(folder);
    // mkostemp replaces the trailing X's with a unique suffix and creates the file exclusively.
    // When errno is left at 0 on failure, EIO is reported instead.
    std::string path = (folder / "morvex-update.XXXXXX").string();
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        throwErrno(errno ? errno : EIO, "mkstemp");
    FileHandle file(fd);
    // Unlinking at once leaves only the descriptor, so the copy disappears when it is closed, even
    // after a crash.
    if (::unlink(path.c_str()) != 0)
        throwErrno(errno ? errno : EIO, "unlink");
    return file;
}

std::uint64_t KeepDataUpdate::readMBRPartition3Offset(std::span<const std::byte> table,
                                                      std::uint64_t mediumSize) {
    require(table.size() == sector);
    // Sector 0 must end in 0x55 0xAA and hold diskSignature at byte 440.
    require(byteAt(table, 510) == 0x55 && byteAt(table, 511) == 0xAA);
    require(readLE32(table, 440) == diskSignature);
    // Entries 1 to 3 must have type bytes 0x0E, 0x83 and 0x83, and entry 4 must be all zero bytes.
    require(byteAt(table, entry1 + 4) == 0x0E && byteAt(table, entry2 + 4) == 0x83 &&
            byteAt(table, entry3 + 4) == 0x83);
    require(std::all_of(table.begin() + entry4, table.begin() + entry4 + entrySize,
                        [](std::byte b) { return b == std::byte{0}; }));
    const std::uint64_t sectors = mediumSize / sector;
    // bound starts at 1, so no partition covers sector 0. Each partition must start at or after
    // the end of the previous one and fit within the medium's whole sectors. Example: first 8192
    // with count 100 sets bound to 8292.
    std::uint64_t bound = 1;
    for (std::size_t entry : {entry1, entry2, entry3}) {
        std::uint64_t first = readLE32(table, entry + 8);
        std::uint64_t count = readLE32(table, entry + 12);
        require(first >= bound && count >= 1 && first + count <= sectors);
        bound = first + count;
    }
    std::uint64_t dataFirst = readLE32(table, entry3 + 8);
    // The data partition must start on a 2048-sector boundary, at sector 4096 or later, and span
    // at least 4 sectors. Start 4096 gives byte offset 4096 × 512 = 2,097,152.
    require(dataFirst % 2048 == 0 && dataFirst >= 4096 && readLE32(table, entry3 + 12) >= 4);
    return dataFirst * sector;
}

bool KeepDataUpdate::sameEntry(std::span<const std::byte> a, std::span<const std::byte> b,
                               std::size_t entryOffset) {
    // Only the type, start and count are compared; the entry's other bytes may differ.
    return byteAt(a, entryOffset + 4) == byteAt(b, entryOffset + 4) &&
           readLE32(a, entryOffset + 8) == readLE32(b, entryOffset + 8) &&
           readLE32(a, entryOffset + 12) == readLE32(b, entryOffset + 12);
}

bool KeepDataUpdate::isOSDataSuperblock(std::span<const std::byte> bytes) {
    // 0xEF53 at byte 56 is the ext magic, and the 16 bytes at 104 must equal dataFileSystemUUID. A
    // short read fails the size check.
    return bytes.size() == superblockSize && readLE16(bytes, 56) == 0xEF53 &&
           std::memcmp(bytes.data() + 104, dataFileSystemUUID, sizeof dataFileSystemUUID) == 0;
}

void KeepDataUpdate::scanBootPartition(std::uint64_t offset, std::uint64_t length, CardDevice& card,
                                       std::span<std::byte> buffer) {
    // The caller's buffer is reused, one sector at a time, first for the boot sector and then for
    // each root-directory sector.
    std::span<std::byte> boot = buffer.first(sector);
    card.readAt(offset, boot);
    const std::uint64_t bytesPerSector = readLE16(boot, 11);
    const std::uint64_t reservedSectors = readLE16(boot, 14);
    const std::uint64_t fatCount = byteAt(boot, 16);
    const std::uint64_t rootEntries = readLE16(boot, 17);
    const std::uint64_t sectorsPerFAT = readLE16(boot, 22);
    // A fixed root directory and 16-bit FAT sizes: FAT12 or FAT16, not FAT32.
    require(bytesPerSector == 512 && reservedSectors != 0 && fatCount != 0 && rootEntries != 0 &&
            sectorsPerFAT != 0);
    // Example: 1 reserved sector, 2 FATs of 32 sectors and 512 root entries give rootStart = (1 +
    // 64) × 512 = 33280 and rootSize = 16384 bytes.
    const std::uint64_t rootStart = (reservedSectors + fatCount * sectorsPerFAT) * sector;
    const std::uint64_t rootSize = (rootEntries * 32 + sector - 1) / sector * sector;
    // The whole root directory must lie inside the boot partition, so no read below goes past it.
    require(rootStart + rootSize <= length);

    // Long-name parts come before their short entry, last part first, so each part is put in front
    // of the name gathered so far.
    std::u16string longName;
    for (std::uint64_t k = 0; k < rootSize; k += sector) {
        std::span<std::byte> directory = buffer.first(sector);
        card.readAt(offset + rootStart + k, directory);
        for (std::size_t at = 0; at < sector; at += 32) {
            std::span<const std::byte> entry = directory.subspan(at, 32);
            const std::uint8_t first = byteAt(entry, 0);
            // A first byte of 0 ends the directory, and nothing after it is scanned.
            if (first == 0x00)
                return;
            // 0xE5 marks a deleted entry, which also drops any long name gathered for it.
            if (first == 0xE5) {
                longName.clear();
                continue;
            }
            // Attribute 0x0F marks a long-name part. Bit 0x40 in its first byte marks the name's
            // last part, which starts a fresh name.
            if (byteAt(entry, 11) == 0x0F) {
                if (first & 0x40)
                    longName.clear();
                // Growth stops once the name reaches 259 units, so the string stays bounded
                // however many parts follow.
                if (longName.size() <= 259)
                    longName.insert(0, longNameUnits(entry));
                continue;
            }
            // The space-padded 8.3 form of SETUP.INI is refused whatever long name it carries.
            if (std::memcmp(entry.data(), "SETUP   INI", 11) == 0)
                throw FlashError::updateBootFiles();
            if (!longName.empty()) {
                // Long names are compared after lowercasing, so any capitalisation is refused.
                std::string name = text::toLower(decodeUtf16Lossy(longName));
                if (name == "authorized_keys" || name == "setup.ini")
                    throw FlashError::updateBootFiles();
            }
            // A short entry closes its long name either way.
            longName.clear();
        }
    }
}

KeepDataUpdate::Plan KeepDataUpdate::plan(FileHandle& snapshot, std::uint64_t imageSize,
                                          std::uint64_t cardSize) {
    // The snapshot's table must be read whole. The card's table is read through bufferB and copied
    // out because bufferB is reused below.
    Table imageTable{};
    require(snapshot.readAt(0, imageTable) == sector);
    card.readAt(0, bufferB.first(sector));
    Table cardTable{};
    std::copy_n(bufferB.begin(), sector, cardTable.begin());

    const std::uint64_t imageData = readMBRPartition3Offset(imageTable, imageSize);
    const std::uint64_t cardData = readMBRPartition3Offset(cardTable, cardSize);
    // The data partition must start at the same byte on both. The card's may be larger than the
    // image's but not smaller.
    require(imageData == cardData);
    require(readLE32(cardTable, entry3 + 12) >= readLE32(imageTable, entry3 + 12));
    // The first two partitions must match exactly, since the image's bytes for them are written at
    // those places.
    require(sameEntry(imageTable, cardTable, entry1) && sameEntry(imageTable, cardTable, entry2));

    std::array<std::byte, superblockSize> superblock{};
    std::size_t got = snapshot.readAt(imageData + superblockOffset, superblock);
    // The image's superblock is checked only as far as the snapshot actually holds it.
    require(isOSDataSuperblock(std::span<const std::byte>(superblock).first(got)));
    card.readAt(cardData + superblockOffset, bufferB.first(superblockSize));
    require(isOSDataSuperblock(bufferB.first(superblockSize)));

    scanBootPartition(std::uint64_t{readLE32(cardTable, entry1 + 8)} * sector,
                      std::uint64_t{readLE32(cardTable, entry1 + 12)} * sector, card, bufferB);

    Plan result;
    result.dataOffset = imageData;
    // The image's table is kept, but with the card's whole entry 3, so the card's data partition
    // keeps its extent.
    result.table = imageTable;
    std::copy_n(cardTable.begin() + entry3, entrySize, result.table.begin() + entry3);
    return result;
}

void KeepDataUpdate::writeUpdate(const Plan& plan, FileHandle& snapshot) {
    const std::uint64_t end = plan.dataOffset;
    for (WritePhase phase : {WritePhase::writing, WritePhase::verifying}) {
        // Both passes start at the second sector. Sector 0 is handled after the loop, so the old
        // table stays in place until the rest is written.
        for (std::uint64_t f = sector; f < end;) {
            writer.checkCancelled();
            std::size_t n = CardWriter::readImageChunk(bufferA, snapshot, f, end);
            if (phase == WritePhase::writing) {
                card.writeAt(f, bufferA.first(n));
            } else {
                card.readAt(f, bufferB.first(n));
                // In the verify pass bufferA is refilled from the snapshot and compared with what
                // the card returns in bufferB.
                if (std::memcmp(bufferA.data(), bufferB.data(), n) != 0)
                    throw FlashError::verify("The card returned different data at byte " +
                                             std::to_string(f));
            }
            f += n;
            // done counts from the second sector, so it reaches end - 512 here; the report after
            // the loop gives end.
            if (progress)
                progress(phase, f - sector, end);
        }

        // bufferA now holds the planned table instead of snapshot bytes.
        std::copy(plan.table.begin(), plan.table.end(), bufferA.begin());
        if (phase == WritePhase::writing) {
            writer.checkCancelled();
            // The old table stays until the new boot area is on the card.
            card.flush();
            // The first flush puts the boot area on the card before the table, and the second
            // flushes the table itself before verifying.
            card.writeAt(0, bufferA.first(sector));
            card.flush();
        } else {
            card.readAt(0, bufferB.first(sector));
            if (std::memcmp(bufferA.data(), bufferB.data(), sector) != 0)
                throw FlashError::verify("The card returned a different partition table");
        }
        if (progress)
            progress(phase, end, end);
    }
}

void KeepDataUpdate::run(const PreparedImage& image, FileHandle& imageFile, SHA256Hasher& hasher,
                         std::uint64_t cardSize, std::int64_t blockSize,
                         const std::filesystem::path& snapshotFolder) {
    // Only 512-byte blocks are accepted, because every offset here is counted in 512-byte sectors.
    if (blockSize != static_cast<std::int64_t>(sector))
        throw FlashError::updateIncompatible();

    // Every later step reads only this private copy, so what is written is
    // exactly what was hashed even if the image file changes meanwhile.
    FileHandle snapshot = makeSnapshotFile(snapshotFolder);
    // Each chunk is hashed and appended to the snapshot in order, up to image.size bytes.
    for (std::uint64_t offset = 0; offset < image.size;) {
        writer.checkCancelled();
        std::size_t n = CardWriter::readImageChunk(bufferA, imageFile, offset, image.size);
        hasher.update(bufferA.first(n));
        snapshot.writeAll(bufferA.first(n));
        offset += n;
    }
    // A mismatch stops the update before the card is read or written.
    if (sha256DigestHex(hasher.finish()) != image.sha256)
        throw FlashError::image("The image file changed since it was checked; nothing was written");

    // plan runs every check before writeUpdate writes anything.
    writeUpdate(plan(snapshot, image.size, cardSize), snapshot);
}

} // namespace morvex
