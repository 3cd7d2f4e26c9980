/*
 * Runs the OS release feed against a local test store. A pointer document at the latest path names
 * a manifest and its detached signature. The feed fetches both, checks the signature against the
 * trusted key in the OS-release namespace, and resolves one board image to an absolute URL. The
 * fixture serves those three answers through publish, and each case then swaps one answer before
 * calling latest, or calls readOSManifest directly. Refusals are compared by the payload of a
 * release-kind FlashError, while transport failures and cancellation are expected to escape as
 * their own exception types.
 */
#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Flash/OSReleaseFeed.h"
#include "MorvexCore/System/Error.h"
#include "MorvexCore/Shared/SignatureError.h"
#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexCore/System/TransportError.h"
#include "tests/support/SigningHelpers.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestStore.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

namespace morvex {
namespace {

using nlohmann::json;
using test::SSHKeyPair;
using test::TestStore;

// Sixty-four lowercase hex digits, the only length and case the manifest checks accept; the
// checksum cases below show that 63, 65 or uppercase digits are refused.
const std::string imageDigest(64, 'c');
const std::string latestPath = "/api/v1/os/releases/latest";
// The manifest and signature are served from this folder, and the feed expects the manifest's tag
// to equal its last part, here v1.4.0.
const std::string folderPath = "/os/releases/v1.4.0/";
// The one message for an image whose sha256 is missing or malformed, or whose byte count is
// missing or zero.
const std::string checksumRefusal =
    "v1.4.0 does not sign its image's checksum; a newer Morvex OS release is needed, or choose a "
    "local image";

// The baseline every case edits. Unknown keys, other boards, other families and images without
// checksums sit beside the one image the feed resolves, so accepting this manifest shows they are
// tolerated.
json goodManifest() {
    return {
        {"schema_version", 1},
        {"tag", "v1.4.0"},
        {"notes", "keys not listed are ignored"},
        {"boards",
         {{"gameconsole",
           {{"r36s",
             {{"image",
               {{"path", "images/r36s.img.gz"}, {"sha256", imageDigest}, {"bytes", 123456}}}}},
            {"rg351", {{"image", {{"path", "rg351.img.gz"}}}}}}},
          {"tablet", {{"t1", {{"image", {{"path", "t1.img.gz"}, {"bytes", 7}}}}}}}}},
    };
}

// What the feed says when it refuses, or nothing when it accepts.
std::optional<std::string> refusal(const std::function<void()>& call) {
    // Only FlashError is caught, so a transport error or cancellation escapes and fails the test
    // instead of reading as acceptance. A FlashError of another kind still returns its payload but
    // is flagged by the EXPECT.
    try {
        call();
    } catch (const FlashError& error) {
        EXPECT_EQ(error.kind(), FlashError::Kind::release);
        return error.payload();
    }
    return std::nullopt;
}

class OSReleaseFeedTest : public ::testing::Test {
public:
    // The key pairs are made once and shared by every test of the suite; they are static so they
    // outlive each fixture instance.
    static void SetUpTestSuite() {
        keys = std::make_unique<test::TemporaryFolder>();
        trusted = std::make_unique<SSHKeyPair>(keys->path(), "trusted");
        other = std::make_unique<SSHKeyPair>(keys->path(), "other");
    }
    // The key pairs are dropped before the folder that holds their files.
    static void TearDownTestSuite() {
        trusted.reset();
        other.reset();
        keys.reset();
    }

    // Builds a fresh feed on each call, aimed at the store's latest path, trusting only the
    // trusted key and sharing the fixture's session.
    OSReleaseFeed feed() {
        return OSReleaseFeed(store.url() + latestPath, trusted->publicKeyLine(), session);
    }

    // Signs in the OS-release namespace, the one the feed verifies against; SignatureRefusals
    // shows that the launcher-update namespace is refused.
    std::string sign(const std::string& manifest) const {
        return trusted->sign(manifest, TrustedKeys::osReleaseNamespace);
    }

    // Absolute URLs on the store, with the signature named as the manifest plus ".sig" in the same
    // folder, which is the only arrangement the feed accepts.
    json pointer() const {
        return {{"tag", "v1.4.0"},
                {"manifest_url", store.url() + folderPath + "manifest.json"},
                {"signature_url", store.url() + folderPath + "manifest.json.sig"}};
    }

    // Serves a pointer, the manifest and the manifest's signature.
    void publish(const json& latest, const std::string& manifest, const std::string& signature) {
        // The latest path is the URL the feed was built with, so this answer is the first request
        // of every latest call.
        store.answer("GET", latestPath, TestStore::Reply(200, latest.dump()));
        store.answer("GET", folderPath + "manifest.json", TestStore::Reply(200, manifest));
        store.answer("GET", folderPath + "manifest.json.sig",
                     TestStore::Reply(200, signature, "text/plain"));
    }

    // Serializes once and signs that same text, so the bytes served are exactly the bytes signed.
    void publish(const json& manifest) {
        const std::string text = manifest.dump();
        publish(pointer(), text, sign(text));
    }

    std::size_t requestsFor(const std::string& path) const { return store.requests(path).size(); }

    // Declared before session so that members destroy in reverse order and the session goes first.
    TestStore store;
    // Closed before the store, which then need not wait for idle connections.
    HttpSession session;
    static std::unique_ptr<test::TemporaryFolder> keys;
    static std::unique_ptr<SSHKeyPair> trusted, other;
};

std::unique_ptr<test::TemporaryFolder> OSReleaseFeedTest::keys;
std::unique_ptr<SSHKeyPair> OSReleaseFeedTest::trusted, OSReleaseFeedTest::other;

// The image URL is the manifest's folder joined with the image's relative path. Each of the three
// documents is fetched exactly once.
TEST_F(OSReleaseFeedTest, AcceptsASignedReleaseAndResolvesItsImage) {
    publish(goodManifest());

    const OSImageRelease release = feed().latest();

    EXPECT_EQ(release, (OSImageRelease{"v1.4.0", store.url() + folderPath + "images/r36s.img.gz",
                                       imageDigest, 123456}));
    for (const std::string& path :
         {latestPath, folderPath + "manifest.json", folderPath + "manifest.json.sig"})
        EXPECT_EQ(requestsFor(path), 1u) << path;
    EXPECT_EQ(requestsFor(folderPath + "images/r36s.img.gz"), 0u) << "the image is not fetched";
}

// Each case replaces only the pointer answer. Every unusable form gives the same message, and the
// manifest is never requested.
TEST_F(OSReleaseFeedTest, PointerThatCannotBeUsed) {
    const std::string notFound = "the latest release cannot be found";
    struct Case {
        const char* name;
        int status;
        std::function<std::string(json)> body;
    };
    const Case cases[] = {
        {"not found", 404, [](json p) { return p.dump(); }},
        {"server error", 500, [](json p) { return p.dump(); }},
        {"no content", 204, [](json) { return std::string(); }},
        {"not JSON", 200, [](json) { return std::string("<html>latest</html>"); }},
        {"an array", 200, [](json p) { return json::array({p}).dump(); }},
        {"no tag", 200,
         [](json p) {
             p.erase("tag");
             return p.dump();
         }},
        {"tag not a string", 200,
         [](json p) {
             p["tag"] = 140;
             return p.dump();
         }},
        {"no manifest_url", 200,
         [](json p) {
             p.erase("manifest_url");
             return p.dump();
         }},
        {"manifest_url not a URL", 200,
         [](json p) {
             p["manifest_url"] = "os/releases/v1.4.0/manifest.json";
             return p.dump();
         }},
        {"signature_url null", 200,
         [](json p) {
             p["signature_url"] = nullptr;
             return p.dump();
         }},
    };
    // c.body takes pointer() by value, so a case's erase or change never reaches the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(goodManifest());
        store.answer("GET", latestPath, TestStore::Reply(c.status, c.body(pointer())));
        // Clears the log so the manifest count below covers this case alone.
        store.clearRequests();
        EXPECT_EQ(refusal([&] { feed().latest(); }), notFound);
        EXPECT_EQ(requestsFor(folderPath + "manifest.json"), 0u);
    }
}

// A manifest or signature URL is accepted only when it has the pointer URL's scheme and textual
// host and port, and the signature is in the manifest's folder named as the manifest plus ".sig".
TEST_F(OSReleaseFeedTest, ManifestAndSignatureMustLieBesideEachOtherOnTheFeedSite) {
    // The test server's own address, spelt differently or with another scheme.
    const std::string port = store.url().substr(store.url().rfind(':'));
    const std::string here = store.url() + folderPath;
    struct Case {
        const char* name;
        std::string manifestURL;
        std::string signatureURL;
        bool accepted;
    };
    // "localhost" reaches the same server, yet it is refused, so the host comparison is by text,
    // not by address.
    const Case cases[] = {
        {"https instead of http", "https://127.0.0.1" + port + folderPath + "manifest.json",
         "https://127.0.0.1" + port + folderPath + "manifest.json.sig", false},
        {"another host", "http://localhost" + port + folderPath + "manifest.json",
         "http://localhost" + port + folderPath + "manifest.json.sig", false},
        {"signature in another folder", here + "manifest.json",
         store.url() + "/os/releases/manifest.json.sig", false},
        {"signature on another host", here + "manifest.json",
         "http://localhost" + port + folderPath + "manifest.json.sig", false},
        {"signature with another extension", here + "manifest.json", here + "manifest.json.asc",
         false},
        {"signature named as the manifest", here + "manifest.json", here + "manifest.json", false},
        {"beside each other on the feed site", here + "manifest.json", here + "manifest.json.sig",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(goodManifest());
        json latest = pointer();
        latest["manifest_url"] = c.manifestURL;
        latest["signature_url"] = c.signatureURL;
        store.answer("GET", latestPath, TestStore::Reply(200, latest.dump()));
        store.clearRequests();

        const std::optional<std::string> result = refusal([&] { feed().latest(); });

        if (c.accepted) {
            EXPECT_EQ(result, std::nullopt);
        } else {
            EXPECT_EQ(result, "the release is not on 127.0.0.1");
            // The location check runs before any download, so the pointer is the only request
            // recorded.
            EXPECT_EQ(store.requests().size(), 1u) << "nothing but the pointer was fetched";
        }
    }
}

// One of the two downloads fails with the case's status. The body "{}" plays no part; the message
// names which document failed.
TEST_F(OSReleaseFeedTest, ManifestOrSignatureThatCannotBeDownloaded) {
    const std::string manifest = goodManifest().dump();
    struct Case {
        const char* name;
        std::string path;
        int status;
        const char* expected;
    };
    const Case cases[] = {
        {"manifest missing", "manifest.json", 404, "the release manifest cannot be downloaded"},
        {"manifest server error", "manifest.json", 503,
         "the release manifest cannot be downloaded"},
        {"signature missing", "manifest.json.sig", 404,
         "the release manifest's signature cannot be downloaded"},
        {"signature forbidden", "manifest.json.sig", 403,
         "the release manifest's signature cannot be downloaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(pointer(), manifest, sign(manifest));
        store.answer("GET", folderPath + c.path, TestStore::Reply(c.status, "{}"));
        EXPECT_EQ(refusal([&] { feed().latest(); }), c.expected);
    }
}

// A server that sends without end must not make the launcher read without end:
// each body is bounded, and a body just at its bound is still read.
TEST_F(OSReleaseFeedTest, BodiesAreBounded) {
    const std::string manifest = goodManifest().dump();
    const auto padded = [](std::string text, std::size_t size) {
        text.resize(size, ' ');
        return text;
    };
    const std::string pointerText = pointer().dump();
    const std::string signature = sign(manifest);
    // The padded manifest is signed as padded, so at its bound only its size differs from the good
    // case.
    const std::string fullManifest = padded(manifest, OSReleaseFeed::maximumManifestBytes);
    struct Case {
        const char* name;
        std::string pointer;
        std::string manifest;
        std::string signature;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"pointer at its bound", padded(pointerText, OSReleaseFeed::maximumPointerBytes), manifest,
         signature, std::nullopt},
        {"pointer past its bound", padded(pointerText, OSReleaseFeed::maximumPointerBytes + 1),
         manifest, signature, "the latest release cannot be found"},
        {"manifest at its bound", pointerText, fullManifest, sign(fullManifest), std::nullopt},
        {"manifest past its bound", pointerText,
         padded(manifest, OSReleaseFeed::maximumManifestBytes + 1),
         sign(padded(manifest, OSReleaseFeed::maximumManifestBytes + 1)),
         "the release manifest cannot be downloaded"},
        {"signature at its bound", pointerText, manifest,
         padded(signature, OSReleaseFeed::maximumSignatureBytes), std::nullopt},
        {"signature past its bound", pointerText, manifest,
         padded(signature, OSReleaseFeed::maximumSignatureBytes + 1),
         "the release manifest's signature cannot be downloaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // publish re-dumps the parsed pointer, which drops the padding, so the next line serves
        // the padded text verbatim.
        publish(json::parse(c.pointer), c.manifest, c.signature);
        store.answer("GET", latestPath, TestStore::Reply(200, c.pointer));
        EXPECT_EQ(refusal([&] { feed().latest(); }), c.expected);
    }

    // Endless answers end at the bound too.
    TestStore::Reply endless(200, std::string(64 << 10, ' '));
    endless.repeat = 1 << 20; // 64 GiB
    // First only the signature is endless, with the pointer and manifest from the last case still
    // served.
    store.answer("GET", folderPath + "manifest.json.sig", endless);
    EXPECT_EQ(refusal([&] { feed().latest(); }),
              "the release manifest's signature cannot be downloaded");
    // The normal answers are served again before the pointer itself becomes endless.
    publish(goodManifest());
    store.answer("GET", latestPath, endless);
    EXPECT_EQ(refusal([&] { feed().latest(); }), "the latest release cannot be found");
}

// Each reason appears in parentheses after the common message. "another release's signature"
// pretty-prints the same JSON, so verification is over the exact bytes, not the parsed content.
TEST_F(OSReleaseFeedTest, SignatureRefusals) {
    const std::string manifest = goodManifest().dump();
    struct Case {
        const char* name;
        std::string manifest;
        std::string signature;
        const char* reason;
    };
    const Case cases[] = {
        {"signed by another key", manifest, other->sign(manifest, TrustedKeys::osReleaseNamespace),
         "The signature is not from the Morvex release key"},
        {"signed for launcher updates", manifest,
         trusted->sign(manifest, TrustedKeys::updateNamespace),
         "The signature is for another purpose"},
        {"manifest changed after signing", manifest + " ", sign(manifest),
         "The signature does not match"},
        {"another release's signature", goodManifest().dump(2), sign(manifest),
         "The signature does not match"},
        {"not a signature", manifest, "version: 1.4.0\n", "The signature cannot be read"},
        {"invalid UTF-8", manifest, "-----BEGIN SSH SIGNATURE-----\n\xff\xfe\n",
         "The signature cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(pointer(), c.manifest, c.signature);
        EXPECT_EQ(refusal([&] { feed().latest(); }),
                  std::string("the release manifest is not signed by Morvex (") + c.reason + ")");
    }
}

// Calls readOSManifest directly with the text, its signature and a folder URL, so no request is
// made. The cases fall into groups: a malformed structure, a tag that is not its folder's, no
// image for the board, an unsafe path, and a missing checksum.
TEST_F(OSReleaseFeedTest, SignedManifestThatCannotBeUsed) {
    const std::string unreadable = "the release manifest cannot be read";
    const std::string noImage = "the release has no R36S image";
    const std::string invalidFile = "the release manifest names an invalid file";
    // Returns a reference into m, so a case edits the manifest's image in place.
    auto r36s = [](json& m) -> json& { return m["boards"]["gameconsole"]["r36s"]["image"]; };
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"schema 2", [](json& m) { m["schema_version"] = 2; }, unreadable},
        {"schema as text", [](json& m) { m["schema_version"] = "1"; }, unreadable},
        {"schema as a fraction", [](json& m) { m["schema_version"] = 1.5; }, unreadable},
        {"no schema", [](json& m) { m.erase("schema_version"); }, unreadable},
        {"no tag", [](json& m) { m.erase("tag"); }, unreadable},
        {"two-part tag", [](json& m) { m["tag"] = "v1.4"; }, unreadable},
        {"tag without v", [](json& m) { m["tag"] = "1.4.0"; }, unreadable},
        {"tag with a capital V", [](json& m) { m["tag"] = "V1.4.0"; }, unreadable},
        {"tag with a leading zero", [](json& m) { m["tag"] = "v1.04.0"; }, unreadable},
        {"no boards", [](json& m) { m.erase("boards"); }, unreadable},
        {"boards an array", [](json& m) { m["boards"] = json::array(); }, unreadable},
        {"another board without image",
         [](json& m) { m["boards"]["tablet"]["t1"] = json::object(); }, unreadable},
        {"another family not an object", [](json& m) { m["boards"]["tablet"] = 3; }, unreadable},
        {"image without path", [&](json& m) { r36s(m).erase("path"); }, unreadable},
        {"negative bytes", [&](json& m) { r36s(m)["bytes"] = -1; }, unreadable},
        {"fractional bytes", [&](json& m) { r36s(m)["bytes"] = 1.5; }, unreadable},
        {"sha256 a number", [&](json& m) { r36s(m)["sha256"] = 12; }, unreadable},
        {"tag of another folder", [](json& m) { m["tag"] = "v1.4.1"; },
         "the manifest is for v1.4.1, not v1.4.0"},
        {"no gameconsole family", [](json& m) { m["boards"].erase("gameconsole"); }, noImage},
        {"empty gameconsole family", [](json& m) { m["boards"]["gameconsole"] = json::object(); },
         noImage},
        {"gameconsole with other boards only",
         [](json& m) { m["boards"]["gameconsole"].erase("r36s"); }, noImage},
        {"r36s in another family",
         [](json& m) {
             m["boards"]["tablet"]["r36s"] = m["boards"]["gameconsole"]["r36s"];
             m["boards"]["gameconsole"].erase("r36s");
         },
         noImage},
        {"path up and out", [&](json& m) { r36s(m)["path"] = "../r36s.img.gz"; }, invalidFile},
        {"absolute path", [&](json& m) { r36s(m)["path"] = "/r36s.img.gz"; }, invalidFile},
        {"empty path", [&](json& m) { r36s(m)["path"] = ""; }, invalidFile},
        {"path with a space", [&](json& m) { r36s(m)["path"] = "r36s image.img.gz"; }, invalidFile},
        {"path with a non-ASCII letter", [&](json& m) { r36s(m)["path"] = "r36s-\u00e9.img.gz"; },
         invalidFile},
        {"path with a backslash", [&](json& m) { r36s(m)["path"] = "images\\r36s.img.gz"; },
         invalidFile},
        {"path with an empty part", [&](json& m) { r36s(m)["path"] = "images//r36s.img.gz"; },
         invalidFile},
        {"path with a dot part", [&](json& m) { r36s(m)["path"] = "images/./r36s.img.gz"; },
         invalidFile},
        {"path with a query", [&](json& m) { r36s(m)["path"] = "r36s.img.gz?x=1"; }, invalidFile},
        {"no sha256", [&](json& m) { r36s(m).erase("sha256"); }, checksumRefusal},
        {"null sha256", [&](json& m) { r36s(m)["sha256"] = nullptr; }, checksumRefusal},
        {"uppercase sha256", [&](json& m) { r36s(m)["sha256"] = std::string(64, 'C'); },
         checksumRefusal},
        {"63-digit sha256", [&](json& m) { r36s(m)["sha256"] = std::string(63, 'c'); },
         checksumRefusal},
        {"65-digit sha256", [&](json& m) { r36s(m)["sha256"] = std::string(65, 'c'); },
         checksumRefusal},
        {"no bytes", [&](json& m) { r36s(m).erase("bytes"); }, checksumRefusal},
        {"zero bytes", [&](json& m) { r36s(m)["bytes"] = 0; }, checksumRefusal},
    };
    // One feed serves every case, since readOSManifest is const and is given everything it needs.
    const OSReleaseFeed feed = this->feed();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json manifest = goodManifest();
        c.change(manifest);
        const std::string text = manifest.dump();
        EXPECT_EQ(refusal([&] {
                      // The folder's last part is v1.4.0, which is what the "tag of another
                      // folder" case is compared against.
                      feed.readOSManifest(text, sign(text), "https://morvex.io" + folderPath);
                  }),
                  c.expected);
    }
}

TEST_F(OSReleaseFeedTest, ImagePathResolvesBelowTheManifestFolder) {
    struct Case {
        const char* path;
        const char* folder;
        const char* expected;
    };
    const Case cases[] = {
        {"images/r36s.img.gz", "https://morvex.io/os/v1.4.0/",
         "https://morvex.io/os/v1.4.0/images/r36s.img.gz"},
        {"R36S_card-v1.4.0.img", "https://morvex.io/os/v1.4.0",
         "https://morvex.io/os/v1.4.0/R36S_card-v1.4.0.img"},
        {"a/b/c.img.gz", "https://morvex.io/v1.4.0/", "https://morvex.io/v1.4.0/a/b/c.img.gz"},
    };
    const OSReleaseFeed feed = this->feed();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        json manifest = goodManifest();
        manifest["boards"]["gameconsole"]["r36s"]["image"]["path"] = c.path;
        const std::string text = manifest.dump();
        EXPECT_EQ(feed.readOSManifest(text, sign(text), c.folder).image, c.expected);
    }
}

// The folder is manifest_url with its last segment and query removed; at the site root that leaves
// "/", which cannot match the tag.
TEST_F(OSReleaseFeedTest, ManifestFolderIsTakenFromTheManifestURL) {
    // A manifest at the root of the site lies in no release's folder.
    const std::string manifest = goodManifest().dump();
    json latest = pointer();
    latest["manifest_url"] = store.url() + "/manifest.json";
    latest["signature_url"] = store.url() + "/manifest.json.sig";
    publish(latest, manifest, sign(manifest));
    store.answer("GET", "/manifest.json", TestStore::Reply(200, manifest));
    store.answer("GET", "/manifest.json.sig", TestStore::Reply(200, sign(manifest)));
    EXPECT_EQ(refusal([&] { feed().latest(); }), "the manifest is for v1.4.0, not /");

    // A query stays with the manifest's own address only.
    latest["manifest_url"] = store.url() + folderPath + "manifest.json?channel=stable";
    latest["signature_url"] = store.url() + folderPath + "manifest.json.sig?channel=stable";
    publish(latest, manifest, sign(manifest));
    const OSImageRelease release = feed().latest();
    EXPECT_EQ(release.image, store.url() + folderPath + "images/r36s.img.gz");
    ASSERT_EQ(store.requests(folderPath + "manifest.json.sig").size(), 1u);
    EXPECT_EQ(store.requests(folderPath + "manifest.json.sig")[0].query, "channel=stable");
}

TEST_F(OSReleaseFeedTest, TransportFailuresAndCancellationPassThroughUnchanged) {
    // Nothing listens on this port, so the first request fails and surfaces as TransportError.
    const OSReleaseFeed unreachable(
        "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + latestPath,
        trusted->publicKeyLine(), session);
    EXPECT_THROW(unreachable.latest(), TransportError);

    publish(goodManifest());
    std::stop_source stop;
    // The stop is requested before the call, so latest is expected to throw Cancelled even with
    // every answer published.
    stop.request_stop();
    EXPECT_THROW(feed().latest(stop.get_token()), Cancelled);

    // With a fault on the manifest answer, the feed throws TransportError after a single attempt.
    store.addFault(folderPath + "manifest.json", TestStore::Fault::cut(5));
    EXPECT_THROW(feed().latest(), TransportError);
    EXPECT_EQ(requestsFor(folderPath + "manifest.json"), 1u) << "no step is retried";
}

// Builds a feed without a session argument, so the constructor has a form that takes none.
TEST(OSReleaseFeed, BuiltInAddressAndKey) {
    EXPECT_EQ(OSReleaseFeed::defaultLatestURL(), "https://morvex.io/api/v1/os/releases/latest");
    const OSReleaseFeed feed(OSReleaseFeed::defaultLatestURL(), TrustedKeys::secondKeyLine);
    EXPECT_EQ(feed.verifier().signatureNamespace(), "morvex-launcher");
    try {
        // A truncated key line is expected to throw SignatureError of kind badKey at construction,
        // before any request.
        OSReleaseFeed("https://morvex.io/api/v1/os/releases/latest", "ssh-ed25519 AAAA");
        ADD_FAILURE() << "a feed was made from an unreadable key";
    } catch (const SignatureError& error) {
        EXPECT_EQ(error.kind(), SignatureError::Kind::badKey);
    }
}

} // namespace
} // namespace morvex
