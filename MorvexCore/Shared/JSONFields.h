#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Strict readers of one key of a JSON object: a missing key and null read as
// nothing; a present value of the wrong type fails. Failures are thrown as
// DecodeFailure, for a decoder to turn into its own "cannot read" result.
namespace morvex::json_fields {

struct DecodeFailure {
    std::string description;
};

[[noreturn]] void fail(std::string description);
[[noreturn]] void typeMismatch(const char* key, const char* expected);

// The value of the key, or null when it is missing or null.
const nlohmann::json* member(const nlohmann::json& object, const char* key);
const nlohmann::json& requiredMember(const nlohmann::json& object, const char* key);

std::optional<std::string> optionalString(const nlohmann::json& object, const char* key);
std::string requiredString(const nlohmann::json& object, const char* key);
std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, const char* key);
std::int64_t requiredInteger(const nlohmann::json& object, const char* key);
std::optional<std::uint64_t> optionalUnsigned(const nlohmann::json& object, const char* key);
std::uint64_t requiredUnsigned(const nlohmann::json& object, const char* key);
const nlohmann::json& requiredObject(const nlohmann::json& object, const char* key);
std::optional<std::vector<std::string>> optionalStrings(const nlohmann::json& object,
                                                        const char* key);
// An object of strings, such as translations by language tag.
std::optional<std::map<std::string, std::string>> optionalTexts(const nlohmann::json& object,
                                                                const char* key);

// Nesting deeper than this is refused before parsing.
constexpr int maximumDepth = 64;

// Parses JSON text, refusing nesting deeper than maximumDepth and invalid
// UTF-8; nothing for text that does not parse.
std::optional<nlohmann::json> parseBounded(std::string_view text);

// The outer container of a file of records.
enum class Records { array, object };

// Reads a JSON array or object of records in one pass, holding one element at
// a time: each element (and, in an object, its member name) is handed to
// `take` as soon as it is complete. False when the text is not JSON, nests
// deeper than maximumDepth, holds invalid UTF-8, is not the container asked
// for, or when `take` refuses an element, which ends the read there. Time and
// memory grow with the file and the largest element, however long it is.
bool readRecords(std::string_view text, Records container,
                 const std::function<bool(std::string_view name, nlohmann::json&& element)>& take);

// The record `decode` makes of a JSON object text; nothing when the text is
// not JSON, not an object, or not of the shape `decode` reads.
template <class Record, class Decode>
std::optional<Record> decodeObjectText(std::string_view text, Decode decode) {
    std::optional<nlohmann::json> document = parseBounded(text);
    if (!document || !document->is_object())
        return std::nullopt;
    try {
        return decode(*document);
    } catch (const DecodeFailure&) {
        return std::nullopt;
    }
}

} // namespace morvex::json_fields
