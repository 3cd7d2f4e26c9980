/*
 * Turns manifest.json bytes into a Manifest and back, and picks localized texts. parseManifest
 * checks that the bytes start with an object, parses them with nlohmann::json and lets decode copy
 * the fields. Any parse or decode error becomes PackageError::invalid, and validateManifest then
 * applies the package rules, stopping at the first one broken. encodeManifest writes the reverse
 * form. localizedText matches a language tag against the keys of a names or descriptions map,
 * using the subtag helpers.
 */
#include "MorvexCore/Library/Manifest.h"

#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/JSONFields.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/System/Text.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace morvex {

using nlohmann::json;

namespace {

using namespace json_fields;

// Optional keys stay empty when absent, so a decoded manifest keeps the set of keys the file had,
// and encodeManifest writes back that same set.
Manifest decode(const json& object) {
    Manifest m;
    m.schema = optionalInteger(object, "schema");
    m.declaredKind = optionalString(object, "kind");
    m.id = requiredString(object, "id");
    m.name = requiredString(object, "name");
    m.names = optionalTexts(object, "names");
    m.version = requiredString(object, "version");
    m.description = optionalString(object, "description");
    m.descriptions = optionalTexts(object, "descriptions");
    m.color = optionalString(object, "color");
    m.runtime = optionalInteger(object, "runtime");
    m.target = requiredString(object, "target");
    m.tier = requiredString(object, "tier");
    m.entry = requiredString(object, "entry");
    m.icon = optionalString(object, "icon");
    return m;
}

// Being noreturn lets the validation branches call this without a return after it.
[[noreturn]] void refuse(std::string what) {
    throw PackageError::invalid(std::move(what));
}

// Lower-cased and split at "-" and "_", empty pieces dropped.
std::vector<std::string> subtags(std::string_view tag) {
    std::vector<std::string> parts;
    std::string lowered = text::toLower(tag);
    std::size_t start = 0;
    // Using <= lets a trailing piece be taken once cut reaches the end. "zh-Hant_TW" gives zh,
    // hant, tw and "--a" gives only a.
    while (start <= lowered.size()) {
        std::size_t cut = lowered.find_first_of("-_", start);
        if (cut == std::string::npos)
            cut = lowered.size();
        if (cut > start)
            parts.push_back(lowered.substr(start, cut - start));
        start = cut + 1;
    }
    return parts;
}

// Nothing when the tag has no pieces, e.g. "-_".
std::optional<std::string> primarySubtag(std::string_view tag) {
    std::vector<std::string> parts = subtags(tag);
    if (parts.empty())
        return std::nullopt;
    return parts.front();
}

// The script subtag decides before the region: zh-Hans-HK is Simplified.
bool isTraditionalChinese(std::string_view tag) {
    std::vector<std::string> parts = subtags(tag);
    // The search starts one past the primary subtag. The lambda is only called after the empty
    // check below. zh-HK is Traditional, zh-Hans-HK is Simplified and plain zh is not Traditional.
    auto has = [&](std::string_view piece) {
        return std::find(parts.begin() + 1, parts.end(), piece) != parts.end();
    };
    if (parts.empty())
        return false;
    if (has("hant"))
        return true;
    if (has("hans"))
        return false;
    return has("tw") || has("hk") || has("mo");
}

} // namespace

// The match is exact and case-sensitive, so "App" is no kind.
std::optional<PackageKind> parsePackageKind(std::string_view text) {
    if (text == "app")
        return PackageKind::app;
    if (text == "service")
        return PackageKind::service;
    return std::nullopt;
}

std::string_view packageKindText(PackageKind kind) {
    // Any kind other than service is written as "app".
    return kind == PackageKind::service ? "service" : "app";
}

Manifest parseManifest(std::string_view bytes) {
    // Only JSON whitespace is skipped. An array or scalar at the top level is refused here with
    // its own message, before any parsing.
    std::size_t first = bytes.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos || bytes[first] != '{')
        refuse("manifest.json must be a JSON object");

    Manifest manifest;
    try {
        json object = json::parse(bytes.begin(), bytes.end());
        if (!object.is_object())
            throw DecodeFailure{"the top level is not an object"};
        manifest = decode(object);
    } catch (const json::exception& error) {
        // A syntax error from json::parse and a missing or mistyped field from decode both become
        // PackageError::invalid, with the library's text appended.
        refuse(std::string("manifest.json cannot be read: ") + error.what());
    } catch (const DecodeFailure& failure) {
        refuse("manifest.json cannot be read: " + failure.description);
    }
    // This runs outside the try, so its PackageError reaches the caller unchanged.
    validateManifest(manifest);
    return manifest;
}

void validateManifest(const Manifest& m) {
    // An absent schema counts as 1. Schema 2 with kind "service" passes, schema 1 with "service"
    // is refused, and schema 3 is refused with or without a kind.
    std::int64_t schema = m.schema.value_or(1);
    if (m.declaredKind) {
        const std::string& kind = *m.declaredKind;
        if (schema == 2) {
            if (!parsePackageKind(kind))
                refuse("unsupported package kind " + kind);
        } else if (schema == 1) {
            if (kind != "app")
                refuse("manifest schema 1 is always an app, but it has kind " + kind);
        } else {
            refuse("unsupported manifest schema " + std::to_string(schema));
        }
    } else if (schema == 2) {
        refuse("manifest schema 2 must name its kind (app or service)");
    } else if (schema != 1) {
        refuse("unsupported manifest schema " + std::to_string(schema));
    }

    // An absent runtime is accepted.
    if (m.runtime && *m.runtime != 1)
        refuse("unsupported Morvex runtime " + std::to_string(*m.runtime));

    for (auto [value, label] : {std::pair{&m.name, "name"}, std::pair{&m.version, "version"},
                                std::pair{&m.entry, "entry"}}) {
        // A name, version or entry made only of whitespace counts as missing.
        if (text::trimWhitespace(*value).empty())
            refuse(std::string("manifest has no ") + label);
    }

    if (!checkIdentifier(m.id))
        refuse(
            "id " + m.id +
            " must be reverse-DNS: lowercase letters, digits, '-' and '_' in dot-separated parts");

    if (m.tier != "lite" && m.tier != "full")
        refuse("tier " + m.tier + " must be lite or full");

    // A piece begins at each non-dash character that starts the text or follows a dash.
    // "x86_64-apple-darwin" and "a--b-c" both count 3, while "arm64-apple" counts 2 and is
    // refused.
    std::size_t pieces = 0;
    for (std::size_t i = 0; i < m.target.size(); ++i) {
        if (m.target[i] != '-' && (i == 0 || m.target[i - 1] == '-'))
            ++pieces;
    }
    if (pieces < 3)
        refuse("target " + m.target + " is not a target triple");

    if (auto reason = checkRelativePath(m.entry))
        refuse("entry " + m.entry + " " + *reason);
    if (m.icon) {
        if (auto reason = checkRelativePath(*m.icon))
            refuse("icon " + *m.icon + " " + *reason);
    }
}

// nlohmann::json keeps object keys sorted, so the dumped key order is alphabetical, not the order
// of these calls.
std::string encodeManifest(const Manifest& m) {
    json object = json::object();
    auto put = [&](const char* key, const auto& value) {
        if (value)
            object[key] = *value;
    };
    put("schema", m.schema);
    put("kind", m.declaredKind);
    object["id"] = m.id;
    object["name"] = m.name;
    put("names", m.names);
    object["version"] = m.version;
    put("description", m.description);
    put("descriptions", m.descriptions);
    put("color", m.color);
    put("runtime", m.runtime);
    object["target"] = m.target;
    object["tier"] = m.tier;
    object["entry"] = m.entry;
    put("icon", m.icon);
    return object.dump();
}

std::optional<std::string> localizedText(const LocalizedTexts& texts,
                                         std::string_view languageTag) {
    // The exact match compares bytes, so "en-us" misses a key "en-US". It then matches that key
    // through the lower-cased primary subtag.
    if (auto exact = texts.find(std::string(languageTag)); exact != texts.end())
        return exact->second;

    std::optional<std::string> primary = primarySubtag(languageTag);
    struct Candidate {
        std::string key; // canonically composed, for ordering
        const std::string* text;
        const std::string* tag;
    };
    std::vector<Candidate> candidates;
    for (const auto& [tag, value] : texts) {
        // Both sides are optionals: a tag with no pieces matches only keys that have none either.
        if (primarySubtag(tag) == primary)
            candidates.push_back({text::nfc(tag), &value, &tag});
    }
    // Candidates are ordered by their NFC-composed key. The stable sort keeps the map's order for
    // keys that compose to the same form.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
    if (candidates.empty())
        return std::nullopt;

    // For a request of zh-TW with keys zh-Hans and zh-Hant, zh-Hant wins. When no candidate shares
    // the script, the first one is used.
    if (primary == "zh") {
        bool traditional = isTraditionalChinese(languageTag);
        for (const Candidate& c : candidates) {
            if (isTraditionalChinese(*c.tag) == traditional)
                return *c.text;
        }
    }
    return *candidates.front().text;
}

std::string Manifest::localizedName(std::string_view languageTag) const {
    // The fallback to name also covers a names map that has no entry for the tag's primary
    // language.
    if (names) {
        if (auto text = localizedText(*names, languageTag))
            return *text;
    }
    return name;
}

std::optional<std::string> Manifest::localizedDescription(std::string_view languageTag) const {
    if (descriptions) {
        if (auto text = localizedText(*descriptions, languageTag))
            return *text;
    }
    // Nothing when description is absent too.
    return description;
}

} // namespace morvex
