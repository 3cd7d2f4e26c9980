/*
 * Checks the Localizer that turns a chosen language into shown text, a language code and a locale,
 * using data-driven Qt tests. Each row table feeds one slot through QFETCH. The rows pin which of
 * four candidate strings wins for each language, how a system language is resolved from a list of
 * preferred locale names, how an unnamed profile is named and how byte counts are written.
 */
#include "MorvexUI/App/Localizer.h"

#include <QTest>

using namespace morvex;
using Language = ProfileSettings::Language;

// Both declarations let QTest data columns hold the language enum and a list of locale names;
// without them addColumn cannot store these types.
Q_DECLARE_METATYPE(Language)
Q_DECLARE_METATYPE(std::vector<std::string>)

class LocalizerTests : public QObject {
    Q_OBJECT

private slots:
    void picksByLanguage_data() {
        QTest::addColumn<Language>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        // A Localizer built with the system language is expected here to act as English, with code
        // "en".
        QTest::newRow("system") << Language::system << "Play"
                                << "en";
        QTest::newRow("english") << Language::english << "Play"
                                 << "en";
        QTest::newRow("japanese") << Language::japanese << "プレイ"
                                  << "ja";
        QTest::newRow("chinese") << Language::chinese << "开始"
                                 << "zh-CN";
        QTest::newRow("traditional") << Language::traditionalChinese << "開始"
                                     << "zh-TW";
    }
    void picksByLanguage() {
        QFETCH(Language, language);
        QFETCH(QString, text);
        QFETCH(QString, code);
        const Localizer l{language};
        // The candidates go in the order English, Simplified Chinese, Japanese, Traditional
        // Chinese, and the list form and the four-argument form must pick the same one.
        QCOMPARE(l.text({"Play", "开始", "プレイ", "開始"}), text);
        QCOMPARE(l.text("Play", "开始", "プレイ", "開始"), text);
        QCOMPARE(l.languageCode(), code);
        // The locale must equal one built from the code itself, so for "zh-TW" it is
        // QLocale("zh-TW").
        QCOMPARE(l.locale(), QLocale(code));
    }

    // A default-built Localizer picks the first candidate, the English one.
    void defaultIsEnglish() { QCOMPARE(Localizer().text({"a", "b", "c", "d"}), QString("a")); }

    void resolvesTheSystemLanguage_data() {
        QTest::addColumn<std::vector<std::string>>("preferred");
        QTest::addColumn<Language>("resolved");
        using List = std::vector<std::string>;
        // Script beats region: a Hant script gives Traditional even with the mainland region CN,
        // and the next row has Hans win over Hong Kong.
        QTest::newRow("hant beats cn") << List{"zh-Hant-CN"} << Language::traditionalChinese;
        QTest::newRow("hans beats hk") << List{"zh-Hans-HK"} << Language::chinese;
        // A region may follow an underscore as well as a hyphen, and HK and MO both count as
        // Traditional.
        QTest::newRow("underscore region") << List{"zh_HK"} << Language::traditionalChinese;
        QTest::newRow("macau") << List{"zh-MO"} << Language::traditionalChinese;
        QTest::newRow("plain zh") << List{"zh"} << Language::chinese;
        // The first supported entry in order decides: fr-FR is passed over and ja-JP gives
        // Japanese.
        QTest::newRow("skips others") << List{"fr-FR", "ja-JP"} << Language::japanese;
        // With an empty list, or with no supported entry, the result falls back to English.
        QTest::newRow("empty") << List{} << Language::english;
        QTest::newRow("only others") << List{"de", "fr"} << Language::english;
        QTest::newRow("upper case") << List{"JA"} << Language::japanese;
    }
    void resolvesTheSystemLanguage() {
        QFETCH(std::vector<std::string>, preferred);
        QFETCH(Language, resolved);
        QCOMPARE(Localizer::resolvedLanguage(Language::system, preferred), resolved);
        // A chosen language is kept whatever the system prefers.
        QCOMPARE(Localizer::resolvedLanguage(Language::chinese, preferred), Language::chinese);
    }

    void profileNames() {
        // The two profiles differ only in their name: one is empty and one is two spaces.
        const Profile unnamed{"0123456789abcdef", "", 0};
        const Profile spaces{"0123456789abcdef", "  ", 0};
        QCOMPARE(Localizer{Language::english}.profileName(unnamed), QString("Default"));
        QCOMPARE(Localizer{Language::japanese}.profileName(unnamed), QString("デフォルト"));
        QCOMPARE(Localizer{Language::chinese}.profileName(unnamed), QString("默认"));
        QCOMPARE(Localizer{Language::traditionalChinese}.profileName(unnamed), QString("預設"));
        // A name of only spaces is kept as it is, so only a truly empty name gets the localized
        // default.
        QCOMPARE(Localizer{Language::japanese}.profileName(spaces), QString("  "));
    }

    void formatsByteCountsInDecimalUnits() {
        const Localizer l{Language::english};
        // Decimal units with one digit after the point: 1,500,000 bytes is 1.5 MB and 1000 bytes
        // is 1.0 kB.
        QCOMPARE(l.formatBytes(1'500'000), QString("1.5 MB"));
        QCOMPARE(l.formatBytes(1000), QString("1.0 kB"));
        // Counts beyond the signed range show as the largest signed count.
        QCOMPARE(l.formatBytes(UINT64_MAX), l.formatBytes(9223372036854775807ULL));
    }
};

// QTEST_GUILESS_MAIN runs the slots without a GUI application, because these tests build no
// widgets.
QTEST_GUILESS_MAIN(LocalizerTests)
#include "LocalizerTests.moc"
