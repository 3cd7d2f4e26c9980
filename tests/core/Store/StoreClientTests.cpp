/*
 * Exercises StoreClient against a local TestStore server, which records every request and serves
 * either canned or computed replies. The fixture builds one client on the TestStore's API URL,
 * with a one-target platform and a shared HttpSession. Each test registers answers with
 * store.answer, calls the client, then reads store.requests() for method, path, query items,
 * headers and bodies. failure() turns a thrown StoreAPIError into a value, so whole errors can be
 * compared with EXPECT_EQ. answerUpdates() stands up an updates endpoint that echoes each sent
 * item back with a chosen status.
 */
#include "MorvexCore/System/Error.h"
#include "MorvexCore/Store/StoreAPIError.h"
#include "MorvexCore/Store/StoreClient.h"
#include "tests/support/TestStore.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

namespace morvex {
// gtest finds PrintTo by argument-dependent lookup in namespace morvex, so a failed comparison of
// two StoreAPIErrors prints their status, code and message instead of raw bytes.
void PrintTo(const StoreAPIError& error, std::ostream* out) {
    *out << "StoreAPIError(" << error.status() << ", " << error.code() << ", " << error.what()
         << ")";
}
} // namespace morvex

using namespace morvex;
using morvex::test::TestStore;
using nlohmann::json;
using Items = std::vector<std::pair<std::string, std::string>>;

namespace {

// This target string is also the "target" expected at the head of the first update batch in
// UpdatesAreSentInBatchesOf200.
const std::string mac = "x86_64-apple-darwin";
const std::string repo = "github.com/pixelfolk/star-miner";
// This must stay in step with repo. The offer tests answer and inject faults on this exact path,
// so a mismatch would leave those requests unanswered.
const std::string installPath = "/api/v1/morvexes/github.com/pixelfolk/star-miner/install";

// Builds one update status object. The repo is derived from the id as "github.com/o/<id>" and
// installed is fixed at "1.0", so only id and status vary from item to item.
std::string statusJSON(const std::string& id, const std::string& status) {
    return json{
        {"repo", "github.com/o/" + id}, {"id", id}, {"installed", "1.0"}, {"status", status}}
        .dump();
}

class StoreClientTest : public ::testing::Test {
protected:
    TestStore store;
    HttpSession session;
    // Members initialise in declaration order, so store and session must be declared above client:
    // the client uses store.apiURL() and keeps the session.
    StoreClient client{store.apiURL(), Platform{{mac}, "full"}, session};

    // Runs the call and returns the StoreAPIError it throws. If nothing is thrown, it records a
    // non-fatal failure and returns a placeholder with status -1, so the caller's comparison fails
    // too. Any other exception type propagates out of the test.
    StoreAPIError failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const StoreAPIError& error) {
            return error;
        }
        ADD_FAILURE() << "no StoreAPIError";
        return StoreAPIError(-1, "", "");
    }

    // Answers every update batch with the given status for each item sent.
    void answerUpdates(const std::function<std::string(const std::string& target,
                                                       const std::string& id)>& verdict) {
        // Parses the posted body and answers each element of "installed" in order, using the
        // verdict for the batch's target and that item's id. The reply therefore has the same size
        // and order as the batch.
        store.answer("POST", "/api/v1/updates", [verdict](const TestStore::Request& request) {
            const json body = json::parse(request.body);
            std::string answer = R"({"morvexes": [)";
            // The first flag puts a comma between objects only, never before the first one.
            bool first = true;
            for (const json& item : body["installed"]) {
                if (!first)
                    answer += ",";
                first = false;
                answer += statusJSON(item["id"], verdict(body["target"], item["id"]));
            }
            return TestStore::Reply(200, answer + "]}");
        });
    }
};

// Items are numbered from 0. Odd indices carry a repository id equal to their index and even ones
// carry none, so both forms appear in every batch. Items 0 and 1 produce the body prefix checked
// in the batching test.
std::vector<StoreClient::InstalledItem> installedItems(std::size_t count) {
    std::vector<StoreClient::InstalledItem> items;
    for (std::size_t i = 0; i < count; ++i)
        items.push_back({"github.com/o/app" + std::to_string(i),
                         i % 2 ? std::optional<std::uint64_t>(i) : std::nullopt,
                         "app" + std::to_string(i), "1.0"});
    return items;
}

} // namespace

TEST_F(StoreClientTest, FeaturedAndDetailRequests) {
    store.answer("GET", "/api/v1/featured",
                 TestStore::Reply(200, TestStore::fixture("store/featured.json")));
    store.answer("GET", "/api/v1/morvexes/" + repo,
                 TestStore::Reply(200, TestStore::fixture("store/detail.json")));

    const StoreFeatured featured = client.featured();
    ASSERT_EQ(featured.sections.size(), 2u);
    EXPECT_EQ(featured.sections[0].localizedTitle("ja"), "注目の新作");
    EXPECT_EQ(featured.sections[0].morvexes.size(), 2u);

    // The repo is passed with a leading and a trailing slash. The request path checked below has
    // neither, so detail normalises the path before building the URL.
    const StoreDetail detail = client.detail("/" + repo + "/");
    EXPECT_EQ(detail.summary.repo, repo);

    const auto requests = store.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    // The featured request carries kind=app as its only query item.
    EXPECT_EQ(requests[0].query, "kind=app");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[1].path, "/api/v1/morvexes/" + repo);
    EXPECT_EQ(requests[1].query, "");
}

TEST_F(StoreClientTest, ListQueryItemsInOrder) {
    store.answer("GET", "/api/v1/morvexes",
                 TestStore::Reply(200, TestStore::fixture("store/page.json")));
    struct Case {
        std::optional<std::string> category;
        std::optional<std::string> query;
        Items expected;
    };
    // Each case lists the query items in their exact order. A query of only blanks is dropped just
    // like an absent one, a query is trimmed at both ends, and '&', '=', '+', '?' and a non-ASCII
    // letter come back as a single q value, so the client must encode them.
    const Case cases[] = {
        {std::nullopt, " \t \n", {{"kind", "app"}, {"sort", "score"}, {"limit", "48"}}},
        {std::nullopt, std::nullopt, {{"kind", "app"}, {"sort", "score"}, {"limit", "48"}}},
        {"game",
         "  star miner\n",
         {{"kind", "app"},
          {"sort", "score"},
          {"limit", "48"},
          {"category", "game"},
          {"q", "star miner"}}},
        {std::nullopt,
         "a&b=c+d?é",
         {{"kind", "app"}, {"sort", "score"}, {"limit", "48"}, {"q", "a&b=c+d?é"}}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so requests[0] is always this case's call.
        store.clearRequests();
        const auto items = client.list(c.category, c.query, "score");
        EXPECT_EQ(items.size(), 2u);
        const auto requests = store.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].queryItems, c.expected) << requests[0].query;
    }
}

TEST_F(StoreClientTest, AnswersMapToErrors) {
    // 100000 nested arrays form valid JSON. The client must refuse this as bad_answer rather than
    // decode it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // This is a list of valid summaries with 100001 elements. Every element decodes, so only the
    // size bound can make the reply fail.
    const std::string hugeSummaries = [] {
        std::string text = R"({"morvexes": [)";
        for (int i = 0; i < 100000; ++i) // past the 4 MiB bound
            text += R"({"repo": "github.com/o/n", "id": "io.o.n", "name": "N"},)";
        return text + R"({"repo": "github.com/o/n", "id": "io.o.n", "name": "N"}]})";
    }();
    struct Case {
        const char* name;
        TestStore::Reply reply;
        std::int64_t status;
        std::string code;
        std::string message;
    };
    // This message covers every reply with a success status whose body cannot be decoded,
    // including a success status carrying an error object.
    const std::string cannotRead = "The Morvex Store sent an answer this version cannot read";
    // 1 MiB of blanks sent 256 times. The client has to stop at its bound and report bad_answer,
    // not read the whole body.
    TestStore::Reply endless(200, std::string(1 << 20, ' '));
    endless.repeat = 256; // 256 MiB of blanks
    // 64 MiB of '{' at status 500. The expected result is the plain http_500 message, so the
    // client gives up on the oversized error body and falls back to the status alone.
    TestStore::Reply endlessError(500, std::string(1 << 20, '{'));
    endlessError.repeat = 64;
    // The rules these cases fix are as follows. A failing status with an error object that holds
    // both code and message keeps them. Any other failing status becomes http_<status> with
    // "answered <status>". A success status with an undecodable body becomes bad_answer. Status
    // 201 with a valid body succeeds.
    const Case cases[] = {
        {"server error object",
         TestStore::Reply(503, R"({"error": {"code": "maintenance", "message": "Back soon"}})"),
         503, "maintenance", "Back soon"},
        {"HTML error page",
         TestStore::Reply(503, "<html><body>Bad gateway</body></html>", "text/html"), 503,
         "http_503", "The Morvex Store answered 503"},
        {"error object without message",
         TestStore::Reply(503, R"({"error": {"code": "maintenance"}})"), 503, "http_503",
         "The Morvex Store answered 503"},
        {"empty error body", TestStore::Reply(404, ""), 404, "http_404",
         "The Morvex Store answered 404"},
        {"HTML with status 200", TestStore::Reply(200, "<html></html>", "text/html"), 200,
         "bad_answer", cannotRead},
        {"error object with status 200",
         TestStore::Reply(200, R"({"error": {"code": "x", "message": "y"}})"), 200, "bad_answer",
         cannotRead},
        {"wrong type",
         TestStore::Reply(200, R"({"morvexes": [{"repo": 1, "id": "i.d", "name": "N"}]})"), 200,
         "bad_answer", cannotRead},
        {"one bad element",
         TestStore::Reply(
             200, R"({"morvexes": [{"repo": "r", "id": "i.d", "name": "N"}, {"repo": "r"}]})"),
         200, "bad_answer", cannotRead},
        {"invalid UTF-8",
         TestStore::Reply(
             200, "{\"morvexes\": [{\"repo\": \"r\", \"id\": \"i.d\", \"name\": \"\xC3\x28\"}]}"),
         200, "bad_answer", cannotRead},
        {"deep nesting", TestStore::Reply(200, deep), 200, "bad_answer", cannotRead},
        {"well-formed but huge", TestStore::Reply(200, hugeSummaries), 200, "bad_answer",
         cannotRead},
        {"endless body", endless, 200, "bad_answer", cannotRead},
        {"endless error body", endlessError, 500, "http_500", "The Morvex Store answered 500"},
        {"accepted status", TestStore::Reply(201, R"({"morvexes": []})"), 201, "", ""},
    };
    // Every case registers its reply on the same path, so each newer answer has to take the place
    // of the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.answer("GET", "/api/v1/morvexes", c.reply);
        // An empty code marks a case that must succeed, here with an empty list.
        if (c.code.empty()) {
            EXPECT_TRUE(client.list(std::nullopt, std::nullopt, "score").empty());
            continue;
        }
        EXPECT_EQ(failure([&] { client.list(std::nullopt, std::nullopt, "score"); }),
                  StoreAPIError(c.status, c.code, c.message));
    }
}

TEST_F(StoreClientTest, StopsReadingAnOversizedAnswerAtTheBound) {
    // 8 MiB announced, then silence after 5 MiB: a client that read on past
    // its bound would wait for the timeout and report the Store offline.
    TestStore::Reply huge(200, std::string(1 << 20, ' '));
    // 8 × 1 MiB = 8 MiB announced.
    huge.repeat = 8;
    store.answer("GET", "/api/v1/featured", huge);
    // The stall fault stops the stream after 5 << 20 = 5242880 bytes. The client therefore has to
    // end before that point with bad_answer.
    store.addFault("/api/v1/featured", TestStore::Fault::stall(5 << 20));
    EXPECT_EQ(failure([&] { client.featured(); }).code(), "bad_answer");
}

TEST_F(StoreClientTest, UnreachableStoreIsOffline) {
    store.answer("GET", "/api/v1/featured", TestStore::Reply(200, "{}"));
    // stall(0) sends nothing at all, so the call runs into the 1-second timeout, and that must map
    // to offline.
    store.addFault("/api/v1/featured", TestStore::Fault::stall(0));
    client.timeout = std::chrono::seconds(1);
    EXPECT_EQ(failure([&] { client.featured(); }), StoreAPIError::offline());

    // closedLoopbackPort gives a port with no listener, so the connection is refused. A refused
    // connection maps to the same offline error as a timeout.
    StoreClient refused("http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/api",
                        Platform{{mac}, "full"}, session);
    EXPECT_EQ(failure([&] { refused.featured(); }), StoreAPIError::offline());
}

TEST_F(StoreClientTest, CancellationIsNoStoreError) {
    store.answer("GET", "/api/v1/featured", TestStore::Reply(200, "{}"));
    std::stop_source stop;
    // The stop is requested before the call. The client throws Cancelled rather than a
    // StoreAPIError, which failure() would not catch.
    stop.request_stop();
    EXPECT_THROW(client.featured(stop.get_token()), Cancelled);
}

TEST_F(StoreClientTest, RepositoryPathsAreCheckedBeforeAnyRequest) {
    // Trailing and repeated slashes are dropped. Non-ASCII letters, a combining mark, '.', '_' and
    // '-' are kept as they are.
    EXPECT_EQ(StoreClient::checkedRepo("github.com/owner/name/"), "github.com/owner/name");
    EXPECT_EQ(StoreClient::checkedRepo("//github.com//owner/name"), "github.com/owner/name");
    EXPECT_EQ(StoreClient::checkedRepo("github.com/José/cafe\u0301.v2_-x"),
              "github.com/José/cafe\u0301.v2_-x");
    // Refused forms: an extra segment, a "." or ".." segment, a space, a host that is not exactly
    // lowercase "github.com", a missing name, a '?', and the empty string.
    const std::string bad[] = {
        "github.com/owner/name/extra", "github.com/../name",     "github.com/owner/my name",
        "GitHub.com/owner/name",       "gitlab.com/owner/name",  "github.com/owner",
        "github.com/./name",           "github.com/owner/na?me", "",
    };
    for (const std::string& path : bad) {
        EXPECT_EQ(failure([&] { client.detail(path); }),
                  StoreAPIError(400, "bad_repo", path + " is not a GitHub repository"));
        EXPECT_EQ(failure([&] { client.offer(path); }).code(), "bad_repo");
    }
    // Every refused path fails in detail and offer before any request is sent.
    EXPECT_TRUE(store.requests().empty());

    // A letter outside ASCII goes over the wire percent-encoded.
    store.answer("GET", "/api/v1/morvexes/github.com/Jos%C3%A9/n",
                 TestStore::Reply(200, R"({"repo": "r", "id": "i.d", "name": "N"})"));
    EXPECT_EQ(client.detail("github.com/José/n").summary.repo, "r");
}

TEST_F(StoreClientTest, OfferAsksTargetAfterTarget) {
    const std::string noPackage =
        R"({"error": {"code": "no_compatible_package", "message": "Nothing for that target"}})";
    // Only target t2 with tier full gets an offer. Every other query gets the server's 404
    // no_compatible_package.
    store.answer("GET", installPath, [&](const TestStore::Request& request) {
        if (request.queryItems == Items{{"target", "t2"}, {"tier", "full"}})
            return TestStore::Reply(200, TestStore::fixture("store/offer.json"));
        return TestStore::Reply(404, noPackage);
    });

    // One target without a package: the server's own error, not ours.
    EXPECT_EQ(failure([&] { client.offer(repo); }),
              StoreAPIError(404, "no_compatible_package", "Nothing for that target"));

    // With three targets: t1 gets 404 and the client moves on, t2 succeeds, and t3 is never asked,
    // which makes two requests.
    client.platform = Platform{{"t1", "t2", "t3"}, "full"};
    store.clearRequests();
    EXPECT_EQ(client.offer(repo).package.file, "star-miner-mac.mvx");
    const auto requests = store.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].queryItems, (Items{{"target", "t1"}, {"tier", "full"}}));
    EXPECT_EQ(requests[1].queryItems, (Items{{"target", "t2"}, {"tier", "full"}}));

    // Another error ends the loop at once.
    store.clearRequests();
    // The fault answers 500 with a code other than no_compatible_package, so the loop stops after
    // its first request.
    store.addFault(installPath, TestStore::Fault::fail(
                                    500, R"({"error": {"code": "boom", "message": "Broken"}})"));
    EXPECT_EQ(failure([&] { client.offer(repo); }), StoreAPIError(500, "boom", "Broken"));
    EXPECT_EQ(store.requests().size(), 1u);

    // With no targets the client fails at once with its own 404. That check comes before the path
    // check, because "not even a path" would otherwise be bad_repo.
    client.platform.targets.clear();
    store.clearRequests();
    EXPECT_EQ(failure([&] { client.offer("not even a path"); }),
              StoreAPIError(404, "no_compatible_package", "No package for this Mac"));
    EXPECT_TRUE(store.requests().empty());
}

TEST_F(StoreClientTest, UpdatesAreSentInBatchesOf200) {
    answerUpdates([](const std::string&, const std::string&) { return "update"; });
    // 450 items split into batches of 200, 200 and 50.
    const auto installed = installedItems(450);
    const auto results = client.updates(installed);
    ASSERT_EQ(results.size(), 450u);
    EXPECT_EQ(results[449].appID, "app449");

    const auto posts = store.requests("/api/v1/updates");
    ASSERT_EQ(posts.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& post : posts) {
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.header("Content-Type"), "application/json");
        EXPECT_EQ(post.header("Accept"), "application/json");
        sizes.push_back(json::parse(post.body)["installed"].size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
    // Compact JSON with key order target, tier, installed. repository_id appears only when set,
    // and after version.
    const std::string start =
        R"({"target":"x86_64-apple-darwin","tier":"full","installed":[{"repo":"github.com/o/app0","id":"app0",)"
        R"("version":"1.0"},{"repo":"github.com/o/app1","id":"app1","version":"1.0","repository_id":1},)";
    // rfind(start, 0) == 0 tests that the body begins with start.
    EXPECT_EQ(posts[0].body.rfind(start, 0), 0u) << posts[0].body.substr(0, 200);

    // The second batch fails: so does the whole check.
    store.clearRequests();
    // The second POST answers 502. The client throws with that status and sends no third batch.
    int batch = 0;
    store.answer("POST", "/api/v1/updates", [&](const TestStore::Request& request) {
        if (++batch == 2)
            return TestStore::Reply(502, "bad gateway");
        const json body = json::parse(request.body);
        std::string answer = R"({"morvexes": [)";
        for (std::size_t i = 0; i < body["installed"].size(); ++i)
            answer += (i ? "," : "") + statusJSON(body["installed"][i]["id"], "update");
        return TestStore::Reply(200, answer + "]}");
    });
    EXPECT_EQ(failure([&] { client.updates(installed); }).status(), 502);
    EXPECT_EQ(store.requests().size(), 2u);

    store.clearRequests();
    // An empty list yields an empty result without any request.
    EXPECT_TRUE(client.updates({}).empty());
    EXPECT_TRUE(store.requests().empty());
}

TEST_F(StoreClientTest, UpdatesFallBackToTheNextTargetForMissingPackages) {
    client.platform = Platform{{"t1", "t2"}, "full"};
    // Trace: on t1, app0 is current, app1 has no_package and app2 is current. Only app1 is sent
    // again, to t2, where it is "update". That result comes after the t1 results, which explains
    // the order checked below.
    answerUpdates([](const std::string& target, const std::string& id) -> std::string {
        if (target == "t1")
            return id == "app1" ? "no_package" : "current";
        return "update";
    });
    const auto results = client.updates(installedItems(3));
    std::vector<std::pair<std::string, std::string>> verdicts;
    for (const auto& status : results)
        verdicts.emplace_back(status.appID, status.status);
    EXPECT_EQ(verdicts, (Items{{"app0", "current"}, {"app2", "current"}, {"app1", "update"}}));

    const auto posts = store.requests("/api/v1/updates");
    ASSERT_EQ(posts.size(), 2u);
    const json second = json::parse(posts[1].body);
    EXPECT_EQ(second["target"], "t2");
    ASSERT_EQ(second["installed"].size(), 1u);
    EXPECT_EQ(second["installed"][0]["id"], "app1");
}

TEST(StoreClientEnvironment, ApiBase) {
    struct Case {
        std::optional<std::string> value;
        std::string api;
    };
    const std::string official = "https://morvex.io/api";
    const Case cases[] = {
        {std::nullopt, official},
        {"http://localhost:8080/store/api", "http://localhost:8080/store/api"},
        {"http://localhost/api", "http://localhost/api"},
        {"https://mirror.example.org/api", "https://mirror.example.org/api"},
        {"http://mirror.example.org/api", official},
        {"http://127.0.0.1:8080/api", official},
        {"ftp://localhost/api", official},
        {"file://localhost/srv/store", official},
        {"not a url", official},
        {"", official},
    };
    for (const Case& c : cases) {
        DataRoot::Environment environment = {{"HOME", "/home/someone"}};
        if (c.value)
            environment["MORVEX_STORE_API"] = *c.value;
        const StoreClient client(environment);
        EXPECT_EQ(client.api, c.api) << c.value.value_or("(unset)");
        // The environment constructor always takes the current platform.
        EXPECT_EQ(client.platform, Platform::current());
    }
    EXPECT_EQ(StoreClient::defaultAPI(), official);
    // The offline error has status 0, since no HTTP answer was received.
    EXPECT_EQ(
        StoreAPIError::offline(),
        StoreAPIError(0, "offline", "The Morvex Store cannot be reached; check the connection"));
}
