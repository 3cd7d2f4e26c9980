#pragma once

#include "MorvexCore/Shared/Inflater.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace morvex {

class FileHandle;
class SHA256Hasher;

// Where a streaming gzip reader stands between two chunks of input.
struct GzipUnpackState {
    enum class Stage : std::uint8_t { header, inflating, trailer, afterMember };

    Stage stage = Stage::header;
    std::vector<std::byte> pending;     // input received but not yet consumed
    std::unique_ptr<Inflater> inflater; // the current member's stream
    std::uint32_t crc = 0;              // CRC-32 of the current member's unpacked bytes
    std::uint32_t memberSize = 0;       // the current member's unpacked bytes modulo 2^32
    std::uint64_t members = 0;          // members completed so far
    bool padding = false;               // zero bytes followed the last member
    // How far the scan of an incomplete header got, so that the next chunk
    // resumes there instead of searching the name and comment again.
    std::size_t headerScanned = 0;      // header bytes searched so far
    std::uint8_t headerFieldsEnded = 0; // name and comment fields whose end was found

    // The input so far is a whole gzip stream: at least one member, and it
    // ended just after one (or in zero padding after one).
    bool complete() const noexcept { return stage == Stage::afterMember && members >= 1; }
};

// No card image unpacks to more than this (decimal gigabytes, as cards are sold).
inline constexpr std::uint64_t maximumUnpackedImageSize = 32'000'000'000;

// Consumes one chunk of a gzip image: unpacks every member into `output`,
// feeding the unpacked bytes to `hasher` and adding their count to `total`,
// and checks each member's CRC-32 and length. Throws FlashError.image for a
// stream that is not gzip or is corrupt or too large, PackageError for broken
// deflate data, and the write error of `output` unchanged.
void gunzipImage(std::span<const std::byte> chunk, GzipUnpackState& state, SHA256Hasher& hasher,
                 std::uint64_t& total, FileHandle& output);

// The file begins with the master boot record of an R36S OS image. Any
// problem reading it is a no.
bool isR36SImage(const std::filesystem::path& file);

} // namespace morvex
