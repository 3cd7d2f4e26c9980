#pragma once

#include "MorvexCore/Store/StoreSummary.h"

#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// One titled section of the featured page. Its identity is `id`.
struct StoreSection {
    std::string id;
    std::string title;
    std::optional<std::map<std::string, std::string>> titles;
    std::vector<StoreSummary> morvexes; // required, may be empty

    static std::optional<StoreSection> fromJSON(const nlohmann::json& value);
    nlohmann::ordered_json toJSON() const;

    std::string localizedTitle(std::string_view languageTag) const;

    friend bool operator==(const StoreSection&, const StoreSection&) = default;
};

// The featured page: the hero items and the sections below them.
struct StoreFeatured {
    std::vector<StoreSummary> hero;
    std::vector<StoreSection> sections;

    static std::optional<StoreFeatured> fromJSON(const nlohmann::json& value);
    // Both lists are always written, even when empty.
    nlohmann::ordered_json toJSON() const;

    friend bool operator==(const StoreFeatured&, const StoreFeatured&) = default;
};

} // namespace morvex

template <> struct std::hash<morvex::StoreSection> {
    std::size_t operator()(const morvex::StoreSection& value) const noexcept;
};

template <> struct std::hash<morvex::StoreFeatured> {
    std::size_t operator()(const morvex::StoreFeatured& value) const noexcept;
};
