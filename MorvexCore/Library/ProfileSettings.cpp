/*
 * Turns a profile's language and theme into the exact texts stored in settings.ini and back, picks
 * a concrete interface language when the setting is system, and writes and leniently reads the
 * whole settings text. Parsing goes through settinglines::forEachSetting and the same raw-value
 * tables used for writing. A value read back must therefore match the written text exactly;
 * anything else leaves the default in place.
 */
#include "MorvexCore/Library/ProfileSettings.h"

#include "MorvexCore/Library/SettingLines.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/System/Text.h"

#include <algorithm>
#include <unordered_set>

namespace morvex {

namespace {

// Linear scan over every enum value, comparing its stored text byte for byte; no match yields
// nullopt.
template <class Value, std::size_t N>
std::optional<Value> fromRawValue(const std::array<Value, N>& all, std::string_view text) {
    for (Value value : all) {
        if (ProfileSettings::rawValue(value) == text)
            return value;
    }
    return std::nullopt;
}

// Lowercases, then splits at each '-' or '_', dropping empty pieces: "zh_Hant-TW" gives zh, hant,
// tw, and "-en-" gives just en.
std::vector<std::string> languageParts(std::string_view identifier) {
    std::vector<std::string> parts;
    std::string lowered = text::toLower(identifier);
    std::string_view rest = lowered;
    while (!rest.empty()) {
        std::size_t end = rest.find_first_of("-_");
        if (end != 0)
            parts.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return parts;
}

} // namespace

std::string_view ProfileSettings::rawValue(Language language) {
    switch (language) {
    case Language::system:
        return "system";
    case Language::english:
        return "en";
    case Language::japanese:
        return "ja";
    case Language::chinese:
        return "zh-CN";
    case Language::traditionalChinese:
        return "zh-TW";
    }
    // Reached only for a value outside the enumerators.
    return "system";
}

std::string_view ProfileSettings::rawValue(Appearance appearance) {
    switch (appearance) {
    case Appearance::system:
        return "system";
    case Appearance::light:
        return "light";
    case Appearance::dark:
        return "dark";
    }
    return "system";
}

std::optional<ProfileSettings::Language>
ProfileSettings::languageFromRawValue(std::string_view text) {
    return fromRawValue(allLanguages, text);
}

std::optional<ProfileSettings::Appearance>
ProfileSettings::appearanceFromRawValue(std::string_view text) {
    return fromRawValue(allAppearances, text);
}

ProfileSettings::Language ProfileSettings::resolved(Language language,
                                                    const std::vector<std::string>& preferred) {
    return language == Language::system ? resolveSystemLanguage(preferred) : language;
}

ProfileSettings::Language resolveSystemLanguage(const std::vector<std::string>& preferred) {
    using Language = ProfileSettings::Language;
    // Identifiers are tried in order; one whose first part is not en, ja or zh is skipped, so
    // fr-FR followed by zh-HK gives Traditional Chinese.
    for (const std::string& identifier : preferred) {
        std::vector<std::string> parts = languageParts(identifier);
        if (parts.empty())
            continue;
        auto has = [&](std::string_view part) {
            return std::find(parts.begin(), parts.end(), part) != parts.end();
        };
        if (parts.front() == "en")
            return Language::english;
        if (parts.front() == "ja")
            return Language::japanese;
        if (parts.front() == "zh") {
            // The script decides before the region: zh-Hans-HK is Simplified.
            if (has("hant"))
                return Language::traditionalChinese;
            if (has("hans"))
                return Language::chinese;
            // Without a script part the region decides: zh-TW is Traditional, while zh-SG or plain
            // zh fall through to Simplified.
            if (has("tw") || has("hk") || has("mo"))
                return Language::traditionalChinese;
            return Language::chinese;
        }
    }
    return Language::english;
}

std::string settingsText(const ProfileSettings& settings) {
    // Language and theme always come first, then one favorite line per entry in list order.
    std::string text = "language = " + std::string(ProfileSettings::rawValue(settings.language)) +
                       "\ntheme = " + std::string(ProfileSettings::rawValue(settings.appearance)) +
                       "\n";
    for (const std::string& favorite : settings.favorites)
        text += "favorite = " + favorite + "\n";
    return text;
}

ProfileSettings parseSettingsText(std::string_view text) {
    ProfileSettings settings;
    // The duplicate test goes through a set: a long list must cost linear time.
    std::unordered_set<std::string> favorites;
    // Later language or theme lines overwrite earlier ones; unknown keys and unrecognised values
    // are ignored.
    settinglines::forEachSetting(text, [&](const std::string& key, const std::string& value) {
        if (key == "language") {
            if (auto language = ProfileSettings::languageFromRawValue(value))
                settings.language = *language;
        } else if (key == "theme") {
            if (auto appearance = ProfileSettings::appearanceFromRawValue(value))
                settings.appearance = *appearance;
        } else if (key == "favorite") {
            // The check runs before insertion so a rejected id never enters the set; a repeated id
            // keeps only its first position.
            if (checkIdentifier(value) && favorites.insert(value).second)
                settings.favorites.push_back(value);
        }
    });
    return settings;
}

} // namespace morvex
