#pragma once

#include "MorvexCore/Shared/SSHSignatureVerifier.h"
#include "MorvexCore/System/Http.h"

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

namespace morvex {

// One signed Morvex OS release for the R36S: where its card image lies and
// what the image must be once downloaded.
struct OSImageRelease {
    std::string tag;         // "v" + major.minor.patch, canonical
    std::string image;       // URL of the card image (normally gzip)
    std::string sha256;      // 64 lowercase hexadecimal digits of the file at `image`
    std::uint64_t bytes = 0; // size of the file at `image`; never 0

    friend bool operator==(const OSImageRelease&, const OSImageRelease&) = default;
};

// Finds the newest OS release: a pointer document names a manifest and its
// detached SSH signature on the feed's own site; the manifest is trusted only
// once the signature verifies. Holds nothing between calls and can be used
// from any thread.
class OSReleaseFeed {
public:
    // A server can send anything; these documents are a few hundred bytes.
    static constexpr std::size_t maximumPointerBytes = 64 << 10;
    static constexpr std::size_t maximumSignatureBytes = 64 << 10;
    static constexpr std::size_t maximumManifestBytes = 1 << 20;

    // The built-in pointer address; nothing replaces it.
    static const std::string& defaultLatestURL();

    // Throws SignatureError(badKey) when the key line cannot be read.
    OSReleaseFeed(std::string latestURL, std::string_view trustedKeyLine,
                  HttpSession& session = HttpSession::shared());

    // Three requests, one after the other. Refusals are FlashError.release;
    // transport failures are thrown as TransportError and a stop as Cancelled.
    OSImageRelease latest(std::stop_token stop = {}) const;

    // Verifies the manifest bytes against the signature, then reads them.
    // `manifestFolder` is the URL of the folder holding the manifest.
    OSImageRelease readOSManifest(std::string_view manifest, std::string_view signature,
                                  std::string_view manifestFolder) const;

    const std::string& latestURL() const noexcept { return latestURL_; }
    const SSHSignatureVerifier& verifier() const noexcept { return verifier_; }

private:
    std::string latestURL_;
    SSHSignatureVerifier verifier_;
    HttpSession* session_;
};

} // namespace morvex
