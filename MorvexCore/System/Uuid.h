#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace morvex {

// Fills the buffer from the kernel's random source; throws std::system_error.
void fillRandomBytes(std::span<std::byte> buffer);

// A random (version 4) UUID in its upper-case text form, e.g. for temporary folder names.
std::string randomUUID();

} // namespace morvex
