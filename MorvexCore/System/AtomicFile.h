#pragma once

#include <filesystem>
#include <string_view>

namespace morvex {

// Writes the bytes to a temporary file in the target's folder, flushes it and
// renames it over the target (mode 0644). The folder must exist. On failure
// the target is untouched and the temporary file is gone; the failure is a
// std::system_error.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

} // namespace morvex
