#include "MorvexCore/Library/StoreOrigin.h"
#include "tests/support/ChildProcesses.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace morvex {
namespace {

const std::string digest(64, 'a');

TEST(StoreOrigin, ReadsTheJSONForm) {
    struct Case {
        std::string json;
        std::optional<StoreOrigin> expected;
    };
    const StoreOrigin plain{"me/game", std::nullopt, "1.2", "v1.2", digest};
    StoreOrigin withID = plain;
    withID.repositoryID = 18446744073709551615ull;
    const std::string base =
        R"("repo":"me/game","version":"1.2","tag":"v1.2","sha256":")" + digest + "\"";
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
    for (const Case& c : cases)
        EXPECT_EQ(parseStoreOrigin(c.json), c.expected) << c.json;
}

TEST(StoreOrigin, WritesKeysInFixedOrderAndOmitsAnAbsentID) {
    StoreOrigin origin{"me/game", std::nullopt, "1.2", "v1.2", digest};
    EXPECT_EQ(encodeStoreOrigin(origin),
              R"({"repo":"me/game","version":"1.2","tag":"v1.2","sha256":")" + digest + "\"}");
    origin.repositoryID = 7;
    EXPECT_EQ(encodeStoreOrigin(origin),
              R"({"repo":"me/game","version":"1.2","tag":"v1.2","sha256":")" + digest +
                  R"(","repository_id":7})");
    EXPECT_EQ(parseStoreOrigin(encodeStoreOrigin(origin)), origin);
    EXPECT_EQ(encodeStoreOrigin(std::optional<StoreOrigin>()), "null");
}

TEST(StoreOrigin, AbsentIDDiffersFromAnyPresentOne) {
    StoreOrigin a{"me/game", std::nullopt, "1", "v1", digest};
    StoreOrigin b = a;
    b.repositoryID = 7;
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
    EXPECT_EQ(parseStoreOrigins(R"({"com.a.b":)" + good + R"(,"com.c.d":{"repo":"r"}})"),
              std::nullopt);
    EXPECT_EQ(parseStoreOrigins("[]"), std::nullopt);
    EXPECT_EQ(parseStoreOrigins("{}")->size(), 0u);
}

// The origins file of older versions is read at every reload. Junk in it as
// long as the file may be (nesting, or a breadth of empty values) is refused
// at its first bad element instead of being built whole: hundreds of MiB before.
TEST(StoreOrigin, HostileOriginsFilesCostLittleMemory) {
    constexpr std::size_t fileBytes = 16 << 20;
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
    const Case cases[] = {
        {"brackets", std::string(fileBytes, '[')},
        {"empty objects",
         repeated(
             "{", [](std::size_t i) { return "\"a" + std::to_string(i) + "\":{},"; }, "\"z\":{}}")},
        {"empty arrays", repeated(
                             "[", [](std::size_t) { return "[],"; }, "[]]")},
    };
    for (const Case& c : cases) {
        std::optional<std::uint64_t> growth = test::peakMemoryGrowth([&] {
            if (parseStoreOrigins(c.text))
                std::_Exit(3);
        });
        ASSERT_TRUE(growth) << c.name << ": read as origins, or the reader failed";
        EXPECT_LT(*growth, 64u << 20) << c.name;
    }
}

} // namespace
} // namespace morvex
