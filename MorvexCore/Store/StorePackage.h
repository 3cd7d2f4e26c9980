#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace morvex {

// One downloadable build of a Store package for one target and tier.
struct StorePackage {
    std::string file;
    std::string target;
    std::string tier;
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;
    std::optional<std::string> url;

    static std::optional<StorePackage> fromJSON(const nlohmann::json& value);
    nlohmann::ordered_json toJSON() const;

    friend bool operator==(const StorePackage&, const StorePackage&) = default;
};

} // namespace morvex

template <> struct std::hash<morvex::StorePackage> {
    std::size_t operator()(const morvex::StorePackage& value) const noexcept;
};
