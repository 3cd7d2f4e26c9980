#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Extended attributes of a file itself: links are never followed. Names are
// given whole, namespace included ("user.io.morvex.store-origin").
namespace morvex::extendedAttributes {

// The value, or nothing when the file has no such attribute. Every other
// failure, and a value longer than maxSize, is a std::system_error.
std::optional<std::string> read(const std::filesystem::path& file, std::string_view name,
                                std::uint64_t maxSize);
// Creates or replaces the attribute; a failure is a std::system_error.
void write(const std::filesystem::path& file, std::string_view name, std::string_view value);
// Removes the attribute; one that is missing is no error.
void remove(const std::filesystem::path& file, std::string_view name);

} // namespace morvex::extendedAttributes
