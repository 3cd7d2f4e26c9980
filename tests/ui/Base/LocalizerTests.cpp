/*
 * Checks Localizer through Qt Test's data-driven slots. Each *_data slot fills a table of rows,
 * and its partner slot fetches one row at a time and compares the Localizer's answer with it. The
 * rows cover picking one of four strings by language and mapping a language to a code and a
 * locale. They also cover resolving the system language from a list of preferred locale names,
 * naming unnamed profiles, and formatting byte counts in decimal units for several locales.
 */
#include "MorvexUI/Base/Localizer.h"

#include <QTest>

using namespace morvex;
using Language = ProfileSettings::Language;

// Registering the enum and the string vector as metatypes lets them serve as QTest columns and be
// read back with QFETCH.
Q_DECLARE_METATYPE(Language)
Q_DECLARE_METATYPE(std::vector<std::string>)

class LocalizerTests : public QObject {
    Q_OBJECT

private slots:
    void picksByLanguage_data() {
        QTest::addColumn<Language>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        // With system chosen and no preferred list given, the Localizer is expected to answer
        // exactly as English does, text and code alike.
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
    // Both the list form and the four-argument form of text() must pick the same string. The rows
    // show the argument order: English, Simplified, Japanese, Traditional, so japanese picks the
    // third.
    void picksByLanguage() {
        QFETCH(Language, language);
        QFETCH(QString, text);
        QFETCH(QString, code);
        const Localizer l{language};
        QCOMPARE(l.text({"Play", "开始", "プレイ", "開始"}), text);
        QCOMPARE(l.text("Play", "开始", "プレイ", "開始"), text);
        QCOMPARE(l.languageCode(), code);
        // The locale must be the one built from languageCode(), so the two can never disagree.
        QCOMPARE(l.locale(), QLocale(code));
    }

    // A Localizer built with no language picks the first of the four strings.
    void defaultIsEnglish() { QCOMPARE(Localizer().text({"a", "b", "c", "d"}), QString("a")); }

    // Rows trace what resolvedLanguage must do. A Hant or Hans script outweighs the region, an
    // underscore counts like a hyphen, and HK and MO mean Traditional. Bare zh means Simplified,
    // unsupported entries are skipped in order, an empty or wholly unsupported list gives English,
    // and case is ignored.
    void resolvesTheSystemLanguage_data() {
        QTest::addColumn<std::vector<std::string>>("preferred");
        QTest::addColumn<Language>("resolved");
        using List = std::vector<std::string>;
        QTest::newRow("hant beats cn") << List{"zh-Hant-CN"} << Language::traditionalChinese;
        QTest::newRow("hans beats hk") << List{"zh-Hans-HK"} << Language::chinese;
        QTest::newRow("underscore region") << List{"zh_HK"} << Language::traditionalChinese;
        QTest::newRow("macau") << List{"zh-MO"} << Language::traditionalChinese;
        QTest::newRow("plain zh") << List{"zh"} << Language::chinese;
        QTest::newRow("skips others") << List{"fr-FR", "ja-JP"} << Language::japanese;
        QTest::newRow("empty") << List{} << Language::english;
        QTest::newRow("only others") << List{"de", "fr"} << Language::english;
        QTest::newRow("upper case") << List{"JA"} << Language::japanese;
    }
    void resolvesTheSystemLanguage() {
        QFETCH(std::vector<std::string>, preferred);
        QFETCH(Language, resolved);
        // With system chosen, the preferred list alone decides the result.
        QCOMPARE(Localizer::resolvedLanguage(Language::system, preferred), resolved);
        // A chosen language is kept whatever the system prefers.
        QCOMPARE(Localizer::resolvedLanguage(Language::chinese, preferred), Language::chinese);
    }

    // The two profiles differ only in their second field. An empty one gives the localized word
    // for default, while a name of spaces is returned as it stands.
    void profileNames() {
        const Profile unnamed{"0123456789abcdef", "", 0};
        const Profile spaces{"0123456789abcdef", "  ", 0};
        QCOMPARE(Localizer{Language::english}.profileName(unnamed), QString("Default"));
        QCOMPARE(Localizer{Language::japanese}.profileName(unnamed), QString("デフォルト"));
        QCOMPARE(Localizer{Language::chinese}.profileName(unnamed), QString("默认"));
        QCOMPARE(Localizer{Language::traditionalChinese}.profileName(unnamed), QString("預設"));
        // Spaces are not trimmed away, so only an empty name counts as unnamed.
        QCOMPARE(Localizer{Language::japanese}.profileName(spaces), QString("  "));
    }

    // Powers of 1000; no fraction below MB, one for MB, two from GB on, with
    // trailing zeros dropped, in the locale's decimal mark.
    void formatsByteCountsInDecimalUnits_data() {
        QTest::addColumn<quint64>("count");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << quint64(0) << "en_US"
                                 << "0 B";
        QTest::newRow("bytes") << quint64(999) << "en_US"
                               << "999 B";
        QTest::newRow("one kilobyte") << quint64(1000) << "en_US"
                                      << "1 kB";
        // 1500 bytes is 1.5 kB; with no fraction allowed below MB, it rounds to 2 kB.
        QTest::newRow("kilobytes rounded") << quint64(1500) << "en_US"
                                           << "2 kB";
        // 999 499 bytes is 999.499 kB, which rounds down to 999 kB.
        QTest::newRow("just below a megabyte") << quint64(999'499) << "en_US"
                                               << "999 kB";
        // 999 500 bytes rounds to 1000 kB, which must carry into 1 MB rather than show as 1000 kB.
        QTest::newRow("rounds up into megabytes") << quint64(999'500) << "en_US"
                                                  << "1 MB";
        // 4 100 000 bytes is exactly 4.1 MB, shown with its one fraction digit.
        QTest::newRow("one fraction digit") << quint64(4'100'000) << "en_US"
                                            << "4.1 MB";
        QTest::newRow("whole megabytes") << quint64(600'000'000) << "en_US"
                                         << "600 MB";
        // 31 914 983 424 bytes is 31.914983424 GB; two fraction digits give 31.91.
        QTest::newRow("two fraction digits") << quint64(31'914'983'424) << "en_US"
                                             << "31.91 GB";
        QTest::newRow("a zero dropped") << quint64(1'500'000'000) << "en_US"
                                        << "1.5 GB";
        QTest::newRow("whole gigabytes") << quint64(512'000'000'000) << "en_US"
                                         << "512 GB";
        // 256 000 000 001 bytes is 256.000000001 GB; it rounds to 256.00, and dropping zeros
        // leaves 256.
        QTest::newRow("just over 256 GB") << quint64(256'000'000'001) << "en_US"
                                          << "256 GB";
        QTest::newRow("terabytes") << quint64(2'000'000'000'000) << "en_US"
                                   << "2 TB";
        // Counts beyond the signed range show as the largest signed count.
        QTest::newRow("the largest count") << quint64(UINT64_MAX) << "en_US"
                                           << "9.22 EB";
        // de_DE writes the fraction after a comma; a whole value shows no mark at all.
        QTest::newRow("comma, megabytes") << quint64(4'100'000) << "de_DE"
                                          << "4,1 MB";
        QTest::newRow("comma, gigabytes") << quint64(31'914'983'424) << "de_DE"
                                          << "31,91 GB";
        QTest::newRow("comma, whole") << quint64(512'000'000'000) << "de_DE"
                                      << "512 GB";
        // ja_JP keeps the point, as en_US does.
        QTest::newRow("Japanese") << quint64(31'914'983'424) << "ja_JP"
                                  << "31.91 GB";
    }
    void formatsByteCountsInDecimalUnits() {
        QFETCH(quint64, count);
        QFETCH(QString, locale);
        QFETCH(QString, text);
        // formatBytes is static and takes the locale as an argument, so the result does not depend
        // on the machine running the test.
        QCOMPARE(Localizer::formatBytes(count, QLocale(locale)), text);
    }
};

// QTEST_GUILESS_MAIN runs the slots without a GUI application object. The .moc include supplies
// the meta-object code for a Q_OBJECT class defined in a .cpp file.
QTEST_GUILESS_MAIN(LocalizerTests)
#include "LocalizerTests.moc"
