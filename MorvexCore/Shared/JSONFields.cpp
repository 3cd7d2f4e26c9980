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

namespace {

// Builds one element of the outer container at a time and hands it on. The
// library's own builders either keep the whole document or, with a parse
// callback, scan the parent container again after every object that ends.
class RecordReader final : public json::json_sax_t {
public:
    using Take = std::function<bool(std::string_view, json&&)>;

    RecordReader(Records container, const Take& take) : container_(container), take_(take) {}

    bool null() override { return add(json()); }
    bool boolean(bool value) override { return add(json(value)); }
    bool number_integer(number_integer_t value) override { return add(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(json(value)); }
    bool string(string_t& value) override { return add(json(std::move(value))); }
    bool binary(binary_t&) override { return false; } // never in JSON text

    bool start_object(std::size_t) override { return open(json::value_t::object); }
    bool start_array(std::size_t) override { return open(json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (depth_ == 1)
            name_ = std::move(name);
        else
            keys_.push_back(std::move(name));
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool open(json::value_t type) {
        if (++depth_ > maximumDepth)
            return false;
        if (depth_ == 1)
            return (type == json::value_t::object) == (container_ == Records::object);
        open_.emplace_back(type);
        return true;
    }

    bool close() {
        if (--depth_ == 0)
            return true; // the outer container
        json finished = std::move(open_.back());
        open_.pop_back();
        return add(std::move(finished));
    }

    // A complete value: an element of the outer container, or a part of one.
    bool add(json&& value) {
        if (depth_ == 0)
            return false; // a plain value holds no records
        if (open_.empty())
            return take_(name_, std::move(value));
        json& parent = open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
        } else {
            // A repeated name keeps its last value, as a whole-document parse does.
            parent[std::move(keys_.back())] = std::move(value);
            keys_.pop_back();
        }
        return true;
    }

    Records container_;
    const Take& take_;
    int depth_ = 0;
    std::string name_;              // of the element being read, in an object
    std::vector<json> open_;        // containers of the element being read, outermost first
    std::vector<std::string> keys_; // names waiting for their values inside the element
};

} // namespace

bool readRecords(std::string_view text, Records container,
                 const std::function<bool(std::string_view, json&&)>& take) {
    RecordReader reader(container, take);
    // The parser refuses invalid UTF-8 inside strings and anything after the
    // outer value by itself.
    return json::sax_parse(text.begin(), text.end(), &reader);
}

} // namespace morvex::json_fields
