#pragma once

// Reading and writing helpers shared by the Store records.

#include "MorvexCore/Shared/JSONFields.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::store_coding {

using json_fields::DecodeFailure;

// A string that parses as an absolute URL.
std::optional<std::string> optionalURL(const nlohmann::json& object, const char* key);

// Whether the launcher talks to this URL for the Store: https anywhere, plain
// http only on localhost (a Store on this computer). The API base and every
// picture the Store names follow this one rule.
bool isStoreWebURL(std::string_view text);

// A picture the Store names (icon, cover, screenshot). Text that is not a URL
// fails the read like any URL field; a URL outside the web rule (file:,
// data:, ftp:, http to another host) reads as absent, so nothing loads it.
std::optional<std::string> optionalMediaURL(const nlohmann::json& object, const char* key);

// Runs a throwing decoder over one JSON object; nothing when the value is
// not an object or any key fails.
template <class Decode>
auto decodeObject(const nlohmann::json& value, Decode decode)
    -> std::optional<decltype(decode(value))> {
    if (!value.is_object())
        return std::nullopt;
    try {
        return decode(value);
    } catch (const DecodeFailure&) {
        return std::nullopt;
    }
}

// A record nested in another: its failure fails the holder.
template <class Record> Record nested(const nlohmann::json& value) {
    if (auto record = Record::fromJSON(value))
        return std::move(*record);
    json_fields::fail("a nested record cannot be read");
}

// An array of records; one element that fails fails the whole list.
template <class Record>
std::optional<std::vector<Record>> optionalRecords(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = json_fields::member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_array())
        json_fields::typeMismatch(key, "an array");
    std::vector<Record> records;
    records.reserve(value->size());
    for (const nlohmann::json& element : *value)
        records.push_back(nested<Record>(element));
    return records;
}

template <class Record>
std::vector<Record> requiredRecords(const nlohmann::json& object, const char* key) {
    json_fields::requiredMember(object, key);
    return *optionalRecords<Record>(object, key);
}

// Writes the key only when the value is present; never as null.
template <class Value>
void putOptional(nlohmann::ordered_json& object, const char* key,
                 const std::optional<Value>& value) {
    if (value)
        object[key] = *value;
}

template <class Record> nlohmann::ordered_json encodeRecords(const std::vector<Record>& records) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const Record& record : records)
        array.push_back(record.toJSON());
    return array;
}

// Equal records write equal JSON, so hashing what they write agrees with ==.
std::size_t hashEncoded(const nlohmann::ordered_json& encoded) noexcept;

} // namespace morvex::store_coding
