/*
 * Implements the SSH wire-format cursor: each read goes through read, which checks the remaining
 * length before advancing, so readUInt32 and readString share its malformed refusal.
 */
#include "MorvexCore/Shared/SSHReader.h"

#include "MorvexCore/Shared/SignatureError.h"

#include <algorithm>

namespace morvex {

std::span<const std::uint8_t> SSHReader::read(std::size_t count) {
    // Compared against what remains, since offset_ never passes the end, so a huge count such as a
    // string length of 0xFFFFFFFF cannot wrap an addition.
    if (count > data_.size() - offset_)
        throw SignatureError(SignatureError::Kind::malformed);
    auto piece = data_.subspan(offset_, count);
    offset_ += count;
    return piece;
}

std::uint32_t SSHReader::readUInt32() {
    auto bytes = read(4);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::span<const std::uint8_t> SSHReader::readString() {
    return read(readUInt32());
}

bool equalBytes(std::span<const std::uint8_t> bytes, std::string_view text) {
    return bytes.size() == text.size() &&
           std::equal(bytes.begin(), bytes.end(), text.begin(),
                      [](std::uint8_t a, char b) { return a == static_cast<unsigned char>(b); });
}

} // namespace morvex
