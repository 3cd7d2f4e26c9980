/*
 * Reads unsigned little-endian and big-endian integers at an offset in a byte span or a string.
 * Nothing here checks bounds, so offset plus the width must lie inside the data.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Fixed-width integers read from on-disk structures (zip records, partition
// tables, file-system headers, executable headers). Callers check bounds first.
namespace morvex {

inline std::span<const std::byte> byteSpan(std::string_view bytes) {
    return std::as_bytes(std::span(bytes.data(), bytes.size()));
}

inline std::uint8_t byteAt(std::span<const std::byte> bytes, std::size_t offset) {
    return static_cast<std::uint8_t>(bytes[offset]);
}

inline std::uint16_t readLE16(std::span<const std::byte> bytes, std::size_t offset) {
    // The low byte comes first: bytes 0x34 0x12 give 0x1234. The bytes promote to int before
    // shifting, so no bits are lost.
    return static_cast<std::uint16_t>(byteAt(bytes, offset) | byteAt(bytes, offset + 1) << 8);
}

inline std::uint32_t readLE32(std::span<const std::byte> bytes, std::size_t offset) {
    // Built from two 16-bit reads. Each is widened to 32 bits before the shift, because shifting a
    // promoted 16-bit value by 16 could overflow a signed int.
    return static_cast<std::uint32_t>(readLE16(bytes, offset)) |
           static_cast<std::uint32_t>(readLE16(bytes, offset + 2)) << 16;
}

inline std::uint32_t readBE32(std::span<const std::byte> bytes, std::size_t offset) {
    // The first byte is the most significant: 12 34 56 78 gives 0x12345678. Each byte is cast to
    // 32 bits first, so the shift by 24 stays unsigned.
    return static_cast<std::uint32_t>(byteAt(bytes, offset)) << 24 |
           static_cast<std::uint32_t>(byteAt(bytes, offset + 1)) << 16 |
           static_cast<std::uint32_t>(byteAt(bytes, offset + 2)) << 8 |
           static_cast<std::uint32_t>(byteAt(bytes, offset + 3));
}

// The string overloads view the same characters as bytes without copying.
inline std::uint16_t readLE16(std::string_view bytes, std::size_t offset) {
    return readLE16(byteSpan(bytes), offset);
}

inline std::uint32_t readLE32(std::string_view bytes, std::size_t offset) {
    return readLE32(byteSpan(bytes), offset);
}

} // namespace morvex
