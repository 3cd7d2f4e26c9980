#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvex {

// A three-part release number, ordered part by part.
struct ReleaseVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;

    // Exactly three dot-separated decimal parts (at most nine digits each, no
    // leading zero), optionally after one lowercase "v". Nothing else is read.
    static std::optional<ReleaseVersion> parse(std::string_view text);

    // "1.2.30"
    std::string description() const;
    // "v1.2.30"
    std::string tag() const;

    friend bool operator==(const ReleaseVersion&, const ReleaseVersion&) = default;
    friend auto operator<=>(const ReleaseVersion&, const ReleaseVersion&) = default;
};

} // namespace morvex

template <> struct std::hash<morvex::ReleaseVersion> {
    std::size_t operator()(const morvex::ReleaseVersion& v) const noexcept {
        std::size_t seed = 0;
        for (std::int64_t part : {v.major, v.minor, v.patch})
            seed ^=
                std::hash<std::int64_t>{}(part) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
        return seed;
    }
};
