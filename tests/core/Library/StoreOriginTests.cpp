/*
 * Tests the store-origin record: parseStoreOrigin reads one JSON record, encodeStoreOrigin writes
 * one back, and parseStoreOrigins reads a whole object mapping ids to records. Each table case
 * pairs input text with an expected optional, where std::nullopt means the text is refused.
 * Equality tests show that an absent repository id never equals a present one. The last two tests
 * feed parseStoreOrigins files close to 16 MiB. One checks that a large valid file reads
 * completely. The other runs hostile files through test::peakMemoryGrowth and checks how much
 * memory they cost.
 */
#include "MorvexCore/Library/StoreOrigin.h"
#include "tests/support/ChildProcesses.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace morvex {
namespace {

// 64 characters, the length of a sha256 digest. The reader does not check the field's length, as
// the map tests below pass "s" and it is accepted.
const std::string digest(64, 'a');

TEST(StoreOrigin, ReadsTheJSONForm) {
    struct Case {
        std::string json;
        std::optional<StoreOrigin> expected;
    };
    // Aggregate order is repo, repositoryID, version, tag, sha256. So plain has no repository id.
    const StoreOrigin plain{"me/game", std::nullopt, "1.2", "v1.2", digest};
    StoreOrigin withID = plain;
    // 2^64 − 1, the largest uint64. The third case shows the reader keeps it exactly. The cases
    // with -1, 7.5 and the text "7" are refused.
    withID.repositoryID = 18446744073709551615ull;
    const std::string base =
        R"("repo":"me/game","version":"1.2","tag":"v1.2","sha256":")" + digest + "\"";
    // A null repository_id reads as absent, and an unknown key such as "extra" is ignored. Each of
    // these yields nullopt: a missing sha256, a numeric version, a non-object top level, an
    // unclosed object and empty text.
    const Case cases[] = {
        {"{" + base + "}", plain},
        {"{" + base + R"(,"repository_id":null,"extra":[1])" + "}", plain},
        {"{" + base + R"(,"repository_id":18446744073709551615)" + "}", withID},
        {"{" + base + R"(,"repository_id":-1)" + "}", std::nullopt},
        {"{" + base + R"(,"repository_id":7.5)" + "}", std::nullopt},
        {"{" + base + R"(,"repository_id":"7")" + "}", std::nullopt},
        {R"({"repo":"me/game","version":"1.2","tag":"v1.2"})", std::nullopt},
        {R"({"repo":"me/game","version":1,"tag":"v1.2","sha256":"x"})", std::nullopt},
        {"null", std::nullopt},
        {"[]", std::nullopt},
        {"{" + base, std::nullopt},
        {"", std::nullopt},
    };
    // Streaming the JSON text names the failing case in the report.
    for (const Case& c : cases)
        EXPECT_EQ(parseStoreOrigin(c.json), c.expected) << c.json;
}

TEST(StoreOrigin, WritesKeysInFixedOrderAndOmitsAnAbsentID) {
    StoreOrigin origin{"me/game", std::nullopt, "1.2", "v1.2", digest};
    // Keys are written as repo, version, tag, sha256. repository_id is appended last, and only
    // when it is present.
    EXPECT_EQ(encodeStoreOrigin(origin),
              R"({"repo":"me/game","version":"1.2","tag":"v1.2","sha256":")" + digest + "\"}");
    origin.repositoryID = 7;
    EXPECT_EQ(encodeStoreOrigin(origin),
              R"({"repo":"me/game","version":"1.2","tag":"v1.2","sha256":")" + digest +
                  R"(","repository_id":7})");
    // Encoding then parsing gives back an equal origin, id included.
    EXPECT_EQ(parseStoreOrigin(encodeStoreOrigin(origin)), origin);
    // An empty optional encodes as the JSON literal null.
    EXPECT_EQ(encodeStoreOrigin(std::optional<StoreOrigin>()), "null");
}

TEST(StoreOrigin, AbsentIDDiffersFromAnyPresentOne) {
    StoreOrigin a{"me/game", std::nullopt, "1", "v1", digest};
    StoreOrigin b = a;
    b.repositoryID = 7;
    // An absent id compares unequal even to a present 7. Once both are 7, the records are equal.
    EXPECT_NE(a, b);
    a.repositoryID = 7;
    EXPECT_EQ(a, b);
}

TEST(StoreOrigin, ReadsTheOriginsMapOnlyWhenEveryValueReads) {
    const std::string good = R"({"repo":"r","version":"1","tag":"t","sha256":"s"})";
    auto map = parseStoreOrigins(R"({"com.a.b":)" + good + R"(,"com.c.d":)" + good + "}");
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->size(), 2u);
    EXPECT_EQ(map->at("com.c.d").repo, "r");
    // One record missing its fields spoils the whole map, even though the other entry is valid.
    EXPECT_EQ(parseStoreOrigins(R"({"com.a.b":)" + good + R"(,"com.c.d":{"repo":"r"}})"),
              std::nullopt);
    EXPECT_EQ(parseStoreOrigins("[]"), std::nullopt);
    // An empty object is a valid, empty map. Only a non-object such as [] gives nullopt.
    EXPECT_EQ(parseStoreOrigins("{}")->size(), 0u);
}

// What a reader of the origins file keeps and what spoils the whole file.
TEST(StoreOrigin, ReadsTheOriginsFileByItsRules) {
    auto record = [](const std::string& repo, const std::string& more = "") {
        return R"({"repo":")" + repo + R"(","version":"1","tag":"t","sha256":"s")" + more + "}";
    };
    auto origin = [](const std::string& repo) {
        return StoreOrigin{repo, std::nullopt, "1", "t", "s"};
    };
    // Nested arrays as the value of an extra key, so that the deepest of them
    // lies `depth` levels below the top of the file.
    auto nested = [](int depth) {
        // depth − 2 brackets, because the file's object and the record's object already take two
        // levels. For example, nested(64) gives 62 '[' inside them, so the deepest array sits at
        // level 64.
        return R"(,"extra":)" + std::string(depth - 2, '[') + std::string(depth - 2, ']');
    };
    using Map = std::map<std::string, StoreOrigin>;
    struct Case {
        const char* name;
        std::string text;
        std::optional<Map> expected;
    };
    const Case cases[] = {
        {"empty", "{}", Map{}},
        {"blanks around it", " \n{}\n", Map{}},
        {"two entries", R"({"b.c":)" + record("r1") + R"(,"a.b":)" + record("r2") + "}",
         Map{{"a.b", origin("r2")}, {"b.c", origin("r1")}}},
        {"a repeated id keeps its last value",
         R"({"a.b":)" + record("r1") + R"(,"a.b":)" + record("r2") + "}",
         Map{{"a.b", origin("r2")}}},
        {"a repeated key in a record keeps its last value",
         R"({"a.b":{"repo":"x","repo":"r1","version":"1","tag":"t","sha256":"s"}})",
         Map{{"a.b", origin("r1")}}},
        {"a repeated id whose first value is bad",
         R"({"a.b":{"repo":"r1"},"a.b":)" + record("r2") + "}", std::nullopt},
        {"escapes in ids and texts", R"({"a\u00e9":)" + record(R"(m\/e)") + "}",
         Map{{"a\xC3\xA9", origin("m/e")}}},
        {"extra keys, nested to the deepest level allowed",
         R"({"a.b":)" + record("r", nested(64)) + "}", Map{{"a.b", origin("r")}}},
        {"nested one level deeper", R"({"a.b":)" + record("r", nested(65)) + "}", std::nullopt},
        {"a record of the wrong shape", R"({"a.b":)" + record("r") + R"(,"c.d":{"repo":"r"}})",
         std::nullopt},
        {"an entry that is a text", R"({"a.b":"r"})", std::nullopt},
        {"an entry that is null", R"({"a.b":null})", std::nullopt},
        {"an entry that is an array of records", R"({"a.b":[)" + record("r") + "]}", std::nullopt},
        {"an array of records", "[" + record("r") + "]", std::nullopt},
        {"a plain value", "null", std::nullopt},
        {"nothing", "", std::nullopt},
        {"cut short", R"({"a.b":)" + record("r"), std::nullopt},
        {"text after it", "{} {}", std::nullopt},
        {"invalid UTF-8 in an id", "{\"a\xFF\":" + record("r") + "}", std::nullopt},
    };
    // Each case's name labels a failing expectation.
    for (const Case& c : cases)
        EXPECT_EQ(parseStoreOrigins(c.text), c.expected) << c.name;
}

// A file of valid entries as long as the bound took minutes to read (the time
// grew with the square of the entries); it reads whole, each entry as written.
TEST(StoreOrigin, AnOriginsFileAsLongAsTheBoundReadsWhole) {
    // This shadows the file-level digest with a different fill, so these records differ from the
    // others.
    const std::string digest(64, 'f');
    std::string text = "{";
    std::size_t count = 0;
    // Appends numbered entries until the text is within 256 bytes of 16 MiB. Each entry is shorter
    // than that margin, so the file stays just under 16 MiB.
    while (text.size() < (16u << 20) - 256) {
        const std::string n = std::to_string(count++);
        text += "\"io.example.app" + n + R"(":{"repo":"dev)" + n + R"(/app","version":"1.)" + n +
                R"(","tag":"v1.)" + n + R"(","sha256":")" + digest + R"(","repository_id":)" + n +
                "},";
    }
    // Turns the last entry's trailing comma into the closing brace.
    text.back() = '}';
    std::optional<std::map<std::string, StoreOrigin>> origins = parseStoreOrigins(text);
    ASSERT_TRUE(origins.has_value());
    ASSERT_EQ(origins->size(), count);
    // Spot-checks the first, middle and last entries. Entry i was written with repository_id i.
    for (std::size_t i : {std::size_t(0), count / 2, count - 1}) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(origins->at("io.example.app" + n),
                  (StoreOrigin{"dev" + n + "/app", i, "1." + n, "v1." + n, digest}));
    }
}

// The origins file of older versions is read at every reload. Junk in it as
// long as the file may be (nesting, or a breadth of empty values) is refused
// at its first bad element instead of being built whole: hundreds of MiB before.
TEST(StoreOrigin, HostileOriginsFilesCostLittleMemory) {
    // 16 MiB, the same size the large valid file above is built to.
    constexpr std::size_t fileBytes = 16 << 20;
    // Appends piece(i) until the text reaches fileBytes, then adds the closing text.
    auto repeated = [&](const std::string& open, auto piece, const std::string& close) {
        std::string text = open;
        for (std::size_t i = 0; text.size() < fileBytes; ++i)
            text += piece(i);
        return text + close;
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // The brackets case never closes. The empty-objects case is an object whose values are records
    // of the wrong shape. The empty-arrays case has an array at the top level.
    const Case cases[] = {
        {"brackets", std::string(fileBytes, '[')},
        {"empty objects",
         repeated(
             "{", [](std::size_t i) { return "\"a" + std::to_string(i) + "\":{},"; }, "\"z\":{}}")},
        {"empty arrays", repeated(
                             "[", [](std::size_t) { return "[],"; }, "[]]")},
    };
    for (const Case& c : cases) {
        // std::_Exit(3) ends the run at once if the text is accepted. The assertion below reports
        // that case as an empty result.
        std::optional<std::uint64_t> growth = test::peakMemoryGrowth([&] {
            if (parseStoreOrigins(c.text))
                std::_Exit(3);
        });
        ASSERT_TRUE(growth) << c.name << ": read as origins, or the reader failed";
        // 64 MiB is four times the file's size.
        EXPECT_LT(*growth, 64u << 20) << c.name;
    }
}

} // namespace
} // namespace morvex
