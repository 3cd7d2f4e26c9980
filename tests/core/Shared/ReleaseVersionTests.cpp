/*
 * Checks that ReleaseVersion::parse accepts only three dot-separated decimal parts, optionally
 * after one lowercase "v", and refuses leading zeros, signs, blanks, suffixes, non-ASCII digits
 * and any part above 999999999. It also checks that versions compare part by part as numbers, that
 * the "v" changes neither equality nor hash, and that the text tag() prints parses back to the
 * same value.
 */
#include "MorvexCore/Shared/ReleaseVersion.h"

#include <gtest/gtest.h>

namespace morvex {
namespace {

TEST(ReleaseVersion, ParsesOnlyThreePlainDecimalParts) {
    struct Case {
        const char* text;
        std::optional<ReleaseVersion> expected;
    } cases[] = {
        {"1.2.3", ReleaseVersion{1, 2, 3}},
        {"v1.2.3", ReleaseVersion{1, 2, 3}},
        {"0.0.0", ReleaseVersion{0, 0, 0}},
        {"1.0.3", ReleaseVersion{1, 0, 3}},
        {"10.20.30", ReleaseVersion{10, 20, 30}},
        {"1.2.999999999", ReleaseVersion{1, 2, 999999999}},
        {"999999999.999999999.999999999", ReleaseVersion{999999999, 999999999, 999999999}},
        {"V1.2.3", std::nullopt},
        {"vv1.2.3", std::nullopt},
        {"v", std::nullopt},
        {"", std::nullopt},
        {"1.02.3", std::nullopt},
        {"00.1.2", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1..3", std::nullopt},
        {".1.2", std::nullopt},
        {"1.2.", std::nullopt},
        {"..", std::nullopt},
        {"1.2.1000000000", std::nullopt},
        {" 1.2.3", std::nullopt},
        {"1.2.3 ", std::nullopt},
        {"1.2.3\n", std::nullopt},
        {"+1.2.3", std::nullopt},
        {"1.-2.3", std::nullopt},
        {"1.2.3-beta", std::nullopt},
        {"1.2.3+build", std::nullopt},
        {"1.\xEF\xBC\x92.3", std::nullopt}, // full-width digit two
        {"1.\xD9\xA2.3", std::nullopt},     // Arabic-Indic digit two
        {"1.2.0x3", std::nullopt},
    };
    // Each input is traced, so a failing row names its text; optional equality means a refused
    // text matches only std::nullopt.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReleaseVersion::parse(c.text), c.expected);
    }
}

TEST(ReleaseVersion, OrdersPartByPart) {
    // value() throws on a refused text, so every literal below must be one that parse accepts.
    auto v = [](const char* text) { return ReleaseVersion::parse(text).value(); };
    // The parts compare as numbers: 10 > 9 in the middle part, although "1.10.0" sorts before
    // "1.9.9" as text.
    EXPECT_GT(v("1.10.0"), v("1.9.9"));
    EXPECT_GT(v("2.0.0"), v("1.99.99"));
    EXPECT_LT(v("1.2.3"), v("1.2.4"));
    EXPECT_LE(v("1.2.3"), v("v1.2.3"));
    EXPECT_GE(v("1.2.3"), v("v1.2.3"));
    EXPECT_EQ(v("v1.2.3"), v("1.2.3"));
    EXPECT_EQ(std::hash<ReleaseVersion>{}(v("v1.2.3")), std::hash<ReleaseVersion>{}(v("1.2.3")));
    EXPECT_NE(std::hash<ReleaseVersion>{}(v("1.2.3")), std::hash<ReleaseVersion>{}(v("3.2.1")));
}

TEST(ReleaseVersion, PrintsWithoutLeadingZeros) {
    ReleaseVersion version{1, 2, 30};
    EXPECT_EQ(version.description(), "1.2.30");
    EXPECT_EQ(version.tag(), "v1.2.30");
    // A round trip through tag() shows that parse reads the "v" prefix tag() adds.
    EXPECT_EQ(ReleaseVersion::parse(version.tag()), version);
}

} // namespace
} // namespace morvex
