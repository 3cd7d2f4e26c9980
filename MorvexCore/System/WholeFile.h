#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace morvex {

// Reads a whole file of at most `limit` bytes. A failure to open or read, or
// a longer file (EFBIG), is a std::system_error.
std::string readWholeFile(const std::filesystem::path& path, std::uint64_t limit);

} // namespace morvex
