#include "MorvexCore/Shared/JSONFields.h"

#include <limits>

namespace morvex::json_fields {

using nlohmann::json;

void fail(std::string description) {
    throw DecodeFailure{std::move(description)};
}

void typeMismatch(const char* key, const char* expected) {
    fail(std::string("the value of \"") + key + "\" is not " + expected);
}

const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const json& requiredMember(const json& object, const char* key) {
    if (const json* value = member(object, key))
        return *value;
    fail(std::string("the key \"") + key + "\" is missing");
}

std::optional<std::string> optionalString(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_string())
        typeMismatch(key, "a string");
    return value->get<std::string>();
}

std::string requiredString(const json& object, const char* key) {
    if (!requiredMember(object, key).is_string())
        typeMismatch(key, "a string");
    return object[key].get<std::string>();
}

std::optional<std::int64_t> optionalInteger(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value->get<std::uint64_t>());
    typeMismatch(key, "a 64-bit integer");
}

std::int64_t requiredInteger(const json& object, const char* key) {
    requiredMember(object, key);
    return *optionalInteger(object, key);
}

std::optional<std::uint64_t> optionalUnsigned(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_number_unsigned())
        typeMismatch(key, "an unsigned 64-bit integer");
    return value->get<std::uint64_t>();
}

std::uint64_t requiredUnsigned(const json& object, const char* key) {
    requiredMember(object, key);
    return *optionalUnsigned(object, key);
}

const json& requiredObject(const json& object, const char* key) {
    const json& value = requiredMember(object, key);
    if (!value.is_object())
        typeMismatch(key, "an object");
    return value;
}

std::optional<std::vector<std::string>> optionalStrings(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_array())
        typeMismatch(key, "an array of strings");
    std::vector<std::string> strings;
    strings.reserve(value->size());
    for (const json& element : *value) {
        if (!element.is_string())
            typeMismatch(key, "an array of strings");
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

std::optional<std::map<std::string, std::string>> optionalTexts(const json& object,
                                                                const char* key) {
    const json* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_object())
        typeMismatch(key, "an object of texts");
    std::map<std::string, std::string> texts;
    for (const auto& [name, text] : value->items()) {
        if (!text.is_string())
            typeMismatch(key, "an object of texts");
        texts.emplace(name, text.get<std::string>());
    }
    return texts;
}

namespace {

// The parser keeps a stack per open bracket; a cheap scan first keeps
// hostile nesting from costing more than the text itself.
bool nestingWithinBound(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maximumDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace

std::optional<json> parseBounded(std::string_view text) {
    if (!nestingWithinBound(text))
        return std::nullopt;
    // The parser refuses invalid UTF-8 inside strings by itself.
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<json> parseBoundedRecords(std::string_view text,
                                        const std::function<bool(const json&)>& acceptable) {
    if (!nestingWithinBound(text))
        return std::nullopt;
    struct Refused {};
    // Depth 1 is an element of the outer array or object: its end (or, for a
    // plain value, the value itself) is where it is complete. A refusal ends
    // the parse there.
    json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth == 1 &&
            (event == json::parse_event_t::object_end || event == json::parse_event_t::array_end ||
             event == json::parse_event_t::value) &&
            !acceptable(parsed))
            throw Refused{};
        return true;
    };
    try {
        json value = json::parse(text.begin(), text.end(), check, false);
        if (value.is_discarded() || !(value.is_array() || value.is_object()))
            return std::nullopt;
        return value;
    } catch (const Refused&) {
        return std::nullopt;
    }
}

} // namespace morvex::json_fields
