#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace morvex {

// A read cursor over SSH wire-format data (uint32 big-endian, length-prefixed
// strings). Reading past the end throws SignatureError(malformed).
class SSHReader {
public:
    explicit SSHReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::span<const std::uint8_t> read(std::size_t count);
    std::uint32_t readUInt32();
    std::span<const std::uint8_t> readString();

    bool atEnd() const noexcept { return offset_ == data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
};

// Byte-for-byte comparison of wire data with a text.
bool equalBytes(std::span<const std::uint8_t> bytes, std::string_view text);

} // namespace morvex
