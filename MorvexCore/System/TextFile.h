#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace morvex {

// The file decoded as UTF-8 with every invalid sequence replaced by U+FFFD, or
// nothing when it cannot be read (missing, a folder, no permission) or holds
// more than `limit` bytes. For the small text files the launcher keeps itself.
std::optional<std::string> readTextFile(const std::filesystem::path& path, std::uint64_t limit);

// The bytes of the file, or nothing when it cannot be read or holds more than
// `limit` bytes.
std::optional<std::string> readWholeFileIfPossible(const std::filesystem::path& path,
                                                   std::uint64_t limit);

} // namespace morvex
