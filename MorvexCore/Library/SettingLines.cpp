/*
 * Reads the key-value lines of a profile's settings files and the unsigned numbers stored as their
 * values. Both functions are pure and keep no state.
 */
#include "MorvexCore/Library/SettingLines.h"

#include "MorvexCore/System/Text.h"

#include <limits>

namespace morvex::settinglines {

void forEachSetting(
    std::string_view text,
    const std::function<void(const std::string& key, const std::string& value)>& visit) {
    for (std::string_view line : text::splitLines(text)) {
        std::size_t equals = line.find('=');
        // Lines without an "=" are skipped, blank ones included. A line like "=x" is still
        // visited, with an empty key.
        if (equals == std::string_view::npos)
            continue;
        visit(text::trimWhitespace(line.substr(0, equals)),
              text::trimWhitespace(line.substr(equals + 1)));
    }
}

std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // The bound is checked before multiplying. With value 1844674407370955161, digit 5 passes
        // and gives 2^64-1, while digit 6 exceeds (max-6)/10 and is refused.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

} // namespace morvex::settinglines
