/*
 * Converts StoreOrigin records to and from JSON, either one at a time or as the id-keyed map of
 * origins.json. Every parse path goes through storeOriginFromJSON, so a single object and each
 * value of the map are held to the same rules. Encoding writes the keys in a fixed order,
 * compactly.
 */
#include "MorvexCore/Library/StoreOrigin.h"

#include "MorvexCore/Shared/JSONFields.h"

#include <nlohmann/json.hpp>

namespace morvex {

using nlohmann::json;

namespace {

bool readString(const json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    // A key that is present with another type fails the whole record, just as an absent one does.
    if (it == object.end() || !it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

} // namespace

std::optional<StoreOrigin> storeOriginFromJSON(const json& value) {
    if (!value.is_object())
        return std::nullopt;
    StoreOrigin origin;
    if (!readString(value, "repo", origin.repo) || !readString(value, "version", origin.version) ||
        !readString(value, "tag", origin.tag) || !readString(value, "sha256", origin.sha256))
        return std::nullopt;
    // An absent key and an explicit null both leave repositoryID empty, so they read alike.
    if (auto it = value.find("repository_id"); it != value.end() && !it->is_null()) {
        if (!it->is_number_unsigned())
            return std::nullopt; // negative, fractional or not a number
        origin.repositoryID = it->get<std::uint64_t>();
    }
    return origin;
}

std::optional<StoreOrigin> parseStoreOrigin(std::string_view bytes) {
    std::optional<json> value = json_fields::parseBounded(bytes);
    if (!value)
        return std::nullopt;
    return storeOriginFromJSON(*value);
}

std::string encodeStoreOrigin(const StoreOrigin& origin) {
    // The ordered variant keeps insertion order, so the keys come out as written here rather than
    // sorted.
    nlohmann::ordered_json object;
    object["repo"] = origin.repo;
    object["version"] = origin.version;
    object["tag"] = origin.tag;
    object["sha256"] = origin.sha256;
    if (origin.repositoryID)
        object["repository_id"] = *origin.repositoryID;
    // Texts that are not UTF-8 are repaired rather than refused: the record is informative.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string encodeStoreOrigin(const std::optional<StoreOrigin>& origin) {
    return origin ? encodeStoreOrigin(*origin) : std::string("null");
}

std::optional<std::map<std::string, StoreOrigin>> parseStoreOrigins(std::string_view bytes) {
    // Each entry is checked as soon as it is read, so a file of junk fails at
    // its first entry without being built whole.
    std::map<std::string, StoreOrigin> origins;
    const bool read = json_fields::readRecords(
        bytes, json_fields::Records::object, [&origins](std::string_view id, json&& entry) {
            std::optional<StoreOrigin> origin = storeOriginFromJSON(entry);
            // A false return stops the read, and the whole map then gives nothing.
            if (!origin)
                return false;
            // Should readRecords hand over one id twice, the later entry replaces the earlier one.
            origins.insert_or_assign(std::string(id), std::move(*origin));
            return true;
        });
    if (!read)
        return std::nullopt;
    return origins;
}

} // namespace morvex
