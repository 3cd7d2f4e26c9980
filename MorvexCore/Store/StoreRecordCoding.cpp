/*
 * Holds the non-template Store coding helpers. A media URL is first parsed as any URL and then
 * filtered by the web rule. hashEncoded hashes the compact text of encoded JSON.
 */
#include "MorvexCore/Store/StoreRecordCoding.h"

#include "MorvexCore/System/Url.h"

namespace morvex::store_coding {

std::optional<std::string> optionalURL(const nlohmann::json& object, const char* key) {
    auto text = json_fields::optionalString(object, key);
    if (text && !parseURL(*text))
        json_fields::typeMismatch(key, "a URL");
    return text;
}

bool isStoreWebURL(std::string_view text) {
    const auto url = parseURL(text);
    return url && (url->scheme == "https" || (url->scheme == "http" && url->host == "localhost"));
}

std::optional<std::string> optionalMediaURL(const nlohmann::json& object, const char* key) {
    auto url = optionalURL(object, key);
    if (url && !isStoreWebURL(*url))
        return std::nullopt;
    return url;
}

std::size_t hashEncoded(const nlohmann::ordered_json& encoded) noexcept {
    return std::hash<std::string>{}(
        encoded.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

} // namespace morvex::store_coding
