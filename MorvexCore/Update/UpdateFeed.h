#pragma once

#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/ReleaseVersion.h"
#include "MorvexCore/Shared/SSHSignatureVerifier.h"
#include "MorvexCore/System/Http.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace morvex {

// One file of a launcher release, named relative to the release's folder.
struct ReleaseFile {
    std::string path;
    std::string sha256;
    std::uint64_t bytes = 0;

    friend bool operator==(const ReleaseFile&, const ReleaseFile&) = default;
};

// The signed release manifest of a launcher version.
struct LauncherRelease {
    std::int64_t schema = 1;
    std::string version;
    std::string tag;
    std::optional<std::string> commit;
    // The lowest C library version the build runs on, dotted ("2.36"). The
    // key keeps its published name.
    std::string minimumMacOS;
    std::optional<std::string> publishedAt;
    std::map<std::string, std::string> notes;
    ReleaseFile archive;
    ReleaseFile dmg;

    // The notes for a language code ("en", "ja", "zh-CN", "zh-TW"), else the
    // English notes, else an empty text.
    std::string localizedNotes(std::string_view languageCode) const;

    friend bool operator==(const LauncherRelease&, const LauncherRelease&) = default;
};

// The feed document: a manifest carried as text with a signature over its bytes.
struct UpdateEnvelope {
    std::int64_t schema = 1;
    std::string manifest;
    std::string signature;

    friend bool operator==(const UpdateEnvelope&, const UpdateEnvelope&) = default;
};

nlohmann::json toJSON(const ReleaseFile& file);
nlohmann::json toJSON(const LauncherRelease& release);
nlohmann::json toJSON(const UpdateEnvelope& envelope);

// How a release compares with the running launcher.
struct UpdateCheck {
    enum class Kind { upToDate, available };
    Kind kind = Kind::upToDate;
    LauncherRelease release;

    static UpdateCheck upToDate(LauncherRelease release) {
        return {Kind::upToDate, std::move(release)};
    }
    static UpdateCheck available(LauncherRelease release) {
        return {Kind::available, std::move(release)};
    }

    friend bool operator==(const UpdateCheck&, const UpdateCheck&) = default;
};

// Where the launcher's releases are published and who vouches for them.
class UpdateFeed {
public:
    static constexpr std::size_t maximumDocumentBytes = 65536;
    static constexpr std::string_view signatureNamespace = "morvex-macos-update";
    static constexpr std::string_view builtInURL = "https://morvex.io/assets/macos/latest.json";
    static constexpr std::string_view builtInReleases = "https://morvex.io/assets/macos/releases/";

    // Throws SignatureError(badKey) when the key line cannot be read.
    UpdateFeed(std::string url, std::string releases, std::string_view trustedKeyLine,
               HttpSession& session = HttpSession::shared());

    // The published feed, or the one MORVEX_UPDATE_FEED names when it is an
    // absolute https URL (http only on this computer): its releases then live
    // in a "releases/" folder beside the document. Any other value is ignored.
    static UpdateFeed liveFeed(const DataRoot::Environment& environment);

    // Fetches and opens the feed document. Throws UpdateError, or Cancelled.
    LauncherRelease fetchLatest(std::stop_token stop = {}) const;
    // Turns a feed document into a checked release. Throws UpdateError.
    LauncherRelease openEnvelope(std::string_view document) const;

    // releases + tag + "/" + file path.
    std::string releaseFileURL(const LauncherRelease& release, const ReleaseFile& file) const;

    const std::string& url() const noexcept { return url_; }
    const std::string& releases() const noexcept { return releases_; }
    const SSHSignatureVerifier& verifier() const noexcept { return verifier_; }
    HttpSession& session() const noexcept { return *session_; }

private:
    std::string url_;
    std::string releases_;
    SSHSignatureVerifier verifier_;
    HttpSession* session_;
};

// Compares a release with the running launcher's version text and the
// running system's version (see runningSystemVersion). Throws UpdateError:
// feed for an unreadable release version, incompatible for a newer release
// the system is too old for.
UpdateCheck checkRelease(const LauncherRelease& release, std::string_view runningVersion,
                         const ReleaseVersion& systemVersion);

// The version of the GNU C Library this process runs on, which decides
// whether a build of the launcher can run; missing parts are 0.
ReleaseVersion runningSystemVersion();

} // namespace morvex
