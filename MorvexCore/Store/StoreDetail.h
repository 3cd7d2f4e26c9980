#pragma once

#include "MorvexCore/Store/StorePackage.h"
#include "MorvexCore/Store/StoreSummary.h"

#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// One line of a package's controls table.
struct StoreControl {
    std::string button;
    std::string action;
    std::optional<std::map<std::string, std::string>> actions;

    static std::optional<StoreControl> fromJSON(const nlohmann::json& value);
    nlohmann::ordered_json toJSON() const;

    std::string localizedAction(std::string_view languageTag) const;

    friend bool operator==(const StoreControl&, const StoreControl&) = default;
};

// The detail page of one package: the summary keys and these side by side
// in one JSON object.
struct StoreDetail {
    StoreSummary summary;
    std::optional<std::string> owner;
    std::vector<std::string> screenshots; // URLs
    std::vector<StoreControl> controls;
    std::vector<StorePackage> packages;
    std::map<std::string, std::string> aboutURLs;
    std::optional<std::string> githubURL;
    std::optional<std::string> license;

    static std::optional<StoreDetail> fromJSON(const nlohmann::json& value);
    // Writes the summary only: the detail's own fields are not written.
    nlohmann::ordered_json toJSON() const;

    // For each target in order: the build of exactly that tier, else its
    // "lite" build; an earlier target wins.
    std::optional<StorePackage> package(const std::vector<std::string>& forTargets,
                                        std::string_view tier) const;

    friend bool operator==(const StoreDetail&, const StoreDetail&) = default;
};

} // namespace morvex

template <> struct std::hash<morvex::StoreControl> {
    std::size_t operator()(const morvex::StoreControl& value) const noexcept;
};

template <> struct std::hash<morvex::StoreDetail> {
    std::size_t operator()(const morvex::StoreDetail& value) const noexcept;
};
