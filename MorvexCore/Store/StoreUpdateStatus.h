#pragma once

#include "MorvexCore/Store/StorePackage.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace morvex {

// The Store's verdict on one installed package in an update check.
struct StoreUpdateStatus {
    std::string repo;
    std::optional<std::uint64_t> repositoryID;
    std::string appID; // "id"
    std::string installed;
    std::string status; // "update", "no_package", or any other word for no update
    std::optional<std::string> version;
    std::optional<std::string> tag;
    std::optional<std::string> kind;
    std::optional<StorePackage> package;

    static std::optional<StoreUpdateStatus> fromJSON(const nlohmann::json& value);
    nlohmann::ordered_json toJSON() const;

    // An update is offered and there is a build to install.
    bool hasUpdate() const { return status == "update" && package.has_value(); }

    friend bool operator==(const StoreUpdateStatus&, const StoreUpdateStatus&) = default;
};

} // namespace morvex

template <> struct std::hash<morvex::StoreUpdateStatus> {
    std::size_t operator()(const morvex::StoreUpdateStatus& value) const noexcept;
};
