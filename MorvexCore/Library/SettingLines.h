#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The small settings files of a profile hold one setting a line: a key, " = "
// and a value.
namespace morvex::settinglines {

// Calls visit(key, value) for every non-empty line that holds an "=": the
// text before the first "=" and the text after it, both trimmed of spaces and
// tabs. Lines end at LF, CR, CR LF, VT, FF, NEL, U+2028 and U+2029.
void forEachSetting(
    std::string_view text,
    const std::function<void(const std::string& key, const std::string& value)>& visit);

// An unsigned 64-bit decimal number: an optional "+" (or a "-" when every
// digit is zero), then one or more ASCII digits, below 2^64. Nothing else.
std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text);

} // namespace morvex::settinglines
