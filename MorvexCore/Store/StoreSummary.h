#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// One package as the Store lists it. Its identity is `repo`.
struct StoreSummary {
    std::string repo;
    std::string appID; // "id"
    std::string name;
    std::optional<std::map<std::string, std::string>> names;
    std::optional<std::string> description;
    std::optional<std::map<std::string, std::string>> descriptions;
    std::optional<std::string> kind;
    std::optional<std::string> category;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> color;
    std::optional<std::string> iconURL;
    std::optional<std::string> coverURL;
    std::optional<std::string> version;
    std::optional<std::string> tag;
    std::optional<std::vector<std::string>> targets;
    // Absent counts as ["lite"] in runsOn, but stays absent.
    std::optional<std::vector<std::string>> tiers;
    std::optional<std::int64_t> downloads;
    std::optional<std::string> visibility;
    std::optional<std::string> shareURL;

    static std::optional<StoreSummary> fromJSON(const nlohmann::json& value);
    nlohmann::ordered_json toJSON() const;

    std::string localizedName(std::string_view languageTag) const;
    std::optional<std::string> localizedDescription(std::string_view languageTag) const;

    // Some own target is among the given ones and some own tier is "lite"
    // or the given tier.
    bool runsOn(const std::vector<std::string>& hostTargets, std::string_view hostTier) const;

    friend bool operator==(const StoreSummary&, const StoreSummary&) = default;
};

} // namespace morvex

template <> struct std::hash<morvex::StoreSummary> {
    std::size_t operator()(const morvex::StoreSummary& value) const noexcept;
};
