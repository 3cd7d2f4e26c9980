#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvex {

using ByteCountCallback = std::function<void(std::uint64_t)>;
using SHA256Digest = std::array<std::uint8_t, 32>;

// An incremental SHA-256 (FIPS 180-4).
class SHA256Hasher {
public:
    SHA256Hasher();
    ~SHA256Hasher();
    SHA256Hasher(SHA256Hasher&&) noexcept;
    SHA256Hasher& operator=(SHA256Hasher&&) noexcept;

    void update(std::span<const std::byte> bytes);
    void update(std::string_view bytes);
    SHA256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The 32 digest bytes as 64 lowercase hexadecimal digits.
std::string sha256DigestHex(const SHA256Digest& digest);

// Hashes the file in 1 MiB reads, reporting the running byte count after each
// read. Open and read errors are thrown as std::system_error.
std::string sha256OfFile(const std::filesystem::path& path, const ByteCountCallback& progress = {});
std::string sha256Hex(std::span<const std::byte> bytes);
std::string sha256Hex(std::string_view bytes);

// A reverse-DNS identifier: at most 128 bytes, two or more dot-separated
// parts of a-z, 0-9, '_' and '-'.
bool checkIdentifier(std::string_view text);
// No value when the path is a safe relative path, else the reason phrase.
std::optional<std::string> checkRelativePath(std::string_view text);
bool containsNonHexDigit(std::string_view text);
bool isSHA256Hex(std::string_view text);

} // namespace morvex
