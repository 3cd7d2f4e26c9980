#pragma once

#include "MorvexCore/Store/StorePackage.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace morvex {

// The one build the Store offers this host for installing a package.
struct StoreOffer {
    std::string repo;
    std::optional<std::uint64_t> repositoryID;
    std::string appID; // "id"
    std::string name;
    std::string kind;
    std::string version;
    std::string tag;
    StorePackage package;

    static std::optional<StoreOffer> fromJSON(const nlohmann::json& value);
    nlohmann::ordered_json toJSON() const;

    friend bool operator==(const StoreOffer&, const StoreOffer&) = default;
};

} // namespace morvex

template <> struct std::hash<morvex::StoreOffer> {
    std::size_t operator()(const morvex::StoreOffer& value) const noexcept;
};
