/*
 * Exercises StoreInstaller end to end. An offer comes from a TestStore, the package is downloaded
 * and checked, then committed into an AppLibrary under a temporary DataRoot together with its
 * origin record. publish() writes a real package with PackageBuilder, serves it as a file and
 * registers the offer JSON. Tests then drive install, update, uninstall and checkForUpdates,
 * comparing outcomes as message strings through outcome(). Snapshot, leftInDownloads and
 * packageRequests show whether a refused flow left the installed app, the download folder and the
 * file server untouched. Later tests run flows on several threads to check the commit lock and the
 * rule that flows of one app wait for each other.
 */
#include "MorvexCore/Library/RunningApps.h"
#include "MorvexCore/Shared/DownloadError.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/PackageError.h"
#include "MorvexCore/Store/StoreInstaller.h"
#include "MorvexCore/System/Uuid.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestStore.h"

#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/xattr.h>
#include <thread>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::PackageBuilder;
using test::TestStore;

constexpr const char* gameRepo = "github.com/someone/game";
constexpr const char* gameID = "com.example.game";

// Running-app callback that reports no app as running, so a commit is never refused on that
// ground.
bool notRunning(const std::string&) {
    return false;
}

// Every file below a folder with its bytes, and the folder's origin record:
// what "left as it was" means for an installed app.
struct Snapshot {
    std::map<std::string, std::string> files;
    AppOriginRecord origin;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Only regular files are recorded, keyed by their path relative to the folder. Directories
// themselves are not compared, and neither are attributes apart from the origin read by
// readStoreOrigin.
Snapshot snapshot(const fs::path& folder) {
    Snapshot result;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            result.files[fs::relative(entry.path(), folder).string()] =
                test::readFile(entry.path());
    result.origin = readStoreOrigin(folder);
    return result;
}

// What a call ended with: "ok", the error's message, or "cancelled".
template <typename F> std::string outcome(F&& call) {
    // Cancelled is caught before std::exception, so it is reported as "cancelled" whatever its
    // base type. Exceptions not derived from std::exception escape.
    try {
        call();
        return "ok";
    } catch (const Cancelled&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
}

// One published release: the package file served by the test Store.
struct Release {
    std::string repo;
    std::optional<std::uint64_t> repositoryID;
    std::string appID;
    std::string version;
    std::string bytes;
    StorePackage package;

    // For example, version 1.0 gives tag v1.0.
    std::string tag() const { return "v" + version; }
    // Dereferences package.sha256, so this is only valid once publish has filled in the package.
    StoreOrigin origin() const { return {repo, repositoryID, version, tag(), *package.sha256}; }

    nlohmann::json offerJSON() const {
        nlohmann::json offer = {{"repo", repo},
                                {"id", appID},
                                {"name", "Game"},
                                {"kind", "app"},
                                {"version", version},
                                {"tag", tag()},
                                {"package", nlohmann::json(package.toJSON())}};
        // repository_id is left out when there is none, which is the form the no-id cases offer.
        if (repositoryID)
            offer["repository_id"] = *repositoryID;
        return offer;
    }

    StoreUpdateStatus updateFrom(const std::string& installed) const {
        // A status saying this release is an update from the given installed version.
        return {repo, repositoryID, appID, installed, "update", version, tag(), "app", package};
    }
};

class StoreInstallerTest : public ::testing::Test {
protected:
    test::TemporaryFolder folder;
    // root is built from folder, so folder must be declared above it.
    DataRoot root{folder / "root"};
    AppLibrary library{root};
    TestStore store;
    HttpSession session;
    StoreInstaller installer{
        library, StoreClient(store.apiURL(), Platform::current(), session),
        Downloader(session, {std::chrono::seconds(60), std::chrono::milliseconds(10)})};
    std::map<std::string, fs::path> written;

    // Downloads are written to this folder below the Store folder.
    fs::path downloads() const { return root.store() / "download"; }

    std::vector<std::string> leftInDownloads() const {
        std::vector<std::string> names;
        // The error code is ignored so that a folder that was never created lists as empty rather
        // than throwing.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(downloads(), ignored))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Writes a package of the app at that version; `padding` bytes of
    // incompressible data make it large enough to cancel half way.
    fs::path writePackage(const std::string& appID, const std::string& version,
                          std::size_t padding = 0) {
        // Writing a package runs python; tables reuse what they already wrote.
        const std::string key = appID + " " + version + " " + std::to_string(padding);
        // The key includes padding. A padded package holds random noise, so reusing the cached
        // file keeps its bytes and digest the same on every request.
        if (auto found = written.find(key); found != written.end())
            return found->second;
        PackageBuilder builder(appID);
        builder.manifest["version"] = version;
        builder.file("data/version.txt", version + "\n");
        if (padding > 0) {
            std::string noise(padding, '\0');
            // Random bytes cannot be compressed, so the package keeps roughly padding bytes.
            fillRandomBytes(std::as_writable_bytes(std::span(noise)));
            builder.file("data/noise.bin", noise);
        }
        // The file name is numbered by the cache size, so every new package gets its own file.
        return written[key] =
                   builder.write(folder / ("package-" + std::to_string(written.size()) + ".mvx"));
    }

    // Serves the package and, unless told otherwise, offers it for the repository.
    Release publish(const std::string& repo, const std::string& appID, const std::string& version,
                    std::optional<std::uint64_t> repositoryID = 7, std::size_t padding = 0,
                    bool offer = true) {
        // bytes and package are filled in below, once the file is written and served.
        Release release{repo, repositoryID, appID, version, {}, {}};
        release.bytes = test::readFile(writePackage(appID, version, padding));
        std::string file = appID + "-" + version + ".mvx";
        // Plain http passes the package check only on the host "localhost".
        std::string url = store.addFile(file, release.bytes);
        url.replace(url.find("127.0.0.1"), 9, "localhost");
        // Fields in order: file name, target, tier, size, digest, URL.
        release.package = {
            file, "x86_64-apple-darwin", "full", release.bytes.size(), sha256Hex(release.bytes),
            url};
        if (offer)
            offerAs(release.offerJSON());
        return release;
    }

    void offerAs(const nlohmann::json& offer) {
        // Offers are registered per repository. Registering again for the same repo replaces the
        // previous offer, which the edited-offer cases depend on.
        store.answer("GET", "/api/v1/morvexes/" + offer["repo"].get<std::string>() + "/install",
                     TestStore::Reply(200, offer.dump()));
    }

    std::optional<std::string> installedVersion(const std::string& appID = gameID) const {
        if (std::optional<InstalledApp> app = library.loadApp(appID))
            return app->manifest.version;
        return std::nullopt;
    }

    // Package files are served under /files/, so this counts download requests.
    std::size_t packageRequests() const {
        std::size_t count = 0;
        for (const auto& request : store.requests())
            count += request.path.starts_with("/files/");
        return count;
    }

    InstalledApp install(const std::string& repo, std::stop_token stop = {},
                         const Downloader::Progress& progress = {},
                         const StoreInstaller::Installing& installing = {}) {
        // installFromStore takes the installing callback before the progress callback.
        return installer.installFromStore(repo, notRunning, installing, progress, stop);
    }
};

TEST_F(StoreInstallerTest, InstallsFromTheStoreAndListsItWithItsOrigin) {
    Release release = publish(gameRepo, gameID, "1.0");
    int installingCalls = 0;
    std::uint64_t lastReceived = 0;
    InstalledApp app = install(
        gameRepo, {}, [&](std::uint64_t received, auto) { lastReceived = received; },
        [&] { ++installingCalls; });

    EXPECT_EQ(app.manifest.id, gameID);
    EXPECT_EQ(app.manifest.version, "1.0");
    EXPECT_EQ(app.originRecord, AppOriginRecord::recorded(release.origin()));
    // The installing callback runs once, after the download.
    EXPECT_EQ(installingCalls, 1);
    // The last progress report equals the full package size.
    EXPECT_EQ(lastReceived, release.bytes.size());
    ASSERT_EQ(library.apps().size(), 1u);
    EXPECT_EQ(library.apps()[0], app);
    EXPECT_EQ(installer.origin(gameID), release.origin());
    EXPECT_EQ(installer.origins(), (StoreInstaller::Origins{{gameID, release.origin()}}));
    EXPECT_EQ(test::readFile(app.directory / "data/version.txt"), "1.0\n");
    // The downloaded package is gone once it is installed.
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});
}

TEST_F(StoreInstallerTest, UpdatesWhenTheStoreOffersANewerVersion) {
    publish(gameRepo, gameID, "1.0", 7);
    install(gameRepo);
    // offer is false here, so the Store still offers 1.0 while 2.0 is only served as a file.
    Release newer = publish(gameRepo, gameID, "2.0", 7, 0, false);

    // The update check lists the installed version and origin, then the Store answers.
    store.answer("POST", "/api/v1/updates", [&](const TestStore::Request& request) {
        nlohmann::json body = nlohmann::json::parse(request.body);
        EXPECT_EQ(
            body["installed"],
            nlohmann::json::parse(R"([{"repo":"github.com/someone/game","id":"com.example.game",)"
                                  R"("version":"1.0","repository_id":7}])"));
        nlohmann::json status = newer.updateFrom("1.0").toJSON();
        return TestStore::Reply(200, nlohmann::json{{"morvexes", {status}}}.dump());
    });
    // The body check inside the handler runs while checkForUpdates waits for its answer.
    std::vector<StoreUpdateStatus> statuses = installer.checkForUpdates();
    ASSERT_EQ(statuses.size(), 1u);
    ASSERT_TRUE(statuses[0].hasUpdate());

    InstalledApp updated = installer.update(statuses[0], notRunning, {}, {});
    EXPECT_EQ(updated.manifest.version, "2.0");
    EXPECT_EQ(installer.origin(gameID), newer.origin());
    EXPECT_EQ(test::readFile(updated.directory / "data/version.txt"), "2.0\n");
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});

    // The same status again is stale now: the installed version moved on.
    EXPECT_EQ(outcome([&] { installer.update(statuses[0], notRunning, {}, {}); }),
              StoreInstallError::changedWhileWaiting(gameID).what());
}

TEST_F(StoreInstallerTest, RefusesAPackageWhoseSizeOrDigestIsWrongAndKeepsTheInstalledApp) {
    publish(gameRepo, gameID, "1.0");
    InstalledApp installed = install(gameRepo);
    const Snapshot before = snapshot(installed.directory);

    Release newer = publish(gameRepo, gameID, "2.0", 7, 0, false);
    // Announcing one byte more ends as a size mismatch, because the stream ends short. Announcing
    // one byte less ends as tooLarge, because the stream runs past the size. A digest of other
    // bytes ends as a checksum mismatch.
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
        std::string expected;
    } cases[] = {
        {"size one byte larger", [&](auto& o) { o["package"]["size"] = newer.bytes.size() + 1; },
         DownloadError::sizeMismatch().what()},
        {"size one byte smaller", [&](auto& o) { o["package"]["size"] = newer.bytes.size() - 1; },
         DownloadError::tooLarge().what()},
        {"digest of other bytes",
         [&](auto& o) { o["package"]["sha256"] = sha256Hex(std::string_view("other")); },
         DownloadError::checksumMismatch().what()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json offer = newer.offerJSON();
        c.edit(offer);
        offerAs(offer);
        EXPECT_EQ(outcome([&] { install(gameRepo); }), c.expected);
        EXPECT_EQ(snapshot(installed.directory), before);
        EXPECT_EQ(installedVersion(), "1.0");
        // Nothing that could be taken for the package stays behind.
        for (const std::string& name : leftInDownloads())
            EXPECT_TRUE(name.ends_with(".part")) << name;
        // Cleared after each case, so no partial file from one case is resumed by the next.
        fs::remove_all(downloads());
    }
}

TEST_F(StoreInstallerTest, ChecksThePackageBeforeAnythingIsDownloaded) {
    Release release = publish(gameRepo, gameID, "1.0");
    // Turns the digest's first letter a to f into upper case, since c - 32 maps 'a'..'f' to
    // 'A'..'F'. A digest with no letter is returned unchanged.
    const std::string upper = [&] {
        std::string digest = *release.package.sha256;
        for (char& c : digest)
            if (c >= 'a' && c <= 'f')
                return digest.replace(digest.find(c), 1, 1, static_cast<char>(c - 32));
        return digest;
    }();
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
        // A missing URL, digest or size is notReady, even when the digest is also malformed.
        // Fields that are present but out of rule are badPackage. A service kind gets its own
        // message.
        std::string expected;
    } cases[] = {
        {"no URL", [](auto& o) { o["package"].erase("url"); },
         StoreInstallError::notReady().what()},
        {"no digest", [](auto& o) { o["package"].erase("sha256"); },
         StoreInstallError::notReady().what()},
        {"no size", [](auto& o) { o["package"].erase("size"); },
         StoreInstallError::notReady().what()},
        {"no size and a bad digest",
         [](auto& o) {
             o["package"].erase("size");
             o["package"]["sha256"] = "xyz";
         },
         StoreInstallError::notReady().what()},
        {"digest with an upper-case digit", [&](auto& o) { o["package"]["sha256"] = upper; },
         StoreInstallError::badPackage().what()},
        {"digest of 63 digits",
         [&](auto& o) { o["package"]["sha256"] = release.package.sha256->substr(1); },
         StoreInstallError::badPackage().what()},
        {"size 0", [](auto& o) { o["package"]["size"] = 0; },
         StoreInstallError::badPackage().what()},
        {"size above 1 GiB", [](auto& o) { o["package"]["size"] = (1ull << 30) + 1; },
         StoreInstallError::badPackage().what()},
        {"http URL on another host",
         [](auto& o) { o["package"]["url"] = "http://example.com/game.mvx"; },
         StoreInstallError::badPackage().what()},
        {"file URL", [](auto& o) { o["package"]["url"] = "file:///etc/passwd"; },
         StoreInstallError::badPackage().what()},
        {"app id that is not an identifier", [](auto& o) { o["id"] = "../evil"; },
         StoreInstallError::badPackage().what()},
        {"a service", [](auto& o) { o["kind"] = "service"; },
         "Services run on Morvex OS handhelds, not on a Mac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json offer = release.offerJSON();
        c.edit(offer);
        offerAs(offer);
        EXPECT_EQ(outcome([&] { install(gameRepo); }), c.expected);
    }
    // No case got as far as downloading.
    EXPECT_EQ(packageRequests(), 0u);
    EXPECT_TRUE(library.apps().empty());
}

// checkStorePackage accepts https on any host, and other schemes only on host "localhost" as
// written. Scheme and host are case-sensitive, the size must lie between 1 and 1 << 30, and a
// string without scheme or host is refused.
TEST(StoreInstallerPackageCheck, AcceptsOnlyCompleteSafePackages) {
    const std::string digest(64, 'a');
    struct Case {
        const char* name;
        StorePackage package;
        std::string expected;
    } cases[] = {
        {"https on any host",
         {"g.mvx", "t", "full", 1, digest, "https://cdn.example.net/g.mvx"},
         "ok"},
        {"http on localhost with a port",
         {"g.mvx", "t", "full", 1, digest, "http://localhost:8080/g"},
         "ok"},
        {"largest size", {"g.mvx", "t", "full", 1ull << 30, digest, "https://x.org/g"}, "ok"},
        {"one byte over",
         {"g.mvx", "t", "full", (1ull << 30) + 1, digest, "https://x.org/g"},
         StoreInstallError::badPackage().what()},
        {"http on 127.0.0.1",
         {"g.mvx", "t", "full", 1, digest, "http://127.0.0.1/g"},
         StoreInstallError::badPackage().what()},
        {"HTTPS in capitals",
         {"g.mvx", "t", "full", 1, digest, "HTTPS://x.org/g"},
         StoreInstallError::badPackage().what()},
        {"http on LOCALHOST",
         {"g.mvx", "t", "full", 1, digest, "http://LOCALHOST/g"},
         StoreInstallError::badPackage().what()},
        {"ftp on localhost", {"g.mvx", "t", "full", 1, digest, "ftp://localhost/g"}, "ok"},
        {"ftp on another host",
         {"g.mvx", "t", "full", 1, digest, "ftp://x.org/g"},
         StoreInstallError::badPackage().what()},
        {"no scheme and no host",
         {"g.mvx", "t", "full", 1, digest, "g.mvx"},
         StoreInstallError::badPackage().what()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { checkStorePackage(c.package); }), c.expected);
    }
}

TEST_F(StoreInstallerTest, KeepsEveryAppWithTheSourceItCameFrom) {
    auto installWith = [&](std::optional<StoreOrigin> origin) {
        // Installs version 0.9 directly through the library with the given origin, bypassing the
        // Store.
        library.install(writePackage(gameID, "0.9"), std::nullopt, origin, notRunning);
    };
    auto setAttribute = [&](std::string_view value) {
        fs::path app = root.apps() / gameID;
        // Writes the origin attribute raw onto the app folder, so an unreadable value can be set.
        ASSERT_EQ(::lsetxattr(app.c_str(), AppLibrary::storeOriginAttribute, value.data(),
                              value.size(), 0),
                  0);
    };
    auto dropAttribute = [&] {
        fs::path app = root.apps() / gameID;
        ASSERT_EQ(::lremovexattr(app.c_str(), AppLibrary::storeOriginAttribute), 0);
    };
    // Writes origins.json with one entry for the game. It is only read when the folder has no
    // origin attribute.
    auto legacyMap = [&](const std::string& repo, std::optional<std::uint64_t> id) {
        nlohmann::json origin = {
            {"repo", repo}, {"version", "0.9"}, {"tag", "v0.9"}, {"sha256", std::string(64, '0')}};
        if (id)
            origin["repository_id"] = *id;
        createDirectoryWithIntermediates(root.store());
        test::writeFile(root.store() / "origins.json", nlohmann::json{{gameID, origin}}.dump());
    };
    StoreOrigin sameRepo{gameRepo, 7, "0.9", "v0.9", std::string(64, '0')};
    StoreOrigin sameRepoNoID{gameRepo, std::nullopt, "0.9", "v0.9", std::string(64, '0')};
    StoreOrigin otherRepo{"github.com/other/game", 7, "0.9", "v0.9", std::string(64, '0')};

    const std::string fromFile = StoreInstallError::otherSource(gameID, std::nullopt).what();
    const std::string fromOther =
        StoreInstallError::otherSource(gameID, "github.com/other/game").what();
    const std::string replaced = StoreInstallError::repositoryChanged(gameID).what();
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::optional<std::uint64_t> offeredID;
        std::string expected;
    } cases[] = {
        {"nothing installed", [] {}, 7, "ok"},
        {"installed from a file", [&] { installWith(std::nullopt); }, 7, fromFile},
        {"installed from another repository", [&] { installWith(otherRepo); }, 7, fromOther},
        {"same repository and id", [&] { installWith(sameRepo); }, 7, "ok"},
        {"installed without an id, offered with one", [&] { installWith(sameRepoNoID); }, 9, "ok"},
        {"installed without an id, offered without", [&] { installWith(sameRepoNoID); },
         std::nullopt, "ok"},
        {"installed with id 7, offered with 8", [&] { installWith(sameRepo); }, 8, replaced},
        {"installed with id 7, offered without", [&] { installWith(sameRepo); }, std::nullopt,
         replaced},
        {"no attribute, listed in origins.json",
         [&] {
             installWith(std::nullopt);
             dropAttribute();
             legacyMap(gameRepo, 7);
         },
         7, "ok"},
        {"no attribute, another repository in origins.json",
         [&] {
             installWith(std::nullopt);
             dropAttribute();
             legacyMap("github.com/other/game", std::nullopt);
         },
         7, fromOther},
        {"no attribute, not in origins.json",
         [&] {
             installWith(std::nullopt);
             dropAttribute();
         },
         7, fromFile},
        {"installed from a file, origins.json says the Store",
         [&] {
             installWith(std::nullopt);
             legacyMap(gameRepo, 7);
         },
         7, fromFile},
        {"unreadable attribute, origins.json says the Store",
         [&] {
             installWith(std::nullopt);
             setAttribute("{not json");
             legacyMap(gameRepo, 7);
         },
         7, fromFile},
        {"no attribute, origins.json not JSON",
         [&] {
             installWith(std::nullopt);
             dropAttribute();
             createDirectoryWithIntermediates(root.store());
             test::writeFile(root.store() / "origins.json", "{");
         },
         7, fromFile},
    };
    // Published once. Each case edits only the offer built from this release.
    Release release = publish(gameRepo, gameID, "1.0", 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deletes the whole data root, so each case starts with nothing installed and no
        // origins.json.
        fs::remove_all(root.url());
        store.clearRequests();
        c.setUp();
        std::optional<std::string> versionBefore = installedVersion();
        nlohmann::json offer = release.offerJSON();
        // The offered id replaces the release's own id, or is removed when the case has none.
        if (c.offeredID)
            offer["repository_id"] = *c.offeredID;
        else
            offer.erase("repository_id");
        offerAs(offer);
        EXPECT_EQ(outcome([&] { install(gameRepo); }), c.expected);
        if (c.expected == "ok") {
            EXPECT_EQ(installedVersion(), "1.0");
        } else {
            // Refused before the download, and the app is as it was.
            EXPECT_EQ(packageRequests(), 0u);
            EXPECT_EQ(installedVersion(), versionBefore);
        }
    }
}

TEST_F(StoreInstallerTest, CancellingHalfWayLeavesNothingBehind) {
    // 6 << 20 bytes of noise make a package of about 6 MiB. The slow fault throttles its transfer
    // so the progress callback sees the halfway point before the end.
    Release release = publish(gameRepo, gameID, "1.0", 7, 6 << 20);
    store.addFault("/files/" + release.package.file,
                   TestStore::Fault::slow(256 << 10, std::chrono::milliseconds(20)));
    std::stop_source cancel;
    std::uint64_t cancelledAt = 0;
    auto progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        // Stops once received is at least half of total, and only once, guarded by stop_requested.
        if (received * 2 >= *total && !cancel.stop_requested()) {
            cancelledAt = received;
            cancel.request_stop();
        }
    };
    bool installingCalled = false;
    EXPECT_EQ(outcome([&] {
                  install(gameRepo, cancel.get_token(), progress, [&] { installingCalled = true; });
              }),
              "cancelled");
    EXPECT_GT(cancelledAt, 0u);
    EXPECT_LT(cancelledAt, release.bytes.size());
    EXPECT_FALSE(installingCalled);
    EXPECT_TRUE(library.apps().empty());
    // A cancelled download keeps no partial file, unlike the network cut in the next test.
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});
}

TEST_F(StoreInstallerTest, AfterTheDownloadEveryEndRemovesThePackage) {
    Release release = publish(gameRepo, gameID, "1.0");
    // The caller refuses at the last moment (the user cancelled).
    EXPECT_EQ(outcome([&] { install(gameRepo, {}, {}, [] { throw Cancelled(); }); }), "cancelled");
    EXPECT_TRUE(library.apps().empty());
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});

    // The library refuses at commit time: the app is running.
    EXPECT_EQ(outcome([&] {
                  // The running check returns true for every app, so the library refuses at commit
                  // with PackageError::running.
                  installer.installFromStore(gameRepo, [](const std::string&) { return true; }, {},
                                             {}, {});
              }),
              PackageError::running(gameID).what());
    EXPECT_TRUE(library.apps().empty());
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});

    // A download cut off by the network keeps its partial file, and the next
    // attempt resumes it.
    release = publish(gameRepo, gameID, "1.1", 7, 3 << 20);
    const std::string path = "/files/" + release.package.file;
    // The first package request is cut after 1 << 20 = 1048576 bytes. The next fault then cuts
    // further requests at once, so the install ends offline with the partial file named after the
    // digest.
    store.addFault(path, TestStore::Fault::cut(1 << 20));
    store.addFault(path, TestStore::Fault::cut(0), 4);
    EXPECT_EQ(outcome([&] { install(gameRepo); }), DownloadError::offline().what());
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{*release.package.sha256 + ".mvx.part"});
    store.clearRequests();
    EXPECT_EQ(install(gameRepo).manifest.version, "1.1");
    ASSERT_EQ(store.requests(path).size(), 1u);
    // The resumed request asks from byte 1048576, exactly the bytes kept in the .part file.
    EXPECT_EQ(store.requests(path)[0].header("Range"), "bytes=1048576-");
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});
}

TEST_F(StoreInstallerTest, AFileInstalledOverAStoreAppCountsAsFromAFile) {
    publish(gameRepo, gameID, "1.0");
    install(gameRepo);

    // Installing from a file over a Store app records no origin, so the app stops counting as from
    // the Store.
    InstalledApp fromFile = installer.installFile(writePackage(gameID, "1.5"), notRunning);
    EXPECT_EQ(fromFile.manifest.version, "1.5");
    EXPECT_EQ(fromFile.originRecord, AppOriginRecord::recorded(std::nullopt));
    EXPECT_EQ(installer.origin(gameID), std::nullopt);
    EXPECT_TRUE(installer.origins().empty());

    // No longer a Store app: nothing to ask the Store about, and the Store
    // may not overwrite it.
    store.clearRequests();
    EXPECT_TRUE(installer.checkForUpdates().empty());
    EXPECT_TRUE(store.requests("/api/v1/updates").empty());
    EXPECT_EQ(outcome([&] { install(gameRepo); }),
              StoreInstallError::otherSource(gameID, std::nullopt).what());
    EXPECT_EQ(installedVersion(), "1.5");
}

TEST_F(StoreInstallerTest, UpdateRulesFollowTheStatusAndTheInstalledApp) {
    publish(gameRepo, gameID, "1.0", 7);
    install(gameRepo);
    Release newer = publish(gameRepo, gameID, "2.0", 7, 0, false);
    const std::string changed = StoreInstallError::changedWhileWaiting(gameID).what();
    const std::string bad = StoreInstallError::badPackage().what();

    struct Case {
        const char* name;
        std::function<void(StoreUpdateStatus&)> edit;
        std::string expected;
    } cases[] = {
        {"no package", [](auto& s) { s.package.reset(); }, bad},
        {"no version", [](auto& s) { s.version.reset(); }, bad},
        {"no tag", [](auto& s) { s.tag.reset(); }, bad},
        {"installed version is another", [](auto& s) { s.installed = "0.5"; }, changed},
        {"app not installed", [](auto& s) { s.appID = "com.example.other"; },
         StoreInstallError::changedWhileWaiting("com.example.other").what()},
        {"a service", [](auto& s) { s.kind = "service"; },
         "Services run on Morvex OS handhelds, not on a Mac"},
        {"package not ready", [](auto& s) { s.package->url.reset(); },
         StoreInstallError::notReady().what()},
        {"another repository id", [](auto& s) { s.repositoryID = 8; },
         StoreInstallError::repositoryChanged(gameID).what()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreUpdateStatus status = newer.updateFrom("1.0");
        c.edit(status);
        EXPECT_EQ(outcome([&] { installer.update(status, notRunning, {}, {}); }), c.expected);
    }
    // None of these statuses led to a download.
    EXPECT_EQ(packageRequests(), 1u); // the first install only

    // Changed while the package downloaded: checked again at commit time.
    InstalledApp before = *library.loadApp(gameID);
    EXPECT_EQ(outcome([&] {
                  // The installing callback uninstalls the app after the download. The commit
                  // check sees the change and refuses, and the downloaded package is still
                  // removed.
                  installer.update(newer.updateFrom("1.0"), notRunning,
                                   [&] {
                                       // The commit lock is free while the caller is called back.
                                       installer.uninstall(gameID, notRunning);
                                   },
                                   {});
              }),
              changed);
    EXPECT_FALSE(library.loadApp(gameID));
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});

    // A status without a repository id is held against the installed origin's own.
    publish(gameRepo, gameID, "1.0", 7);
    install(gameRepo);
    StoreUpdateStatus noID = newer.updateFrom("1.0");
    noID.repositoryID.reset();
    InstalledApp updated = installer.update(noID, notRunning, {}, {});
    EXPECT_EQ(updated.manifest.version, "2.0");
    // With no id in the status, the installed origin keeps its id 7.
    EXPECT_EQ(installer.origin(gameID)->repositoryID, 7u);
}

TEST_F(StoreInstallerTest, UninstallsThroughTheLibrary) {
    publish(gameRepo, gameID, "1.0");
    install(gameRepo);
    EXPECT_EQ(
        outcome([&] { installer.uninstall(gameID, [](const std::string&) { return true; }); }),
        PackageError::running(gameID).what());
    EXPECT_TRUE(library.loadApp(gameID));
    installer.uninstall(gameID, notRunning);
    EXPECT_FALSE(library.loadApp(gameID));
    EXPECT_EQ(outcome([&] { installer.uninstall(gameID, notRunning); }),
              PackageError::notInstalled(gameID).what());
}

TEST_F(StoreInstallerTest, TheCommitLockIsFreeDuringRequestsDownloadsAndCallbacks) {
    publish(gameRepo, gameID, "1.0");
    const fs::path other = writePackage("com.example.other", "1.0");
    // Called on the installing thread: a held commit lock would deadlock here.
    bool installedDuringDownload = false;
    install(gameRepo, {}, [&](std::uint64_t, auto) {
        if (!installedDuringDownload) {
            // installFile runs from inside the progress callback, during the Store download, and
            // only on the first report.
            installer.installFile(other, notRunning);
            installedDuringDownload = true;
        }
    });
    EXPECT_TRUE(installedDuringDownload);

    // Called on the server's thread while the update request waits for it.
    store.answer("POST", "/api/v1/updates", [&](const TestStore::Request&) {
        // Uninstalling from the server's handler requires the lock to be free while
        // checkForUpdates waits for the reply.
        installer.uninstall("com.example.other", notRunning);
        return TestStore::Reply(200, R"({"morvexes":[]})");
    });
    EXPECT_TRUE(installer.checkForUpdates().empty());
    EXPECT_FALSE(library.loadApp("com.example.other"));
}

TEST_F(StoreInstallerTest, ConcurrentInstallsOfDifferentAppsBothSucceed) {
    std::vector<std::string> repos;
    for (int i = 0; i < 4; ++i) {
        std::string n = std::to_string(i);
        repos.push_back("github.com/someone/game" + n);
        // Each app gets its own repo, id, version and repository id, with 1 MiB of padding so the
        // downloads overlap.
        publish(repos.back(), "com.example.game" + n, "1." + n, 10 + i, 1 << 20);
    }
    // The running-app registry as the app model uses it: each app reserved
    // around its install, and asked at commit time inside the library's lock.
    RunningApps running(root);
    auto isRunning = [&](const std::string& id) { return running.isRunning(id); };
    std::vector<std::future<std::string>> results;
    for (std::size_t i = 0; i < repos.size(); ++i)
        results.push_back(std::async(std::launch::async, [&, i] {
            const std::string id = "com.example.game" + std::to_string(i);
            // The app is reserved before its install and released after, whatever the outcome.
            running.reserve(id);
            std::string result =
                outcome([&] { installer.installFromStore(repos[i], isRunning, {}, {}, {}); });
            running.release(id);
            return result;
        }));
    // Meanwhile the registry, the app list and the origins are read.
    for (int i = 0; i < 20; ++i) {
        installer.origins();
        running.snapshot();
    }
    for (auto& result : results)
        EXPECT_EQ(result.get(), "ok");
    EXPECT_EQ(library.apps().size(), repos.size());
    EXPECT_EQ(installer.origins().size(), repos.size());
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});
}

TEST_F(StoreInstallerTest, ConcurrentFlowsOfOneAppFollowTheCommitRules) {
    // Two installs of one app from its repository: both may install it, one
    // after the other, and they never share a download file at once.
    Release release = publish(gameRepo, gameID, "1.0", 7, 2 << 20);
    std::vector<std::future<std::string>> installs;
    for (int i = 0; i < 2; ++i)
        installs.push_back(
            std::async(std::launch::async, [&] { return outcome([&] { install(gameRepo); }); }));
    for (auto& result : installs)
        EXPECT_EQ(result.get(), "ok");
    EXPECT_EQ(installer.origin(gameID), release.origin());
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});

    // Two updates from one status: the first one moves the version on, so
    // the second one finds the app changed.
    Release newer = publish(gameRepo, gameID, "2.0", 7, 2 << 20, false);
    std::vector<std::future<std::string>> updates;
    for (int i = 0; i < 2; ++i)
        updates.push_back(std::async(std::launch::async, [&] {
            return outcome([&] { installer.update(newer.updateFrom("1.0"), notRunning, {}, {}); });
        }));
    std::multiset<std::string> outcomes;
    for (auto& result : updates)
        outcomes.insert(result.get());
    EXPECT_EQ(outcomes, (std::multiset<std::string>{
                            "ok", StoreInstallError::changedWhileWaiting(gameID).what()}));
    EXPECT_EQ(installedVersion(), "2.0");
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});
}

TEST_F(StoreInstallerTest, AFlowWaitingForItsAppCanBeCancelledWhileOtherAppsGoOn) {
    publish(gameRepo, gameID, "1.0");
    publish("github.com/someone/other", "com.example.other", "1.0");
    const std::string offerPath = std::string("/api/v1/morvexes/") + gameRepo + "/install";

    // The first flow stops in its installing callback, the download done.
    std::promise<void> entered, resume;
    std::shared_future<void> resumed = resume.get_future().share();
    auto first = std::async(std::launch::async, [&] {
        return outcome([&] {
            install(gameRepo, {}, {}, [&] {
                entered.set_value();
                resumed.wait();
            });
        });
    });
    entered.get_future().wait();

    // Another app installs meanwhile: neither its flow nor the commit lock waits.
    EXPECT_EQ(install("github.com/someone/other").manifest.id, "com.example.other");

    // A second flow of the same app waits for the first; cancelled while it
    // waits, it ends without downloading anything.
    std::stop_source cancel;
    bool secondInstalling = false;
    auto second = std::async(std::launch::async, [&] {
        return outcome(
            [&] { install(gameRepo, cancel.get_token(), {}, [&] { secondInstalling = true; }); });
    });
    // Waits until the second flow has fetched its offer, the second request on that path, then
    // gives it 100 ms to start waiting for the first flow before cancelling.
    while (store.requests(offerPath).size() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.request_stop();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(second.get(), "cancelled");
    // The cancelled flow never reached its installing callback.
    EXPECT_FALSE(secondInstalling);

    resume.set_value();
    EXPECT_EQ(first.get(), "ok");
    EXPECT_EQ(installedVersion(), "1.0");
    // The cancelled second flow of the game never downloaded, so only one package request per app
    // remains.
    EXPECT_EQ(packageRequests(), 2u); // one per app
    EXPECT_EQ(leftInDownloads(), std::vector<std::string>{});
}

} // namespace
} // namespace morvex
