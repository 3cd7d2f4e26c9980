/*
 * Picks the one translation a language needs, names the language by a code, resolves the system
 * setting and formats byte counts. text and languageCode share one rule: system and English, and
 * any value outside the enumerators, fall to English.
 */
#include "MorvexUI/Base/Localizer.h"

#include "MorvexCore/System/PreferredLanguages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace morvex {

QString Localizer::text(const LocalizedText& text) const {
    // No default: system and English break to the shared English return below.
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
    // Fields are filled in declaration order, which matches the parameter order.
    return text(LocalizedText{en, zhHans, ja, zhHant});
}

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
    // The user's preferred languages are read only when the setting is system.
    if (setting != Language::system)
        return setting;
    return resolvedLanguage(setting, preferredLanguages());
}

QString Localizer::profileName(const Profile& profile) const {
    if (!profile.name.empty())
        return QString::fromStdString(profile.name);
    // Each literal becomes a QString read as UTF-8.
    return text({"Default", "默认", "デフォルト", "預設"});
}

QString Localizer::formatBytes(std::uint64_t count) const {
    // The number follows the user's own locale, whatever language the
    // launcher speaks.
    return formatBytes(count, QLocale::system());
}

QString Localizer::formatBytes(std::uint64_t count, const QLocale& locale) {
    static constexpr std::array<const char*, 7> units{"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    // Counts above the largest qint64 are shown as that number.
    const double bytes = double(std::min<std::uint64_t>(count, std::numeric_limits<qint64>::max()));
    double scale = 1;
    // Each step scales by another 1000; digits is the count of fraction digits kept at that unit.
    for (std::size_t unit = 0;; ++unit, scale *= 1000) {
        const int digits = unit < 2 ? 0 : unit == 2 ? 1 : 2;
        const double step = std::pow(10.0, digits);
        // For 4,130,000 bytes, kB gives 4130, which is at least 1000, so the loop goes on; MB
        // gives round(4.13 × 10) / 10 = 4.1, shown as "4.1 MB". EB, the last unit, is shown
        // whatever its size.
        const double shown = std::round(bytes / scale * step) / step;
        // 999,999 bytes round to 1,000 kB: that is shown as 1 MB.
        if (shown < 1000 || unit + 1 == units.size())
            return locale.toString(shown, 'f', QLocale::FloatingPointShortest) + ' ' +
                   QLatin1String(units[unit]);
    }
}

} // namespace morvex
