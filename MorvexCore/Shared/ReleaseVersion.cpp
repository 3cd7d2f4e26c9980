/*
 * Parses and prints three-part release numbers: parse splits the text at dots and hands each piece
 * to parsePart, and description and tag write the parts back.
 */
#include "MorvexCore/Shared/ReleaseVersion.h"

#include <array>

namespace morvex {

namespace {

std::optional<std::int64_t> parsePart(std::string_view piece) {
    // Nine digits at most keep a part below one billion, so the int64 accumulation cannot
    // overflow; a lone "0" is read, but "01" is refused.
    if (piece.empty() || piece.size() > 9 || (piece.size() > 1 && piece.front() == '0'))
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<ReleaseVersion> ReleaseVersion::parse(std::string_view text) {
    if (text.starts_with('v'))
        text.remove_prefix(1);
    std::array<std::int64_t, 3> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view piece = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == parts.size())
            return std::nullopt;
        std::optional<std::int64_t> value = parsePart(piece);
        if (!value)
            return std::nullopt;
        parts[count++] = *value;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (count != parts.size())
        return std::nullopt;
    return ReleaseVersion{parts[0], parts[1], parts[2]};
}

std::string ReleaseVersion::description() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string ReleaseVersion::tag() const {
    std::string text = "v";
    text += description();
    return text;
}

} // namespace morvex
