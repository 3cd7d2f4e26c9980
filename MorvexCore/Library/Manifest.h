#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace morvex {

// Language tag to text, as in the "names" and "descriptions" of a manifest.
using LocalizedTexts = std::map<std::string, std::string>;

enum class PackageKind { app, service };

// "app" or "service"; any other text is no kind.
std::optional<PackageKind> parsePackageKind(std::string_view text);
std::string_view packageKindText(PackageKind kind);

// A package's manifest.json. Absent optional keys stay absent: an absent
// schema or runtime is only read as 1 by the validation rules.
struct Manifest {
    std::optional<std::int64_t> schema;
    std::optional<std::string> declaredKind; // JSON key "kind"
    std::string id;
    std::string name;
    std::optional<LocalizedTexts> names;
    std::string version;
    std::optional<std::string> description;
    std::optional<LocalizedTexts> descriptions;
    std::optional<std::string> color;
    std::optional<std::int64_t> runtime;
    std::string target;
    std::string tier;
    std::string entry;
    std::optional<std::string> icon;

    // The name for a language tag, falling back to `name`.
    std::string localizedName(std::string_view languageTag) const;
    // The description for a language tag, falling back to `description`.
    std::optional<std::string> localizedDescription(std::string_view languageTag) const;
    // A manifest without a kind is an app.
    bool isService() const { return declaredKind == "service"; }

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Decodes and validates manifest.json bytes; throws PackageError.invalid.
Manifest parseManifest(std::string_view bytes);
// The package rules, in order; the first broken one is thrown as PackageError.invalid.
void validateManifest(const Manifest& manifest);
// The JSON form: required keys always, optional ones only when present.
std::string encodeManifest(const Manifest& manifest);

// The text for a language tag: the exact tag first, else the first entry (in
// key order) with the same primary language, preferring the same script for
// Chinese. Nothing when no entry shares the primary language.
std::optional<std::string> localizedText(const LocalizedTexts& texts, std::string_view languageTag);

} // namespace morvex
