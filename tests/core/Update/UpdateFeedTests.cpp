/*
 * Exercises UpdateFeed against a local TestStore server, covering fetching of the feed document,
 * opening its envelope and checking the SSH signature over the exact manifest text. It also covers
 * validating the manifest and mapping HTTP, size, connection and cancellation outcomes to
 * UpdateError or Cancelled. A fixture owns a temporary folder, a generated release key and a feed
 * pointed at the store, and each test sets the reply through publish. Later tests cover how
 * liveFeed reads an override URL from the environment and how checkRelease weighs versions against
 * the C library requirement. The last tests cover how LauncherRelease picks notes and encodes to
 * JSON.
 */
#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexCore/Update/UpdateError.h"
#include "MorvexCore/Update/UpdateFeed.h"
#include "tests/core/Update/UpdateFixtures.h"
#include "tests/support/Command.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestStore.h"

#include <functional>
#include <gtest/gtest.h>

using namespace morvex;
using morvex::test::feedDocument;
using morvex::test::SSHKeyPair;
using morvex::test::TemporaryFolder;
using morvex::test::TestStore;

namespace {

// Returns the UpdateError the action throws, or nothing if it returns normally. Any other
// exception type propagates and fails the test rather than matching. A wrongly accepted document
// yields nullopt and so also fails the comparison.
std::optional<UpdateError> failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const UpdateError& error) {
        return error;
    }
    return std::nullopt;
}

// Members are built in declaration order. The key needs the folder's path, and the feed needs the
// store's URL, the key's public line and the session. Reordering these fields would use them
// before they exist.
class UpdateFeedTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    SSHKeyPair key{folder.path(), "release"};
    TestStore store;
    HttpSession session;
    UpdateFeed feed{store.url() + "/feed/latest.json", store.url() + "/feed/releases/",
                    key.publicKeyLine(), session};

    // Sets what the store answers for GET of the feed document. The looped tests rely on each new
    // reply replacing the previous one.
    void publish(TestStore::Reply reply) { store.answer("GET", "/feed/latest.json", reply); }
};

} // namespace

// Setting the optional commit and publication fields shows they survive signing and parsing. The
// fetch must send exactly one request, and it must ask for an uncached copy.
TEST_F(UpdateFeedTest, FetchesAndOpensASignedRelease) {
    LauncherRelease release = test::sampleRelease();
    release.commit = "4f1c2e9";
    release.publishedAt = "2026-12-01T10:00:00Z";
    publish({200, feedDocument(release, key)});

    EXPECT_EQ(feed.fetchLatest(), release);
    ASSERT_EQ(store.requests("/feed/latest.json").size(), 1u);
    EXPECT_EQ(store.requests("/feed/latest.json")[0].header("Cache-Control"), "no-cache");
}

// Each case changes a fresh sample manifest before signing, so the signature is valid and only the
// format rule is under test. The tag and digest checks show the rest of the manifest was still
// read.
TEST_F(UpdateFeedTest, AcceptsWhatTheFormatAllows) {
    const struct {
        const char* name;
        std::function<void(nlohmann::json&)> change;
    } cases[] = {
        {"a v before the version", [](nlohmann::json& m) { m["version"] = "v1.2.3"; }},
        {"no commit or publication time",
         [](nlohmann::json& m) {
             m.erase("commit");
             m.erase("published_at");
         }},
        {"no notes at all", [](nlohmann::json& m) { m["notes"] = nlohmann::json::object(); }},
        {"keys it does not know",
         [](nlohmann::json& m) {
             m["channel"] = {{"beta", true}};
         }},
        {"a nested path", [](nlohmann::json& m) { m["archive"]["path"] = "linux/x86_64/M.zip"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json manifest = toJSON(test::sampleRelease());
        c.change(manifest);
        LauncherRelease release = feed.openEnvelope(feedDocument(manifest.dump(), key));
        EXPECT_EQ(release.tag, "v1.2.3");
        EXPECT_EQ(release.archive.sha256, std::string(64, 'a'));
    }
}

// Each document is broken in exactly one way and must raise one specific error. The schema 2 case
// carries an unreadable signature yet gets the schema error, which shows the envelope schema is
// judged first.
TEST_F(UpdateFeedTest, RefusesEveryBrokenDocument) {
    using nlohmann::json;
    // A second key pair gives a valid signature from a key other than the feed's.
    SSHKeyPair stranger(folder.path(), "stranger");
    const std::string manifest = toJSON(test::sampleRelease()).dump();
    // Builds a correctly signed document from a changed manifest, so any refusal comes from the
    // manifest checks and not the signature.
    auto withManifest = [&](const std::function<void(json&)>& change) {
        json m = toJSON(test::sampleRelease());
        change(m);
        return feedDocument(m.dump(), key);
    };
    auto feedError = UpdateError::feed;
    const struct {
        const char* name;
        std::string document;
        UpdateError expected;
    } cases[] = {
        {"not JSON", "<html>", feedError("the manifest cannot be read")},
        {"an array", "[1]", feedError("the manifest cannot be read")},
        {"no signature", json{{"schema", 1}, {"manifest", manifest}}.dump(),
         feedError("the manifest cannot be read")},
        {"a schema text", json{{"schema", "1"}, {"manifest", manifest}, {"signature", "x"}}.dump(),
         feedError("the manifest cannot be read")},
        // Refused before the signature is looked at.
        {"envelope schema 2",
         json{{"schema", 2}, {"manifest", manifest}, {"signature", "not armored"}}.dump(),
         feedError("unsupported manifest schema 2")},
        {"a manifest changed after signing",
         [&] {
             // Signs the original text and then swaps in a copy whose version is changed. The
             // envelope stays well formed, but the signature covers different bytes.
             json envelope = json::parse(feedDocument(manifest, key));
             std::string changed = manifest;
             changed.replace(changed.find("1.2.3"), 5, "1.2.4");
             envelope["manifest"] = changed;
             return envelope.dump();
         }(),
         UpdateError::verification("The signature does not match")},
        {"a manifest re-encoded after signing",
         [&] {
             json envelope = json::parse(feedDocument(manifest, key));
             // The same JSON value is re-serialized with indentation. Refusing it shows the
             // signature covers the exact text, not its parsed meaning.
             envelope["manifest"] = json::parse(manifest).dump(2);
             return envelope.dump();
         }(),
         UpdateError::verification("The signature does not match")},
        {"another signer", feedDocument(manifest, stranger),
         UpdateError::verification("The signature is not from the Morvex release key")},
        {"another namespace", feedDocument(manifest, key, "morvex-launcher"),
         UpdateError::verification("The signature is for another purpose")},
        {"garbage signature",
         json{{"schema", 1}, {"manifest", manifest}, {"signature", "garbage"}}.dump(),
         UpdateError::verification("The signature cannot be read")},
        {"a signed manifest that is not JSON", feedDocument("version 1.2.3", key),
         feedError("the manifest cannot be read")},
        {"no notes", withManifest([](json& m) { m.erase("notes"); }),
         feedError("the manifest cannot be read")},
        {"no dmg", withManifest([](json& m) { m.erase("dmg"); }),
         feedError("the manifest cannot be read")},
        {"negative bytes", withManifest([](json& m) { m["archive"]["bytes"] = -1; }),
         feedError("the manifest cannot be read")},
        {"manifest schema 2", withManifest([](json& m) { m["schema"] = 2; }),
         feedError("the manifest names an invalid version")},
        {"a tag without v", withManifest([](json& m) { m["tag"] = "1.2.3"; }),
         feedError("the manifest names an invalid version")},
        {"a tag of another version", withManifest([](json& m) { m["tag"] = "v1.2.4"; }),
         feedError("the manifest names an invalid version")},
        {"a two-part version", withManifest([](json& m) {
             // Version and tag change together, so the only fault is the two-part form and not a
             // tag mismatch.
             m["version"] = "1.2";
             m["tag"] = "v1.2";
         }),
         feedError("the manifest names an invalid version")},
        {"upper-case digest",
         withManifest([](json& m) { m["archive"]["sha256"] = std::string(64, 'A'); }),
         feedError("the manifest names an invalid file")},
        {"a 63-digit digest",
         withManifest([](json& m) { m["dmg"]["sha256"] = std::string(63, 'a'); }),
         feedError("the manifest names an invalid file")},
        {"a 65-digit digest",
         withManifest([](json& m) { m["archive"]["sha256"] = std::string(65, 'a'); }),
         feedError("the manifest names an invalid file")},
        {"an empty archive", withManifest([](json& m) { m["archive"]["bytes"] = 0; }),
         feedError("the manifest names an invalid file")},
        {"an empty dmg", withManifest([](json& m) { m["dmg"]["bytes"] = 0; }),
         feedError("the manifest names an invalid file")},
        {"a path leaving the folder", withManifest([](json& m) { m["archive"]["path"] = "../x"; }),
         feedError("the manifest names an invalid file")},
        {"an absolute path", withManifest([](json& m) { m["dmg"]["path"] = "/etc/passwd"; }),
         feedError("the manifest names an invalid file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { feed.openEnvelope(c.document); }), c.expected);
    }
}

// A 404 maps to noRelease whatever the body. Other non-200 statuses, including 304, become a feed
// error naming the status even when the body is valid. An empty 200 body fails parsing.
TEST_F(UpdateFeedTest, FetchFailuresBecomeUpdateErrors) {
    const struct {
        const char* name;
        TestStore::Reply reply;
        UpdateError expected;
    } cases[] = {
        {"not published", {404, "{}"}, UpdateError::noRelease()},
        {"server error",
         {500, feedDocument(test::sampleRelease(), key)},
         UpdateError::feed("HTTP 500")},
        {"not modified", {304, ""}, UpdateError::feed("HTTP 304")},
        {"an empty body", {200, ""}, UpdateError::feed("the manifest cannot be read")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.reply);
        EXPECT_EQ(failure([&] { feed.fetchLatest(); }), c.expected);
    }
}

// Pins the size limit on the received body: exactly maximumDocumentBytes is accepted and one byte
// more is refused. Trailing spaces are used for padding because JSON parsing ignores them.
TEST_F(UpdateFeedTest, TheDocumentIsBoundAt64KiB) {
    // Spaces after the JSON pad the document to the exact size.
    const std::string document = feedDocument(test::sampleRelease(), key);
    // The padding length is an unsigned subtraction, so the sample must be shorter than the limit
    // before it is computed.
    ASSERT_LT(document.size(), UpdateFeed::maximumDocumentBytes);
    const std::string exact =
        document + std::string(UpdateFeed::maximumDocumentBytes - document.size(), ' ');

    publish({200, exact});
    EXPECT_EQ(feed.fetchLatest(), test::sampleRelease());

    publish({200, exact + " "});
    EXPECT_EQ(failure([&] { feed.fetchLatest(); }), UpdateError::feed("the manifest is too large"));

    // A huge answer is cut off at the bound, not read whole.
    TestStore::Reply huge(200, std::string(1 << 20, ' '));
    // 4096 repeats of a 1 MiB body offer 4 GiB in all. Getting the same error quickly depends on
    // the read stopping at the bound.
    huge.repeat = 4096;
    publish(huge);
    EXPECT_EQ(failure([&] { feed.fetchLatest(); }), UpdateError::feed("the manifest is too large"));
}

// A port with nothing listening makes the connection fail. The resulting feed error must carry a
// non-empty system message rather than an HTTP status text.
TEST_F(UpdateFeedTest, AConnectionFailureIsAFeedErrorWithTheSystemText) {
    UpdateFeed refused("http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) +
                           "/latest.json",
                       "http://127.0.0.1/releases/", key.publicKeyLine(), session);
    std::optional<UpdateError> error = failure([&] { refused.fetchLatest(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), UpdateError::Kind::feed);
    EXPECT_FALSE(error->payload().empty());
    EXPECT_FALSE(error->payload().starts_with("HTTP"));
}

// A stop already requested before the call makes fetchLatest throw Cancelled instead of any
// UpdateError.
TEST_F(UpdateFeedTest, CancellationIsNoUpdateError) {
    publish({200, feedDocument(test::sampleRelease(), key)});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(feed.fetchLatest(stop.get_token()), Cancelled);
}

// liveFeed turns the override variable into a document URL and a releases folder. A document at
// /beta/latest.json gives /beta/releases/, while a folder URL /beta/ gives /releases/. The URL is
// normalized: scheme lower-cased, dot segments removed, slash count repaired, and query and
// fragment kept only on the document URL. Text that fails to parse, or is not https apart from
// http to a loopback host, falls back to the built-in default.
TEST(UpdateFeedConfiguration, TheEnvironmentCanPointElsewhere) {
    const struct {
        const char* name;
        std::optional<std::string> variable;
        std::string url;
        std::string releases;
    } cases[] = {
        {"absent", std::nullopt, "https://morvex.io/assets/macos/latest.json",
         "https://morvex.io/assets/macos/releases/"},
        {"a beta feed", "http://127.0.0.1:8080/beta/latest.json",
         "http://127.0.0.1:8080/beta/latest.json", "http://127.0.0.1:8080/beta/releases/"},
        {"a document at the top", "https://example.org/latest.json",
         "https://example.org/latest.json", "https://example.org/releases/"},
        {"not a URL", "beta feed", "https://morvex.io/assets/macos/latest.json",
         "https://morvex.io/assets/macos/releases/"},
        {"empty", "", "https://morvex.io/assets/macos/latest.json",
         "https://morvex.io/assets/macos/releases/"},
        // Fetched from and downloaded below the one reading of the text that
        // the fetch makes.
        {"one slash after the scheme", "https:/h", "https://h/", "https://h/releases/"},
        {"one slash, with a path", "https:/h/beta/latest.json", "https://h/beta/latest.json",
         "https://h/beta/releases/"},
        {"three slashes", "https:///h/beta/latest.json", "https://h/beta/latest.json",
         "https://h/beta/releases/"},
        {"a scheme in capitals, a query and a fragment", "HTTPS://h/beta/latest.json?v=2#top",
         "https://h/beta/latest.json?v=2#top", "https://h/beta/releases/"},
        {"dot segments", "https://h/a/../beta/./latest.json", "https://h/beta/latest.json",
         "https://h/beta/releases/"},
        {"a folder", "https://h/beta/", "https://h/beta/", "https://h/releases/"},
        {"a port and a user", "https://me@h:8443/latest.json", "https://me@h:8443/latest.json",
         "https://me@h:8443/releases/"},
        {"http on localhost", "http://localhost:8080/latest.json",
         "http://localhost:8080/latest.json", "http://localhost:8080/releases/"},
        {"http on the IPv6 loopback", "http://[::1]:8080/x/latest.json",
         "http://[::1]:8080/x/latest.json", "http://[::1]:8080/x/releases/"},
        // Anything but https from elsewhere is ignored.
        {"http from elsewhere", "http://feed.example.org/latest.json",
         "https://morvex.io/assets/macos/latest.json", "https://morvex.io/assets/macos/releases/"},
        {"a file", "file:///srv/feed/latest.json", "https://morvex.io/assets/macos/latest.json",
         "https://morvex.io/assets/macos/releases/"},
        {"another scheme", "ftp://h/latest.json", "https://morvex.io/assets/macos/latest.json",
         "https://morvex.io/assets/macos/releases/"},
        {"no slashes", "https:h/latest.json", "https://morvex.io/assets/macos/latest.json",
         "https://morvex.io/assets/macos/releases/"},
        {"no scheme", "//h/latest.json", "https://morvex.io/assets/macos/latest.json",
         "https://morvex.io/assets/macos/releases/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an environment holding only HOME, so the override is the only
        // thing that varies. The verifier namespace and the shared session are expected to stay
        // the same in every case.
        DataRoot::Environment environment{{"HOME", "/home/someone"}};
        if (c.variable)
            environment["MORVEX_UPDATE_FEED"] = *c.variable;
        UpdateFeed feed = UpdateFeed::liveFeed(environment);
        EXPECT_EQ(feed.url(), c.url);
        EXPECT_EQ(feed.releases(), c.releases);
        EXPECT_EQ(feed.verifier().signatureNamespace(), "morvex-macos-update");
        EXPECT_EQ(&feed.session(), &HttpSession::shared());
    }
}

// Both spellings of the variable must reach the store's own host. The releases URL lies under the
// same /beta/ folder, with the tag as a subfolder and spaces in the file path percent-encoded.
TEST(UpdateFeedConfiguration, AnOverrideIsFetchedFromAndDownloadsBelowIt) {
    TestStore store;
    TemporaryFolder folder;
    SSHKeyPair key(folder.path(), "release");
    store.answer("GET", "/beta/latest.json",
                 TestStore::Reply(200, feedDocument(test::sampleRelease(), key)));
    const std::string hostAndPort = store.url().substr(std::string("http://").size());
    // However the text is spelled, the document and the releases lie on the one host.
    for (const std::string& variable :
         {store.url() + "/beta/latest.json", "http:/" + hostAndPort + "/beta/latest.json"}) {
        SCOPED_TRACE(variable);
        UpdateFeed feed = UpdateFeed::liveFeed({{"MORVEX_UPDATE_FEED", variable}});
        // The store keeps requests across loop iterations, so the count is read first and each
        // iteration checks only its own fetch.
        const std::size_t fetched = store.requests("/beta/latest.json").size();

        // Signed by a test key, so the built-in release key refuses it, after it was fetched there.
        EXPECT_EQ(failure([&] { feed.fetchLatest(); }),
                  UpdateError::verification("The signature is not from the Morvex release key"));
        EXPECT_EQ(store.requests("/beta/latest.json").size(), fetched + 1);

        LauncherRelease release = test::sampleRelease();
        release.archive.path = "linux/Morvex 1.2.3.zip";
        EXPECT_EQ(feed.releaseFileURL(release, release.archive),
                  store.url() + "/beta/releases/v1.2.3/linux/Morvex%201.2.3.zip");
    }
}

// An unusable public key line makes the constructor throw SignatureError, not an UpdateError,
// before any fetch.
TEST(UpdateFeedConfiguration, AnUnreadableKeyIsRefused) {
    EXPECT_THROW(UpdateFeed("https://a/latest.json", "https://a/releases/", "ssh-ed25519 AAAA"),
                 SignatureError);
}

TEST(UpdateCheck, ComparesVersionsAndTheSystemRequirement) {
    const ReleaseVersion glibc236{2, 36, 0};
    auto release = [](std::string version, std::string minimum = "2.31") {
        LauncherRelease r = test::sampleRelease(std::move(version));
        r.minimumMacOS = std::move(minimum);
        return r;
    };
    using Kind = UpdateCheck::Kind;
    const struct {
        const char* name;
        LauncherRelease release;
        std::string running;
        ReleaseVersion system;
        std::optional<Kind> kind; // nothing: the error below
        std::optional<UpdateError> error;
    } cases[] = {
        {"the same version", release("1.4.0"), "1.4.0", glibc236, Kind::upToDate, {}},
        {"an older release", release("1.3.9"), "1.4.0", glibc236, Kind::upToDate, {}},
        {"numbers, not texts", release("1.10.0"), "1.9.9", glibc236, Kind::available, {}},
        {"a v on the running version", release("1.4.1"), "v1.4.0", glibc236, Kind::available, {}},
        {"a development build", release("9.0.0"), "dev", glibc236, Kind::upToDate, {}},
        {"an unreadable release version",
         release("1.4"),
         "1.0.0",
         glibc236,
         {},
         UpdateError::feed("invalid version")},
        {"a newer system needed",
         release("2.0.0", "2.38"),
         "1.0.0",
         glibc236,
         {},
         UpdateError::incompatible("2.38")},
        {"exactly the system needed",
         release("2.0.0", "2.36"),
         "1.0.0",
         glibc236,
         Kind::available,
         {}},
        {"a major number alone",
         release("2.0.0", "3"),
         "1.0.0",
         {2, 99, 99},
         {},
         UpdateError::incompatible("3")},
        {"a major number alone, met",
         release("2.0.0", "3"),
         "1.0.0",
         {3, 0, 0},
         Kind::available,
         {}},
        {"pieces that are not numbers skipped",
         release("2.0.0", "2.x.37"),
         "1.0.0",
         glibc236,
         {},
         UpdateError::incompatible("2.x.37")},
        {"empty pieces dropped", release("2.0.0", "2..36"), "1.0.0", glibc236, Kind::available, {}},
        {"a patch level",
         release("2.0.0", "2.36.1"),
         "1.0.0",
         glibc236,
         {},
         UpdateError::incompatible("2.36.1")},
        {"no readable requirement",
         release("2.0.0", "any"),
         "1.0.0",
         glibc236,
         Kind::available,
         {}},
        {"a number too large is skipped",
         release("2.0.0", "99999999999999999999.3"),
         "1.0.0",
         glibc236,
         {},
         UpdateError::incompatible("99999999999999999999.3")},
        {"an old release needing more is just old",
         release("0.9.0", "9.0"),
         "1.0.0",
         glibc236,
         Kind::upToDate,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind) {
            EXPECT_EQ(checkRelease(c.release, c.running, c.system),
                      (UpdateCheck{*c.kind, c.release}));
        } else {
            EXPECT_EQ(failure([&] { checkRelease(c.release, c.running, c.system); }), c.error);
        }
    }
}

// The first six characters of getconf's output are cut off, and the text stops at the newline. If
// there is no newline, npos minus six still reaches the end. runningSystemVersion must agree on
// major and minor, and its patch must be 0.
TEST(UpdateCheck, TheSystemVersionIsTheCLibrarys) {
    // getconf prints "glibc 2.36".
    std::string text = test::runCommand("getconf GNU_LIBC_VERSION").output;
    ASSERT_TRUE(text.starts_with("glibc ")) << text;
    text = text.substr(6, text.find('\n') - 6);
    ReleaseVersion version = runningSystemVersion();
    EXPECT_EQ(std::to_string(version.major) + "." + std::to_string(version.minor), text);
    EXPECT_EQ(version.patch, 0);
}

// localizedNotes matches the language tag without regard to case. zh-TW maps to zh-Hant and zh-CN
// to zh-Hans when those notes exist. Otherwise it falls back to en, and it returns an empty string
// when neither is present.
TEST(LauncherRelease, PicksNotesForTheLanguage) {
    const std::map<std::string, std::string> both = {{"en", "A"}, {"ja", "B"}};
    const struct {
        std::map<std::string, std::string> notes;
        const char* language;
        const char* expected;
    } cases[] = {
        {both, "ja", "B"},
        {both, "en", "A"},
        {both, "zh-TW", "A"},
        {{{"ja", "B"}}, "en", ""},
        {{}, "en", ""},
        {{{"en", "A"}, {"zh-Hant", "C"}, {"zh-Hans", "D"}}, "zh-TW", "C"},
        {{{"en", "A"}, {"zh-Hant", "C"}, {"zh-Hans", "D"}}, "zh-CN", "D"},
        {{{"EN", "A"}}, "en", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        LauncherRelease release = test::sampleRelease();
        release.notes = c.notes;
        EXPECT_EQ(release.localizedNotes(c.language), c.expected);
    }
}

// The encoded object uses the snake_case keys, with byte counts stored as numbers. The expected
// 2.31 and 1234 are the sample fixture's values.
TEST(LauncherRelease, EncodesToThePublishedKeys) {
    LauncherRelease release = test::sampleRelease();
    nlohmann::json object = toJSON(release);
    EXPECT_EQ(object["minimum_macos"], "2.31");
    EXPECT_EQ(object["archive"]["bytes"], 1234);
    // Absent optional fields are left out, not null.
    EXPECT_FALSE(object.contains("commit"));
    EXPECT_FALSE(object.contains("published_at"));
    release.commit = "abc";
    EXPECT_EQ(toJSON(release)["commit"], "abc");
}
