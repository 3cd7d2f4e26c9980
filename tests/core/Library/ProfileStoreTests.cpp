/*
 * Tests ProfileStore, the settings and recent-launch text formats it reads and writes, and how the
 * interface language is resolved from preferences and locale variables. The file tests run against
 * a store rooted in a temporary folder and check both the values read back and the exact bytes
 * written. The parse tests feed text straight to parseSettingsText and parseRecentText.
 * Throughout, reading is lenient (bad lines are skipped and earlier good values kept) while
 * writing is exact.
 */
#include "MorvexCore/Library/ProfileStore.h"
#include "MorvexCore/System/PreferredLanguages.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using Language = ProfileSettings::Language;
using Appearance = ProfileSettings::Appearance;
using test::readFile;
using test::TemporaryFolder;
using test::writeFile;

class ProfileStoreTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // Constructing the store creates nothing on disk; AppDirectoryIsComposedOnly relies on that.
    ProfileStore store{folder / "profiles/0123456789abcdef"};

    fs::path settingsFile() const { return store.directory / "launcher/settings.ini"; }
    fs::path recentFile() const { return store.directory / "launcher/recent.ini"; }
};

TEST_F(ProfileStoreTest, DefaultsAreSavedAsTwoLines) {
    // With no settings file, load gives the defaults. Saving them writes both keys and no favorite
    // line.
    EXPECT_EQ(store.loadSettings(), ProfileSettings{});
    store.saveSettings(store.loadSettings());
    EXPECT_EQ(readFile(settingsFile()), "language = system\ntheme = system\n");
}

TEST_F(ProfileStoreTest, EverySettingSurvivesASaveAndALoad) {
    // Every combination is saved and loaded back. The file left behind is that of the last pair,
    // zh-TW and dark, which come last in allLanguages and allAppearances.
    for (Language language : ProfileSettings::allLanguages) {
        for (Appearance appearance : ProfileSettings::allAppearances) {
            // Favorites are written in the order given, not sorted.
            ProfileSettings settings{language, appearance, {"com.b.game", "com.a.app"}};
            store.saveSettings(settings);
            EXPECT_EQ(store.loadSettings(), settings);
        }
    }
    EXPECT_EQ(readFile(settingsFile()),
              "language = zh-TW\ntheme = dark\nfavorite = com.b.game\nfavorite = com.a.app\n");
}

TEST(ProfileSettingsTest, RawValuesInCaseOrder) {
    const char* languages[] = {"system", "en", "ja", "zh-CN", "zh-TW"};
    for (std::size_t i = 0; i < 5; ++i) {
        Language language = ProfileSettings::allLanguages[i];
        // Each enum's underlying value equals its index in allLanguages.
        EXPECT_EQ(static_cast<std::size_t>(language), i);
        EXPECT_EQ(ProfileSettings::rawValue(language), languages[i]);
        EXPECT_EQ(ProfileSettings::languageFromRawValue(languages[i]), language);
    }
    const char* appearances[] = {"system", "light", "dark"};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(ProfileSettings::appearanceFromRawValue(appearances[i]),
                  ProfileSettings::allAppearances[i]);
    // Raw values match only in their exact spelling and case, so "System", "EN" and "zh_CN" are
    // refused.
    for (const char* text : {"EN", "zh-cn", "zh_CN", "", "System"})
        EXPECT_FALSE(ProfileSettings::languageFromRawValue(text)) << text;
    EXPECT_FALSE(ProfileSettings::appearanceFromRawValue("Dark"));
}

TEST(ProfileSettingsTest, ParsesLeniently) {
    struct Case {
        const char* name;
        std::string text;
        ProfileSettings expected;
    };
    // A bad value is skipped without resetting an earlier good one, and among valid values the
    // last one wins. Favorites keep first-seen order and drop duplicates, ids with a capital
    // letter, ids without a dot and empty ones. Spaces, tabs and a trailing CR around keys and
    // values are trimmed. Keys are case-sensitive, and a favorite holding '=' is refused.
    const Case cases[] = {
        {"empty", "", {}},
        {"written form",
         "language = ja\ntheme = light\nfavorite = com.example.a\n",
         {Language::japanese, Appearance::light, {"com.example.a"}}},
        {"wrong case leaves defaults", "language = EN\ntheme = Dark\n", {}},
        {"lowercase region", "language = zh-cn\n", {}},
        {"bad value keeps the earlier good one",
         "language = ja\nlanguage = fr\ntheme = dark\ntheme = dim\n",
         {Language::japanese, Appearance::dark, {}}},
        {"last valid wins",
         "language = ja\nlanguage = zh-TW\n",
         {Language::traditionalChinese, Appearance::system, {}}},
        {"favorites deduplicated and checked",
         "favorite = com.b.x\nfavorite = Com.b.y\nfavorite = nodot\nfavorite = com.a.x\n"
         "favorite = com.b.x\nfavorite = \n",
         {Language::system, Appearance::system, {"com.b.x", "com.a.x"}}},
        {"no spaces, tabs, CR LF",
         "language=en\r\n\ttheme\t=\tdark\r\n",
         {Language::english, Appearance::dark, {}}},
        {"keys are case-sensitive, other keys and junk ignored",
         "Language = ja\ncolour = red\njunk\n= ja\n",
         {}},
        {"value holding =", "favorite = com.a.b=c\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseSettingsText(c.text), c.expected);
    }
}

TEST_F(ProfileStoreTest, UnreadableSettingsGiveDefaultsAndFailedSavesKeepTheOldFile) {
    // A folder where the file should be makes it unreadable: load falls back to the defaults,
    // while save throws.
    fs::create_directories(settingsFile()); // a folder where the file should be
    EXPECT_EQ(store.loadSettings(), ProfileSettings{});
    EXPECT_ANY_THROW(store.saveSettings({Language::japanese, Appearance::dark, {}}));

    ProfileStore blocked{folder / "blocked"};
    // The profile folder's path is taken by a file, so neither write can create its folders; the
    // check below shows the file was not replaced.
    writeFile(folder / "blocked", "a file where the profile folder should be");
    EXPECT_ANY_THROW(blocked.saveSettings({}));
    EXPECT_ANY_THROW(blocked.recordLaunch("com.example.a", std::chrono::system_clock::now()));
    EXPECT_EQ(readFile(folder / "blocked"), "a file where the profile folder should be");
}

TEST(RecentLaunchesTest, ParsesLeniently) {
    using Map = std::map<std::string, std::uint64_t>;
    struct Case {
        const char* name;
        std::string text;
        Map expected;
    };
    // Times are unsigned 64-bit decimals: leading zeros, '+' and "-0" are accepted, while a minus
    // on a nonzero value, a fraction, 2^64 and an empty time are refused. Ids need lowercase
    // letters and a dot. '=' signs before the id are dropped, but a second '=' after it spoils the
    // time. A later line for the same id replaces the earlier one.
    const Case cases[] = {
        {"written form", "com.a.b = 12\ncom.c.d = 7\n", {{"com.a.b", 12}, {"com.c.d", 7}}},
        {"leading zeros", "com.a.b = 0007\n", {{"com.a.b", 7}}},
        {"plus sign and minus zero",
         "com.a.b = +5\ncom.c.d = -0\n",
         {{"com.a.b", 5}, {"com.c.d", 0}}},
        {"negative", "com.a.b = -5\n", {}},
        {"fraction", "com.a.b = 1.5\n", {}},
        {"2^64 - 1", "com.a.b = 18446744073709551615\n", {{"com.a.b", 18446744073709551615ull}}},
        {"2^64", "com.a.b = 18446744073709551616\n", {}},
        {"capital in the id", "com.A.b = 5\n", {}},
        {"id without a dot", "game = 5\n", {}},
        {"later line wins", "com.a.b = 5\ncom.a.b = 9\n", {{"com.a.b", 9}}},
        {"leading =", "=com.a.b = 5\n", {{"com.a.b", 5}}},
        {"several leading =", "== com.a.b = 5\n", {{"com.a.b", 5}}},
        {"doubled = makes the time bad", "com.a.b == 5\n", {}},
        {"nothing after =", "com.a.b =\n", {}},
        {"no =", "com.a.b 5\n", {}},
        {"spaces and tabs", "\tcom.a.b\t=\t5 \n", {{"com.a.b", 5}}},
        {"empty time after trim", "com.a.b =  \n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseRecentText(c.text), c.expected);
    }
}

TEST_F(ProfileStoreTest, RecordLaunchRewritesTheFileSortedWithoutBadLines) {
    EXPECT_TRUE(store.loadRecent().empty());
    fs::create_directories(recentFile().parent_path());
    // Seeded with a zero-padded time and two bad lines, which the rewrite must normalise and drop.
    writeFile(recentFile(), "com.z.game = 0042\nBad.Id = 3\ncom.a.app = 1.5\ncom.m.app = 9\n");

    using namespace std::chrono;
    // 1700000000 s plus 999 ms is written as 1700000000, dropping the fraction of a second. The
    // new entry joins the kept ones, sorted by id.
    store.recordLaunch("com.b.app",
                       system_clock::time_point(seconds(1700000000) + milliseconds(999)));
    EXPECT_EQ(readFile(recentFile()), "com.b.app = 1700000000\ncom.m.app = 9\ncom.z.game = 42\n");

    // A time 30 s before the epoch is stored as 0.
    store.recordLaunch("com.m.app", system_clock::time_point(seconds(-30)));
    EXPECT_EQ(store.loadRecent().at("com.m.app"), 0u) << "a clock before 1970 records 0";

    // After the whole profile folder is removed, recordLaunch recreates the folders and starts a
    // file holding just the new entry.
    fs::remove_all(store.directory);
    store.recordLaunch("com.a.app", system_clock::time_point(seconds(5)));
    EXPECT_EQ(readFile(recentFile()), "com.a.app = 5\n");
}

TEST_F(ProfileStoreTest, AppDirectoryIsComposedOnly) {
    EXPECT_EQ(store.appDirectory("com.example.game"),
              folder / "profiles/0123456789abcdef/apps/com.example.game");
    // The path is only composed; no folder is created for it.
    EXPECT_FALSE(fs::exists(store.directory));
}

TEST(LanguageResolutionTest, ScriptDecidesBeforeRegion) {
    struct Case {
        std::vector<std::string> preferred;
        Language expected;
    };
    // Entries are tried in order, and the first one recognised decides. Unknown ones such as fr-FR
    // are skipped, and English is the fallback. The language part matches case-insensitively, '-'
    // and '_' both separate, and empty pieces are ignored. A Hant or Hans script decides before
    // any region; without one, TW, HK and MO mean traditional Chinese, and other regions or none
    // mean Chinese.
    const Case cases[] = {
        {{"zh-Hant-HK"}, Language::traditionalChinese},
        {{"zh-HK"}, Language::traditionalChinese},
        {{"zh_TW"}, Language::traditionalChinese},
        {{"zh-MO"}, Language::traditionalChinese},
        {{"zh-Hant-CN"}, Language::traditionalChinese},
        {{"zh-Hans-HK"}, Language::chinese},
        {{"zh_CN"}, Language::chinese},
        {{"zh-SG"}, Language::chinese},
        {{"zh"}, Language::chinese},
        {{"fr-FR", "ja-JP"}, Language::japanese},
        {{"EN-us"}, Language::english},
        {{"de-DE"}, Language::english},
        {{}, Language::english},
        {{"", "--", "ja"}, Language::japanese},
        {{"-_zh__TW"}, Language::traditionalChinese},
        {{"en", "ja"}, Language::english},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.preferred));
        EXPECT_EQ(resolveSystemLanguage(c.preferred), c.expected);
        // resolved consults the preferences only for system; an explicit language is returned as
        // it is.
        EXPECT_EQ(ProfileSettings::resolved(Language::system, c.preferred), c.expected);
        EXPECT_EQ(ProfileSettings::resolved(Language::japanese, c.preferred), Language::japanese);
    }
}

TEST(LanguageResolutionTest, PreferredLanguagesComeFromTheLocaleVariables) {
    using Environment = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Environment environment;
        std::vector<std::string> expected;
        Language resolved;
    };
    // LANGUAGE, a colon list with empty items skipped, comes first. It is followed by just one
    // locale variable, the first non-empty of LC_ALL, LC_MESSAGES and LANG. The codeset after '.'
    // and the modifier after '@' are cut off, and C and POSIX are dropped.
    const Case cases[] = {
        {"nothing set", {}, {}, Language::english},
        {"LANG with encoding", {{"LANG", "ja_JP.UTF-8"}}, {"ja_JP"}, Language::japanese},
        {"modifier", {{"LANG", "zh_TW.Big5@stroke"}}, {"zh_TW"}, Language::traditionalChinese},
        {"LANGUAGE first, then the locale",
         {{"LANGUAGE", "fr:zh_TW::de"}, {"LANG", "ja_JP.UTF-8"}},
         {"fr", "zh_TW", "de", "ja_JP"},
         Language::traditionalChinese},
        {"LC_ALL over LC_MESSAGES over LANG",
         {{"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", "ja_JP"}, {"LANG", "zh_CN"}},
         {"de_DE"},
         Language::english},
        {"LC_MESSAGES over LANG",
         {{"LC_MESSAGES", "ja_JP"}, {"LANG", "zh_CN"}},
         {"ja_JP"},
         Language::japanese},
        {"empty LC_ALL is not set",
         {{"LC_ALL", ""}, {"LANG", "zh_CN.GB18030"}},
         {"zh_CN"},
         Language::chinese},
        {"C and POSIX are no language",
         {{"LANGUAGE", "C:POSIX"}, {"LANG", "C.UTF-8"}},
         {},
         Language::english},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> preferred = preferredLanguages(c.environment);
        EXPECT_EQ(preferred, c.expected);
        EXPECT_EQ(resolveSystemLanguage(preferred), c.resolved);
    }
}

} // namespace
} // namespace morvex
