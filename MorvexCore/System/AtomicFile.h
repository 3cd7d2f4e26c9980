#pragma once

#include <filesystem>
#include <string_view>

namespace morvex {

// Writes the bytes to a temporary file in the target's folder, flushes it and
// renames it over the target (mode 0644). The folder must exist. On failure
// the target is untouched and the temporary file is gone; the failure is a
// std::system_error.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// Flushes the folder's entries (new names, renames) to the disk; throws
// std::system_error.
void syncFolder(const std::filesystem::path& folder);

// Removes the temporary files that interrupted atomic writes left in the
// folder (".<name>.tmp-XXXXXX"). Only files older than this process go: a
// younger one may be a write of its own under way. Never fails.
void sweepInterruptedWrites(const std::filesystem::path& folder);

} // namespace morvex
