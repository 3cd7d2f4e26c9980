/*
 * Checks the Unicode text helpers against tables of inputs and expected outputs. The helpers
 * covered are grapheme counting, canonical normalization and equivalence, full case mapping,
 * general categories, UTF-8 validation and lossy repair, trimming, line splitting and a
 * file-manager sort order. Each test walks its case array and names the failing input through a
 * streamed message or SCOPED_TRACE, so one bad case does not hide the others. graphemeCount, nfd
 * and decodeUtf8Lossy treat an invalid byte as one U+FFFD. splitLines leaves such bytes untouched
 * in the views it returns.
 */
#include "MorvexCore/System/Text.h"

#include <gtest/gtest.h>

namespace morvex::text {
namespace {

// Counting follows extended grapheme clusters. Combining marks, regional-indicator pairs, ZWJ
// sequences, skin-tone modifiers and conjoining jamo each fold into one cluster. CR LF is one
// cluster, but LF CR is two.
TEST(Text, GraphemeCount) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\u0301", 1},                                    // e and a combining acute accent
        {"a\u0308\u0323b", 2},                             // two combining marks on one letter
        {"\U0001F1EF\U0001F1F5", 1},                       // a flag: two regional indicators
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1}, // a family joined by ZWJ
        {"\U0001F44D\U0001F3FD", 1},                       // thumbs up with a skin tone
        {"日本語", 3},
        {"한국어", 3},
        {"\u1100\u1161\u11A8", 1}, // one Hangul syllable from conjoining jamo
        {"\r\n", 1},
        {"\n\r", 2},
        {"a\xFF", 2}, // an invalid byte counts as one replacement character
    };
    for (const auto& [text, count] : cases)
        EXPECT_EQ(graphemeCount(text), count) << text;
}

// nfd applies only canonical decomposition, so the compatibility ligature comes out unchanged and
// is not equivalent to its two letters. Marks are sorted by combining class, so both mark orders
// on s reach one result.
TEST(Text, NormalizationAndEquivalence) {
    const std::pair<std::string, std::string> decomposed[] = {
        {"\u00E9", "e\u0301"},
        {"e\u0301", "e\u0301"},
        {"\u212B", "A\u030A"}, // the angstrom sign
        {"\uAC00", "\u1100\u1161"},
        {"\u1E69", "s\u0323\u0307"}, // marks in canonical order
        {"s\u0307\u0323", "s\u0323\u0307"},
        {"ﬁ", "ﬁ"}, // a compatibility ligature stays
        {"a\xFF", "a\uFFFD"},
    };
    for (const auto& [text, expected] : decomposed)
        EXPECT_EQ(nfd(text), expected) << text;
    // Composition turns the base letter and accent back into the single precomposed scalar.
    EXPECT_EQ(nfc("e\u0301"), "\u00E9");

    EXPECT_TRUE(canonicallyEquivalent("caf\u00E9", "cafe\u0301"));
    // These two distinct precomposed scalars are equivalent because both decompose to A followed
    // by a combining ring.
    EXPECT_TRUE(canonicallyEquivalent("\u212B", "\u00C5"));
    EXPECT_FALSE(canonicallyEquivalent("cafe", "caf\u00E9"));
    EXPECT_FALSE(canonicallyEquivalent("ﬁ", "fi"));
}

TEST(Text, CaseMappingIsFullAndLocaleIndependent) {
    const std::pair<std::string, std::string> lower[] = {
        {"ABC", "abc"},
        {"I", "i"},            // never the Turkish dotless i
        {"\u0130", "i\u0307"}, // capital I with dot: full mapping
        {"ΟΔΟΣ", "οδος"},      // final sigma
        {"Ǆ", "ǆ"},
        {"ÉCOLE 名前", "école 名前"},
    };
    for (const auto& [text, expected] : lower)
        EXPECT_EQ(toLower(text), expected) << text;
    // Upper-casing can lengthen text: sharp s becomes two letters and the ligature becomes two
    // capitals.
    EXPECT_EQ(toUpper("straße"), "STRASSE");
    EXPECT_EQ(toUpper("ﬁ"), "FI");
}

// Each of the thirty Unicode general categories appears at least once. 0xD800 is written as a
// plain integer because a surrogate is not allowed as a character literal escape.
TEST(Text, GeneralCategories) {
    using C = UnicodeCategory;
    const std::pair<char32_t, C> cases[] = {
        {U'A', C::Lu},      {U'a', C::Ll},      {U'\u01C5', C::Lt}, {U'\u02B0', C::Lm},
        {U'中', C::Lo},     {U'\u0301', C::Mn}, {U'\u0903', C::Mc}, {U'\u20DD', C::Me},
        {U'7', C::Nd},      {U'\u2160', C::Nl}, {U'\u00BD', C::No}, {U'_', C::Pc},
        {U'-', C::Pd},      {U'(', C::Ps},      {U')', C::Pe},      {U'\u00AB', C::Pi},
        {U'\u00BB', C::Pf}, {U'!', C::Po},      {U'+', C::Sm},      {U'$', C::Sc},
        {U'^', C::Sk},      {U'\u00A9', C::So}, {U' ', C::Zs},      {U'\u3000', C::Zs},
        {U'\u2028', C::Zl}, {U'\u2029', C::Zp}, {U'\u0007', C::Cc}, {U'\u0085', C::Cc},
        {U'\u200B', C::Cf}, {0xD800, C::Cs},    {U'\uE000', C::Co}, {U'\u0378', C::Cn},
    };
    // std::hex makes a failure print the scalar in hexadecimal rather than as a character.
    for (const auto& [scalar, category] : cases)
        EXPECT_EQ(generalCategory(scalar), category) << std::hex << static_cast<unsigned>(scalar);
}

// Repair gives one U+FFFD per byte for the overlong, surrogate and out-of-range forms, but only
// one for a sequence cut short. The embedded NUL case passes an explicit length so the byte
// survives construction.
TEST(Text, Utf8ValidationAndRepair) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"名前 \U0001F600", "名前 \U0001F600"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},                     // overlong slash
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},           // an encoded surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"ab\xE6\x97", "ab\uFFFD"},                       // a sequence cut short
    };
    for (const auto& [bytes, repaired] : cases) {
        SCOPED_TRACE(bytes);
        // Validity is taken from the table itself: a case counts as valid exactly when its
        // repaired form equals the input.
        EXPECT_EQ(isValidUtf8(bytes), bytes == repaired);
        EXPECT_EQ(decodeUtf8Lossy(bytes), repaired);
        // Whatever went in, the repaired output must itself be valid UTF-8.
        EXPECT_TRUE(isValidUtf8(decodeUtf8Lossy(bytes)));
    }
    // Decoding to scalars and encoding back must round-trip one-, three- and four-byte sequences.
    EXPECT_EQ(toUtf8(codePoints("a名\U0001F600")), "a名\U0001F600");
}

// trimWhitespace strips Unicode spaces and tab from both ends but stops at a newline, so " \n \t "
// keeps its "\n". trimWhitespaceAndNewlines also strips the newline set. Zero-width space is a
// format character, so neither function removes it.
TEST(Text, Trims) {
    struct Case {
        std::string text;
        std::string whitespace;
        std::string whitespaceAndNewlines;
    };
    const Case cases[] = {
        {"", "", ""},
        {"  x y\t", "x y", "x y"},
        {"\u3000\u00A0x\u2003", "x", "x"}, // ideographic, no-break and em spaces
        {"\nx\n", "\nx\n", "x"},
        {"\r\n x \r\n", "\r\n x \r\n", "x"},
        {"\v\fx\u0085\u2028\u2029", "\v\fx\u0085\u2028\u2029", "x"},
        {" \n \t ", "\n", ""},
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"}, // a format character is kept
        {" e\u0301 ", "e\u0301", "e\u0301"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimWhitespace(c.text), c.whitespace);
        EXPECT_EQ(trimWhitespaceAndNewlines(c.text), c.whitespaceAndNewlines);
    }
    // These are the seven scalars isNewline accepts.
    for (char32_t c : {U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u2028', U'\u2029'})
        EXPECT_TRUE(isNewline(c));
    // Space, tab, the 0x1C control and zero-width space must all be rejected as newlines.
    for (char32_t c : {U' ', U'\t', U'\u001C', U'\u200B'})
        EXPECT_FALSE(isNewline(c));
}

// splitLines breaks at any newline scalar and treats CR LF as one break. Empty lines are dropped,
// so "\r\r\n\n" gives no entries, but whitespace-only lines are kept. The results are string_views
// into the input, and a truncated sequence at the end stays raw.
TEST(Text, SplitLinesOverTheWholeNewlineSet) {
    using Lines = std::vector<std::string_view>;
    const std::pair<std::string, Lines> cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"a\nb\rc\r\nd\ve\ff\u0085g\u2028h\u2029i", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
        {"a\r\n\r\nb\n", {"a", "b"}},
        {"\n\n \n", {" "}},
        {"\r\r\n\n", {}},
        {"x\n\r", {"x"}},
        {" a \t\n", {" a \t"}},
        {"名前\u2028値", {"名前", "値"}},
        {"a\u2027b", {"a\u2027b"}}, // a hyphenation point is no line end
        {"a\xC2", {"a\xC2"}},       // a lone lead byte at the end
        {"a\xE2\x80", {"a\xE2\x80"}},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(splitLines(text), lines) << text;
}

// Digit runs compare by numeric value and letter case is ignored, so file9 sorts before file10 and
// apple before Banana. Each pair is checked both ways to confirm the sign flips.
TEST(Text, FileManagerOrder) {
    const std::pair<const char*, const char*> ascending[] = {
        {"Game 2", "game 10"},
        {"file9.txt", "file10.txt"},
        {"apple", "Banana"},
        {"a", "b"},
    };
    for (const auto& [a, b] : ascending) {
        EXPECT_LT(compareFileManagerOrder(a, b), 0) << a << " < " << b;
        EXPECT_GT(compareFileManagerOrder(b, a), 0) << b << " > " << a;
    }
    EXPECT_EQ(compareFileManagerOrder("same", "same"), 0);
}

} // namespace
} // namespace morvex::text
