#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// Strict standard base64 (RFC 4648 alphabet, "=" padding, length a multiple
// of four). Any other character, misplaced padding or a short final group
// gives no value.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

} // namespace morvex
