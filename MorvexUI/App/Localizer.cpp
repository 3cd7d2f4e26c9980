/*
 * Picks one of a LocalizedText's four strings, or a language code, for the current language, and
 * resolves a system setting into a concrete language. It also formats byte counts with the locale
 * and gives an unnamed profile a localized name.
 */
#include "MorvexUI/App/Localizer.h"

#include "MorvexCore/System/PreferredLanguages.h"

#include <algorithm>
#include <limits>

namespace morvex {

QString Localizer::text(const LocalizedText& text) const {
    // system and english both fall through to English, so an unresolved system setting still shows
    // text.
    switch (language) {
    case Language::japanese:
        return text.ja;
    case Language::chinese:
        return text.zhHans;
    case Language::traditionalChinese:
        return text.zhHant;
    case Language::system:
    case Language::english:
        break;
    }
    return text.en;
}

QString Localizer::text(const QString& en, const QString& zhHans, const QString& ja,
                        const QString& zhHant) const {
    return text(LocalizedText{en, zhHans, ja, zhHant});
}

// Codes are ja, zh-CN, zh-TW and en, with the same fallback to en as text.
QString Localizer::languageCode(Language language) {
    switch (language) {
    case Language::japanese:
        return QStringLiteral("ja");
    case Language::chinese:
        return QStringLiteral("zh-CN");
    case Language::traditionalChinese:
        return QStringLiteral("zh-TW");
    case Language::system:
    case Language::english:
        break;
    }
    return QStringLiteral("en");
}

Localizer::Language Localizer::resolvedLanguage(Language setting,
                                                const std::vector<std::string>& preferred) {
    return ProfileSettings::resolved(setting, preferred);
}

Localizer::Language Localizer::resolvedLanguage(Language setting) {
    // Only a system setting consults the preferred languages; an explicit one is returned
    // unchanged.
    if (setting != Language::system)
        return setting;
    return resolvedLanguage(setting, preferredLanguages());
}

QString Localizer::profileName(const Profile& profile) const {
    // A profile with an empty name is shown as a localized "Default".
    if (!profile.name.empty())
        return QString::fromStdString(profile.name);
    return text({"Default", "默认", "デフォルト", "預設"});
}

QString Localizer::formatBytes(std::uint64_t count) const {
    // formattedDataSize takes qint64, so larger counts are clamped rather than turned negative. SI
    // format uses powers of 1000 with one decimal, so 1500000 reads about 1.5 MB.
    const auto clamped =
        static_cast<qint64>(std::min<std::uint64_t>(count, std::numeric_limits<qint64>::max()));
    return locale().formattedDataSize(clamped, 1, QLocale::DataSizeSIFormat);
}

} // namespace morvex
