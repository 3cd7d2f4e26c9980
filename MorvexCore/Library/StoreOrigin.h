#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace morvex {

// Where an installed app came from when the Store installed it.
struct StoreOrigin {
    std::string repo;
    std::optional<std::uint64_t> repositoryID; // JSON key "repository_id"
    std::string version;
    std::string tag;
    std::string sha256;

    friend bool operator==(const StoreOrigin&, const StoreOrigin&) = default;
};

// One JSON object: "repo", "version", "tag" and "sha256" required strings,
// "repository_id" an optional unsigned integer; other keys are ignored.
std::optional<StoreOrigin> parseStoreOrigin(std::string_view json);
std::optional<StoreOrigin> storeOriginFromJSON(const nlohmann::json& value);
// Compact, keys in the order repo, version, tag, sha256, repository_id (only when present).
std::string encodeStoreOrigin(const StoreOrigin& origin);
// No origin encodes as the four bytes "null".
std::string encodeStoreOrigin(const std::optional<StoreOrigin>& origin);

// A map of app id to origin (the origins.json form); every value must read.
std::optional<std::map<std::string, StoreOrigin>> parseStoreOrigins(std::string_view json);

} // namespace morvex
