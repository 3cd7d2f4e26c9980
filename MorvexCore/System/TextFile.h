#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvex {

// The whole file's bytes, or nothing when it cannot be read (missing, a
// folder, no permission). For small files the launcher keeps itself.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// The same, decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
std::optional<std::string> readTextFile(const std::filesystem::path& path);

} // namespace morvex
