/*
 * Tests the Store record types that are read from and written to JSON: summaries, details,
 * packages, featured lists, offers and update statuses. Each fromJSON returns an optional that is
 * empty when any required key is missing or any field, even one nested inside a list, has the
 * wrong type or range. The tests also check the order of written keys and which keys are left out,
 * that equality and hashing ignore map order, and how runsOn and StoreDetail::package match
 * targets and tiers. Picture URLs are kept only for https or local http; other schemes are
 * dropped.
 */
#include "MorvexCore/Store/StoreDetail.h"
#include "MorvexCore/Store/StoreFeatured.h"
#include "MorvexCore/Store/StoreOffer.h"
#include "MorvexCore/Store/StoreSummary.h"
#include "MorvexCore/Store/StoreUpdateStatus.h"
#include "tests/support/TestStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace morvex;
using morvex::test::TestStore;
using nlohmann::json;

namespace {

// The three keys a summary needs, with no surrounding braces, so tests can wrap them in braces and
// append extra fields that begin with a comma.
const std::string base = R"("repo": "github.com/o/n", "id": "io.o.n", "name": "N")";
// With only these three keys a package reads; size and sha256 may be left out.
const std::string packageBase =
    R"("file": "n.mvx", "target": "x86_64-apple-darwin", "tier": "full")";

// Reports only whether reading succeeded, which lets records of different types share one case
// table. json::parse throws on malformed text, so every case text must itself be valid JSON.
template <class Record> bool reads(const std::string& text) {
    return Record::fromJSON(json::parse(text)).has_value();
}

// The result is dereferenced unchecked, so callers pass only extras that keep the summary
// readable.
StoreSummary summary(const std::string& extra = {}) {
    return *StoreSummary::fromJSON(json::parse("{" + base + extra + "}"));
}

// Builds a package directly instead of from JSON; every field other than file, target and tier
// keeps its default value.
StorePackage package(std::string target, std::string tier, std::string file) {
    StorePackage p;
    p.file = std::move(file);
    p.target = std::move(target);
    p.tier = std::move(tier);
    return p;
}

} // namespace

// Localized lookups fall back: "fr" has no entry and yields the plain name, and the second control
// has no Japanese action, so it yields its default "Pause".
TEST(StoreRecords, ReadsEveryFieldOfADetail) {
    const auto detail = StoreDetail::fromJSON(json::parse(TestStore::fixture("store/detail.json")));
    ASSERT_TRUE(detail);
    const StoreSummary& s = detail->summary;
    EXPECT_EQ(s.repo, "github.com/pixelfolk/star-miner");
    EXPECT_EQ(s.appID, "io.pixelfolk.starminer");
    EXPECT_EQ(s.localizedName("ja"), "スターマイナー");
    EXPECT_EQ(s.localizedName("zh-Hant-TW"), "星際礦工");
    EXPECT_EQ(s.localizedName("fr"), "Star Miner");
    EXPECT_EQ(s.localizedDescription("ja"), "小惑星を掘り進もう。");
    EXPECT_EQ(s.localizedDescription("en"), "Dig through asteroids.");
    EXPECT_EQ(s.tags, (std::vector<std::string>{"arcade", "space"}));
    EXPECT_EQ(s.iconURL, "https://cdn.example.org/star-miner/icon.png");
    EXPECT_EQ(s.downloads, 48213);
    EXPECT_EQ(s.shareURL, "https://morvex.io/m/star-miner");
    EXPECT_EQ(detail->owner, "pixelfolk");
    EXPECT_EQ(detail->screenshots.size(), 2u);
    ASSERT_EQ(detail->controls.size(), 2u);
    EXPECT_EQ(detail->controls[0].localizedAction("ja"), "掘る");
    EXPECT_EQ(detail->controls[1].localizedAction("ja"), "Pause");
    ASSERT_EQ(detail->packages.size(), 2u);
    // 1048577 is one past 2^20 and checks that the size is read as an exact integer.
    EXPECT_EQ(detail->packages[0].size, 1048577u);
    EXPECT_EQ(detail->packages[1].sha256, std::nullopt);
    EXPECT_EQ(detail->aboutURLs.at("Website"), "https://pixelfolk.example.org");
    EXPECT_EQ(detail->license, "MIT");
}

TEST(StoreRecords, StrictReading) {
    struct Case {
        const char* name;
        // A plain function pointer, filled by the reads template for each record type.
        bool (*read)(const std::string&);
        std::string text;
        bool ok;
    };
    // Negative downloads are accepted, but a fraction or 2^63 is refused. A package size takes the
    // whole unsigned 64-bit range and no negatives. A single bad nested entry refuses the whole
    // record. An offer's repository_id may be absent but not negative.
    const Case cases[] = {
        {"summary with the three required keys", reads<StoreSummary>, "{" + base + "}", true},
        {"summary without id", reads<StoreSummary>, R"({"repo": "github.com/o/n", "name": "N"})",
         false},
        {"summary with id null", reads<StoreSummary>,
         R"({"repo": "github.com/o/n", "id": null, "name": "N"})", false},
        {"summary with a numeric name", reads<StoreSummary>,
         R"({"repo": "github.com/o/n", "id": "i.d", "name": 5})", false},
        {"not an object", reads<StoreSummary>, "[" + std::string("{") + base + "}]", false},
        {"fractional downloads", reads<StoreSummary>, "{" + base + R"(, "downloads": 12.5})",
         false},
        {"downloads past signed 64 bits", reads<StoreSummary>,
         "{" + base + R"(, "downloads": 9223372036854775808})", false},
        {"negative downloads", reads<StoreSummary>, "{" + base + R"(, "downloads": -3})", true},
        {"tags not a list", reads<StoreSummary>, "{" + base + R"(, "tags": "arcade"})", false},
        {"tags holding a number", reads<StoreSummary>, "{" + base + R"(, "tags": ["a", 1]})",
         false},
        {"names holding a number", reads<StoreSummary>, "{" + base + R"(, "names": {"ja": 1}})",
         false},
        {"icon url null", reads<StoreSummary>, "{" + base + R"(, "icon_url": null})", true},
        {"icon url not a URL", reads<StoreSummary>, "{" + base + R"(, "icon_url": "no url here"})",
         false},
        {"icon url empty", reads<StoreSummary>, "{" + base + R"(, "icon_url": ""})", false},
        {"package size -1", reads<StorePackage>, "{" + packageBase + R"(, "size": -1})", false},
        {"package size 2^64-1", reads<StorePackage>,
         "{" + packageBase + R"(, "size": 18446744073709551615})", true},
        {"package size 2^64", reads<StorePackage>,
         "{" + packageBase + R"(, "size": 18446744073709551616})", false},
        {"package size as text", reads<StorePackage>, "{" + packageBase + R"(, "size": "12"})",
         false},
        {"detail without lists", reads<StoreDetail>, "{" + base + "}", true},
        {"detail without repo", reads<StoreDetail>, R"({"id": "i.d", "name": "N", "packages": []})",
         false},
        {"detail with a bad package", reads<StoreDetail>,
         "{" + base + R"(, "packages": [{)" + packageBase + R"(, "size": -1}]})", false},
        {"detail with a bad screenshot", reads<StoreDetail>,
         "{" + base + R"(, "screenshots": ["x y"]})", false},
        {"detail with a control missing its action", reads<StoreDetail>,
         "{" + base + R"(, "controls": [{"button": "A"}]})", false},
        {"featured empty object", reads<StoreFeatured>, "{}", true},
        {"featured section without morvexes", reads<StoreFeatured>,
         R"({"sections": [{"id": "s", "title": "S"}]})", false},
        {"featured hero with one bad summary", reads<StoreFeatured>,
         "{\"hero\": [{" + base + R"(}, {"repo": "github.com/o/m", "name": "M"}]})", false},
        {"offer without kind", reads<StoreOffer>,
         R"({"repo": "r", "id": "i.d", "name": "N", "version": "1", "tag": "v1", "package": {)" +
             packageBase + "}}",
         false},
        {"offer without package", reads<StoreOffer>,
         R"({"repo": "r", "id": "i.d", "name": "N", "kind": "app", "version": "1", "tag": "v1"})",
         false},
        {"offer without repository id", reads<StoreOffer>,
         R"({"repo": "r", "id": "i.d", "name": "N", "kind": "app", "version": "1", "tag": "v1", "package": {)" +
             packageBase + "}}",
         true},
        {"offer with a negative repository id", reads<StoreOffer>,
         R"({"repo": "r", "repository_id": -4, "id": "i.d", "name": "N", "kind": "app", "version": "1", "tag": "v1", "package": {)" +
             packageBase + "}}",
         false},
        {"status with a package of the wrong type", reads<StoreUpdateStatus>,
         R"({"repo": "r", "id": "i.d", "installed": "1", "status": "update", "package": []})",
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.read(c.text), c.ok) << c.name;
}

TEST(StoreRecords, WritesKeysInOrderAndLeavesAbsentOnesOut) {
    // Keys come out as repo, name, id, with id after name, and no optional keys appear because
    // none were read.
    EXPECT_EQ(summary().toJSON().dump(), R"({"repo":"github.com/o/n","name":"N","id":"io.o.n"})");

    const auto full = StoreDetail::fromJSON(json::parse(TestStore::fixture("store/detail.json")));
    // Collects the keys in the order the written object iterates them, so the check below tests
    // the writing order.
    std::vector<std::string> keys;
    const auto written = full->toJSON();
    for (const auto& [key, value] : written.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "repo", "name", "names", "description", "descriptions", "kind", "category",
                        "tags", "color", "version", "tag", "targets", "tiers", "downloads",
                        "visibility", "id", "icon_url", "cover_url", "share_url"}));

    // A detail writes its summary only: read back, the rest is gone.
    const auto again = StoreDetail::fromJSON(json::parse(full->toJSON().dump()));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->summary, full->summary);
    EXPECT_TRUE(again->packages.empty() && again->controls.empty() && again->screenshots.empty());
    EXPECT_EQ(again->owner, std::nullopt);

    // An empty featured record still writes both lists, as empty arrays, instead of leaving them
    // out.
    EXPECT_EQ(StoreFeatured{}.toJSON().dump(), R"({"hero":[],"sections":[]})");

    const auto offer = StoreOffer::fromJSON(json::parse(TestStore::fixture("store/offer.json")));
    ASSERT_TRUE(offer);
    // Unlike a detail, an offer survives a write and read-back unchanged.
    EXPECT_EQ(StoreOffer::fromJSON(json::parse(offer->toJSON().dump())), offer);
}

TEST(StoreRecords, EqualityAndHashing) {
    // An empty tags list is not the same as no tags list.
    EXPECT_NE(summary(), summary(R"(, "tags": [])"));
    // Names compare as a map, so the order of the keys does not matter, and the hash below agrees
    // with this equality.
    EXPECT_EQ(summary(R"(, "names": {"ja": "x", "en": "y"})"),
              summary(R"(, "names": {"en": "y", "ja": "x"})"));
    EXPECT_EQ(std::hash<StoreSummary>{}(summary(R"(, "names": {"ja": "x", "en": "y"})")),
              std::hash<StoreSummary>{}(summary(R"(, "names": {"en": "y", "ja": "x"})")));
    // std::nullopt and {} build the same empty optional, so both controls must hash alike.
    StoreControl control{"A", "Jump", std::nullopt};
    EXPECT_EQ(std::hash<StoreControl>{}(control),
              std::hash<StoreControl>{}(StoreControl{"A", "Jump", {}}));
}

// runsOn needs a targets list that shares an entry with the caller's targets. A missing tiers list
// allows any tier, while an empty tiers list allows none. An empty caller target list never runs.
TEST(StoreRecords, RunsOn) {
    const std::vector<std::string> mac = {"x86_64-apple-darwin"};
    struct Case {
        const char* extra;
        std::vector<std::string> targets;
        const char* tier;
        bool runs;
    };
    const Case cases[] = {
        {R"(, "targets": ["x86_64-apple-darwin"])", mac, "full", true},
        {R"(, "targets": ["x86_64-apple-darwin"], "tiers": ["full"])", mac, "full", true},
        {R"(, "targets": ["x86_64-apple-darwin"], "tiers": ["lite", "full"])", mac, "full", true},
        {R"(, "targets": ["x86_64-apple-darwin"], "tiers": [])", mac, "full", false},
        {R"(, "targets": ["x86_64-apple-darwin"], "tiers": ["full"])", mac, "lite", false},
        {R"(, "targets": ["x86_64-apple-darwin"], "tiers": ["pro"])", mac, "full", false},
        {"", mac, "full", false},
        {R"(, "targets": ["aarch64-unknown-linux-gnu"])", mac, "full", false},
        {R"(, "targets": ["aarch64-unknown-linux-gnu", "x86_64-apple-darwin"], "tiers": ["full"])",
         mac, "full", true},
        {R"(, "targets": ["x86_64-apple-darwin"])", {}, "full", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(summary(c.extra).runsOn(c.targets, c.tier), c.runs)
            << c.extra << " on " << c.tier;
}

// Targets are tried in the caller's order, and the first target that has any package decides the
// result. Within that target, the requested tier is preferred; otherwise the first lite build is
// taken.
TEST(StoreRecords, PackageForTargets) {
    const std::string mac = "x86_64-apple-darwin";
    const StorePackage A = package(mac, "lite", "A");
    const StorePackage B = package(mac, "full", "B");
    const StorePackage C = package(mac, "lite", "C");
    const StorePackage other = package("aarch64-unknown-linux-gnu", "full", "other");
    const StorePackage T1lite = package("t1", "lite", "T1lite");
    const StorePackage T2full = package("t2", "full", "T2full");
    struct Case {
        const char* name;
        std::vector<StorePackage> packages;
        std::vector<std::string> targets;
        std::optional<StorePackage> chosen;
    };
    const Case cases[] = {
        {"exact tier wins over lite", {A, B}, {mac}, B},
        {"lite when no exact tier", {A}, {mac}, A},
        {"first lite build", {A, C}, {mac}, A},
        {"other targets only", {other}, {mac}, std::nullopt},
        {"earlier target wins", {T2full, T1lite}, {"t1", "t2"}, T1lite},
        {"no targets", {A, B}, {}, std::nullopt},
        {"no packages", {}, {mac}, std::nullopt},
    };
    for (const Case& c : cases) {
        StoreDetail detail;
        detail.packages = c.packages;
        // Every case asks for the "full" tier.
        EXPECT_EQ(detail.package(c.targets, "full"), c.chosen) << c.name;
    }
}

// An update needs both the status "update" and a package object. A null package still reads, but
// then it reports no update, and a package with any other status is ignored.
TEST(StoreRecords, HasUpdate) {
    const std::string head = R"({"repo": "r", "id": "i.d", "installed": "1.0", )";
    const std::string pkg = R"(, "package": {)" + packageBase + "}";
    struct Case {
        std::string text;
        bool update;
    };
    const Case cases[] = {
        {head + R"("status": "update")" + pkg + "}", true},
        {head + R"("status": "update"})", false},
        {head + R"("status": "update", "package": null})", false},
        {head + R"("status": "no_package")" + pkg + "}", false},
        {head + R"("status": "current"})", false},
    };
    for (const Case& c : cases) {
        const auto status = StoreUpdateStatus::fromJSON(json::parse(c.text));
        ASSERT_TRUE(status) << c.text;
        EXPECT_EQ(status->hasUpdate(), c.update) << c.text;
    }
}

// Pictures are fetched from the web only: a Store answer cannot make the
// launcher read a local file, decode inline data or speak another protocol.
TEST(StoreRecords, PicturesKeepOnlyWebURLs) {
    // kept: the URL survives; absent: the record reads but the URL is dropped; unreadable: the
    // whole record fails to read.
    enum Outcome { kept, absent, unreadable };
    struct Case {
        std::string url;
        Outcome outcome;
    };
    // https is kept for any host, and the scheme match ignores case. http is kept only for the
    // host name localhost, not for 127.0.0.1. Every other scheme is dropped, whatever the host.
    const Case cases[] = {
        {"https://cdn.example.org/a/icon.png", kept},
        {"HTTPS://cdn.example.org/a/icon.png", kept},
        {"http://localhost:8080/files/icon.png", kept},
        {"http://localhost/icon.png", kept},
        {"http://cdn.example.org/a/icon.png", absent},
        {"http://127.0.0.1:8080/files/icon.png", absent},
        {"file:///etc/passwd", absent},
        {"file://localhost/etc/passwd", absent},
        {"data://localhost/image.svg", absent},
        {"ftp://localhost/icon.png", absent},
        {"ftp://cdn.example.org/icon.png", absent},
        {"qrc:/icons/star.svg", absent},
        // Text that is no absolute URL fails the read, as for every URL field.
        {"data:image/svg+xml;base64,PHN2Zy8+", unreadable},
        {"/files/cover.png", unreadable},
    };
    // A second, always valid screenshot shows that dropping one entry keeps the rest and their
    // order.
    const std::string other = "https://cdn.example.org/a/1.png";
    for (const Case& c : cases) {
        // Going through json makes dump() produce a properly quoted and escaped JSON string for
        // each URL.
        const json url = c.url;
        const std::string fields = R"(, "icon_url": )" + url.dump() + R"(, "cover_url": )" +
                                   url.dump() + R"(, "screenshots": [)" + url.dump() + ", \"" +
                                   other + "\"]";
        const auto detail = StoreDetail::fromJSON(json::parse("{" + base + fields + "}"));
        // A malformed URL fails the detail and the plain summary alike, instead of being dropped.
        if (c.outcome == unreadable) {
            EXPECT_FALSE(detail) << c.url;
            EXPECT_FALSE(reads<StoreSummary>("{" + base + fields + "}")) << c.url;
            continue;
        }
        ASSERT_TRUE(detail) << c.url;
        const std::optional<std::string> expected =
            c.outcome == kept ? std::optional<std::string>(c.url) : std::nullopt;
        EXPECT_EQ(detail->summary.iconURL, expected) << c.url;
        EXPECT_EQ(detail->summary.coverURL, expected) << c.url;
        // A summary read on its own filters cover URLs the same way as the summary inside a
        // detail.
        EXPECT_EQ(summary(fields).coverURL, expected) << c.url;
        // A refused screenshot is left out; the others keep their order.
        const std::vector<std::string> shots = c.outcome == kept
                                                   ? std::vector<std::string>{c.url, other}
                                                   : std::vector<std::string>{other};
        // A dropped screenshot is removed from the list, not replaced by an empty entry.
        EXPECT_EQ(detail->screenshots, shots) << c.url;
        // What is written back is what was kept.
        EXPECT_EQ(detail->summary.toJSON().contains("icon_url"), c.outcome == kept) << c.url;
    }
}
