#pragma once

#include "MorvexCore/Library/ProfileSettings.h"
#include "MorvexCore/Library/Profiles.h"
#include "MorvexUI/Base/LocalizedText.h"

#include <QLocale>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace morvex {

// The language the user interface speaks, and what depends on it. A small
// value: every text site holds its four translations and picks one here.
struct Localizer {
    using Language = ProfileSettings::Language;

    // English when nobody chose: a view built without a localizer shows English.
    Language language = Language::english;

    // System (only possible when built by hand) and English give English.
    QString text(const LocalizedText& text) const;
    // The same pick, in the order English, Simplified Chinese, Japanese, Traditional Chinese.
    QString text(const QString& en, const QString& zhHans, const QString& ja,
                 const QString& zhHant) const;

    // "en", "ja", "zh-CN" or "zh-TW": how the launcher names the language to
    // apps, manifests, Store records and release notes.
    static QString languageCode(Language language);
    QString languageCode() const { return languageCode(language); }
    QLocale locale() const { return QLocale(languageCode()); }

    // A setting other than system unchanged; system resolved from the
    // preferred languages (by default the user's, read now). Never system.
    static Language resolvedLanguage(Language setting, const std::vector<std::string>& preferred);
    static Language resolvedLanguage(Language setting);

    // The profile's name, or the localized "Default" when it is empty.
    QString profileName(const Profile& profile) const;

    // A byte count in decimal units (1,000 bytes are a kilobyte), clamped to
    // the largest signed 64-bit number: no fraction digits for bytes and kB,
    // one for MB, two from GB on, trailing zeros dropped ("600 MB", "4.1 MB",
    // "31.91 GB"), in the decimal mark of the user's locale.
    QString formatBytes(std::uint64_t count) const;
    static QString formatBytes(std::uint64_t count, const QLocale& locale);

    friend bool operator==(const Localizer&, const Localizer&) = default;
};

} // namespace morvex
