#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// One profile's launcher settings: interface language, colour scheme and
// favorite apps.
struct ProfileSettings {
    // The user interface keeps a language as its position here.
    enum class Language : std::uint8_t { system, english, japanese, chinese, traditionalChinese };
    enum class Appearance : std::uint8_t { system, light, dark };

    static constexpr std::array<Language, 5> allLanguages{Language::system, Language::english,
                                                          Language::japanese, Language::chinese,
                                                          Language::traditionalChinese};
    static constexpr std::array<Appearance, 3> allAppearances{Appearance::system, Appearance::light,
                                                              Appearance::dark};

    Language language = Language::system;
    Appearance appearance = Appearance::system;
    std::vector<std::string> favorites; // app ids in the order they were marked, none twice

    friend bool operator==(const ProfileSettings&, const ProfileSettings&) = default;

    // The texts stored in settings.ini: "system", "en", "ja", "zh-CN", "zh-TW";
    // "system", "light", "dark". Reading accepts exactly these, case included.
    static std::string_view rawValue(Language language);
    static std::string_view rawValue(Appearance appearance);
    static std::optional<Language> languageFromRawValue(std::string_view text);
    static std::optional<Appearance> appearanceFromRawValue(std::string_view text);

    // The language itself, except that system becomes resolveSystemLanguage(preferred).
    static Language resolved(Language language, const std::vector<std::string>& preferred);
};

// One of the four interface languages (never system) for the preferred
// language identifiers, most preferred first; English when none decides.
ProfileSettings::Language resolveSystemLanguage(const std::vector<std::string>& preferred);

// The text of settings.ini.
std::string settingsText(const ProfileSettings& settings);
// Reads settings.ini leniently: values that break a rule are skipped.
ProfileSettings parseSettingsText(std::string_view text);

} // namespace morvex
