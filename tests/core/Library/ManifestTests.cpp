/*
 * Tests manifest parsing and validation, their exact refusal texts, encoding round trips,
 * package-kind text, localized-text selection and PackageError messages. Each case starts from
 * validObject, applies a change with `with`, and compares the payload that `refusal` extracts,
 * which is empty when parsing succeeds. `refusal` also requires every refusal to be of the invalid
 * kind.
 */
#include "MorvexCore/Library/Manifest.h"
#include "MorvexCore/Shared/PackageError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace morvex {
namespace {

using nlohmann::json;

// The six keys these cases treat as making a manifest valid; each case changes or adds keys on top
// of it.
json validObject() {
    return {{"id", "com.example.game"},        {"name", "Game"}, {"version", "1.0"},
            {"target", "x86_64-apple-darwin"}, {"tier", "full"}, {"entry", "bin/game"}};
}

// The payload of the PackageError.invalid that parsing throws, or "" when it parses.
std::string refusal(std::string_view bytes) {
    try {
        parseManifest(bytes);
        return "";
    } catch (const PackageError& error) {
        // Any refusal from parsing must be of the invalid kind; otherwise the test fails but the
        // payload is still returned.
        EXPECT_EQ(error.kind(), PackageError::Kind::invalid);
        return error.payload();
    }
}

std::string refusalOf(const json& object) {
    return refusal(object.dump());
}

// update overwrites top-level keys; the object is taken by value, so the caller's copy is left
// unchanged.
json with(json object, const json& changes) {
    object.update(changes);
    return object;
}

TEST(Manifest, RefusesWhatIsNotAnObjectBeforeDecoding) {
    // Empty or whitespace-only input, arrays, strings, numbers and input with bytes before the
    // opening brace all give this one text.
    for (std::string bytes : {"", "  \t\r\n", "[1]", "\"text\"", "42", "\xEF\xBB\xBF{}"}) {
        EXPECT_EQ(refusal(bytes), "manifest.json must be a JSON object") << bytes;
    }
}

// A failure of type or syntax is prefixed "manifest.json cannot be read: ". Cases include a
// missing key, a wrong type, a fractional schema, a runtime given as the largest unsigned 64-bit
// value, trailing text and a byte invalid in UTF-8. Leading whitespace is accepted.
TEST(Manifest, DecodingChecksEveryKeysType) {
    struct Case {
        std::string bytes;
        bool fails;
    };
    const Case cases[] = {
        {"{}", true},
        {with(validObject(), {{"id", nullptr}}).dump(), true},
        {with(validObject(), {{"name", 5}}).dump(), true},
        {with(validObject(), {{"schema", "1"}}).dump(), true},
        {with(validObject(), {{"schema", 1.5}}).dump(), true},
        {with(validObject(), {{"runtime", 18446744073709551615ull}}).dump(), true},
        {with(validObject(), {{"names", {{"en", 1}}}}).dump(), true},
        {with(validObject(), {{"names", "Game"}}).dump(), true},
        {with(validObject(), {{"icon", false}}).dump(), true},
        {validObject().dump() + " trailing", true},
        {"{\"id\": \"a\xff.b\"}", true},
        // Optional keys given as null stay absent; unknown keys are ignored.
        {with(validObject(), {{"runtime", nullptr}, {"icon", nullptr}, {"extra", {1, 2}}}).dump(),
         false},
        {"\n " + validObject().dump(), false},
    };
    for (const Case& c : cases) {
        std::string reason = refusal(c.bytes);
        // Only the prefix is compared, because the decoder's detail text follows it.
        if (c.fails)
            EXPECT_TRUE(reason.starts_with("manifest.json cannot be read: "))
                << c.bytes << " -> " << reason;
        else
            EXPECT_EQ(reason, "") << c.bytes;
    }
}

// Combined cases show the check order: name before version, id before tier, entry before icon. The
// cases also accept a target with at least three non-empty dash-separated parts, with empty parts
// tolerated, and refuse one with two.
TEST(Manifest, ValidationRulesAndTheirTexts) {
    const std::string reverseDNS =
        " must be reverse-DNS: lowercase letters, digits, '-' and '_' in dot-separated parts";
    struct Case {
        json changes;
        std::string expected; // "" accepts
    };
    // An absent schema, or schema 1, means app and refuses any other kind, including "App". Schema
    // 2 needs kind app or service. A name made only of spaces, tabs or U+3000 counts as missing,
    // yet "\n" alone is accepted.
    const Case cases[] = {
        {json::object(), ""},
        {{{"schema", 1}, {"kind", "app"}}, ""},
        {{{"schema", 2}, {"kind", "service"}}, ""},
        {{{"schema", 2}, {"kind", "app"}}, ""},
        {{{"kind", "app"}}, ""},
        {{{"schema", 1}, {"kind", "service"}},
         "manifest schema 1 is always an app, but it has kind service"},
        {{{"kind", "App"}}, "manifest schema 1 is always an app, but it has kind App"},
        {{{"schema", 2}, {"kind", "daemon"}}, "unsupported package kind daemon"},
        {{{"schema", 2}, {"kind", "Service"}}, "unsupported package kind Service"},
        {{{"schema", 2}}, "manifest schema 2 must name its kind (app or service)"},
        {{{"schema", 3}}, "unsupported manifest schema 3"},
        {{{"schema", -1}, {"kind", "app"}}, "unsupported manifest schema -1"},
        {{{"runtime", 2}}, "unsupported Morvex runtime 2"},
        {{{"runtime", 1}}, ""},
        {{{"name", "   "}}, "manifest has no name"},
        {{{"name", "\t\u3000"}}, "manifest has no name"},
        {{{"name", "\n"}}, ""},
        {{{"version", ""}}, "manifest has no version"},
        {{{"entry", " "}}, "manifest has no entry"},
        {{{"name", " "}, {"version", ""}}, "manifest has no name"},
        {{{"id", "Com.Example.Game"}}, "id Com.Example.Game" + reverseDNS},
        {{{"id", "game"}}, "id game" + reverseDNS},
        {{{"id", "game"}, {"tier", "pro"}}, "id game" + reverseDNS},
        {{{"tier", "pro"}}, "tier pro must be lite or full"},
        {{{"tier", "Full"}}, "tier Full must be lite or full"},
        {{{"tier", "lite"}}, ""},
        {{{"target", "x86_64-darwin"}}, "target x86_64-darwin is not a target triple"},
        {{{"target", "-x86_64--darwin-"}}, "target -x86_64--darwin- is not a target triple"},
        {{{"target", "x86_64-apple-darwin-gnu"}}, ""},
        {{{"target", "--x86_64--apple--darwin"}}, ""},
        {{{"entry", "/bin/game"}}, "entry /bin/game is not a relative path"},
        {{{"entry", "bin/../game"}}, "entry bin/../game has an empty, . or .. part"},
        {{{"icon", "/icon.png"}}, "icon /icon.png is not a relative path"},
        {{{"icon", "a\\b.png"}}, "icon a\\b.png is not a relative path"},
        {{{"icon", ""}}, "icon  is empty"},
        {{{"entry", "/x"}, {"icon", "/y"}}, "entry /x is not a relative path"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusalOf(with(validObject(), c.changes)), c.expected) << c.changes.dump();
}

// Parsing keeps values as written, spaces included, and encoding emits only the optional keys that
// are present, so both manifests round-trip to the exact JSON they came from.
TEST(Manifest, KeepsValuesAsWrittenAndEncodesOnlyWhatIsPresent) {
    json full = with(validObject(), {{"schema", 2},
                                     {"kind", "service"},
                                     {"name", " Game "},
                                     {"names", {{"ja", "ゲーム"}}},
                                     {"description", "d"},
                                     {"descriptions", {{"en", "D"}}},
                                     {"color", "#00FF00"},
                                     {"runtime", 1},
                                     {"icon", "icon.png"}});
    Manifest m = parseManifest(full.dump());
    EXPECT_EQ(m.name, " Game ");
    EXPECT_EQ(m.schema, 2);
    EXPECT_TRUE(m.isService());
    EXPECT_EQ(json::parse(encodeManifest(m)), full);
    EXPECT_EQ(parseManifest(encodeManifest(m)), m);

    Manifest plain = parseManifest(validObject().dump());
    EXPECT_FALSE(plain.schema.has_value());
    EXPECT_FALSE(plain.runtime.has_value());
    EXPECT_FALSE(plain.isService());
    EXPECT_EQ(json::parse(encodeManifest(plain)), validObject());
    EXPECT_NE(plain, m);
}

// Kind names are matched case-sensitively.
TEST(Manifest, PackageKindTexts) {
    EXPECT_EQ(parsePackageKind("app"), PackageKind::app);
    EXPECT_EQ(parsePackageKind("service"), PackageKind::service);
    EXPECT_EQ(parsePackageKind("App"), std::nullopt);
    EXPECT_EQ(packageKindText(PackageKind::service), "service");
}

// An exact tag wins; otherwise the primary language matches, with ties going to the first key in
// byte order. For zh, a script in the tag or one inferred from the region chooses Hans or Hant,
// and "_" and lower case are accepted in the requested tag.
TEST(LocalizedText, ChoosesByTagThenPrimaryLanguageThenScript) {
    struct Case {
        LocalizedTexts texts;
        std::string tag;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{{"en", "E"}, {"en-GB", "G"}}, "en-US", "E"},
        {{{"en", "E"}, {"en-GB", "G"}}, "en-GB", "G"},
        {{{"en-GB", "G"}, {"en_AU", "A"}}, "en", "G"}, // "-" sorts before "_"
        {{{"EN", "E"}}, "en", "E"},
        {{{"EN", "U"}, {"en", "L"}}, "en-US", "U"}, // upper case sorts first
        {{{"ja", "J"}}, "en", std::nullopt},
        {{{"zh-Hans", "S"}, {"zh-Hant", "T"}}, "zh-TW", "T"},
        {{{"zh-Hans", "S"}, {"zh-Hant", "T"}}, "zh-CN", "S"},
        {{{"zh-Hans", "S"}, {"zh-Hant", "T"}}, "zh-Hant-CN", "T"},
        {{{"zh-Hans", "S"}, {"zh-Hant", "T"}}, "zh-Hans-HK", "S"},
        {{{"zh-Hans", "S"}, {"zh-Hant", "T"}}, "zh_hk", "T"},
        {{{"zh-Hant", "T"}}, "zh-CN", "T"},
        {{{"zh-TW", "T"}, {"zh", "S"}}, "zh-HK", "T"},
        {{{"zh-TW", "T"}, {"zh", "S"}}, "zh-SG", "S"},
        {{{"", "none"}, {"en", "E"}}, "-", "none"}, // no primary subtag on either side
        {{}, "en", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(localizedText(c.texts, c.tag), c.expected) << c.tag;
}

// Without a matching localized entry, name and description fall back to their plain fields; with
// no description at all the result is nullopt.
TEST(LocalizedText, ManifestFallsBackToItsOwnFields) {
    Manifest m = parseManifest(
        with(validObject(), {{"names", {{"ja", "ゲーム"}}}, {"description", "plain"}}).dump());
    EXPECT_EQ(m.localizedName("en"), "Game");
    EXPECT_EQ(m.localizedName("ja-JP"), "ゲーム");
    EXPECT_EQ(m.localizedDescription("ja"), "plain");
    m.description.reset();
    EXPECT_EQ(m.localizedDescription("ja"), std::nullopt);
    m.descriptions = LocalizedTexts{{"ja", "説明"}};
    EXPECT_EQ(m.localizedDescription("ja"), "説明");
}

// invalid adds a "Not a valid package: " prefix while unsupported shows its payload alone;
// equality takes the kind into account.
TEST(PackageErrorText, DescribesEachCase) {
    EXPECT_STREQ(PackageError::running("com.example.game").what(),
                 "com.example.game is running; quit it first");
    EXPECT_STREQ(PackageError::invalid("no manifest.json").what(),
                 "Not a valid package: no manifest.json");
    EXPECT_STREQ(PackageError::notInstalled("a.b").what(), "a.b is not installed");
    EXPECT_STREQ(PackageError::unsupported("x").what(), "x");
    EXPECT_EQ(PackageError::io("x"), PackageError::io("x"));
    EXPECT_FALSE(PackageError::io("x") == PackageError::unsupported("x"));
}

} // namespace
} // namespace morvex
