#pragma once

#include <cstdint>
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
std::optional<std::uint64_t> optionalUnsigned(const nlohmann::json& object, const char* key);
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

} // namespace morvex::json_fields
