/*
 * Finds the latest OS release and turns its signed manifest into an OSImageRelease. latest()
 * fetches a small JSON pointer from latestURL_ and accepts it only if its manifest URL has the
 * feed's scheme and host and its signature URL is that URL with ".sig" added. It then downloads
 * both files and hands them to readOSManifest. readOSManifest checks the signature before it
 * parses anything, then requires schema 1, a canonical tag equal to the manifest's folder name,
 * and an R36S image with a safe relative path, a SHA-256 and a nonzero size. The URL helpers slice
 * raw URL text and keep any query or fragment outside the path.
 */
#include "MorvexCore/Flash/OSReleaseFeed.h"

#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/JSONFields.h"
#include "MorvexCore/Shared/ReleaseVersion.h"
#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexCore/System/Text.h"
#include "MorvexCore/System/Url.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace morvex {

namespace {

using nlohmann::json;
namespace fields = json_fields;

constexpr std::string_view osReleaseHost = "morvex.io";
// Both timeouts are inactivity timeouts set on the request; the pointer is small, so it gets the
// shorter one.
constexpr std::chrono::seconds pointerTimeout{30};
constexpr std::chrono::seconds documentTimeout{60};

// The release pointer: its "tag" must be a string, but only the two URLs are kept.
struct Latest {
    std::string manifestURL;
    std::string signatureURL;
};

// The checksum and size are optional while decoding, so that a release lacking them gets its own
// message in readOSManifest rather than a parse failure.
struct Image {
    std::string path;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> bytes;
};

// The decoded manifest: only the R36S image is kept, though every board must decode.
struct Manifest {
    std::int64_t schemaVersion = 0;
    std::string tag;
    std::optional<Image> r36s;
};

// A string that parseURL cannot parse is reported through typeMismatch, the same way as a value of
// the wrong type.
std::string requiredURL(const json& object, const char* key) {
    std::string text = fields::requiredString(object, key);
    if (!parseURL(text))
        fields::typeMismatch(key, "a URL");
    return text;
}

std::optional<Latest> decodeLatest(std::string_view body) {
    return fields::decodeObjectText<Latest>(body, [](const json& object) {
        fields::requiredString(object, "tag");
        return Latest{requiredURL(object, "manifest_url"), requiredURL(object, "signature_url")};
    });
}

// Every board in every family goes through this check, so one malformed board anywhere makes the
// whole manifest unreadable, even though only r36s is kept.
Image decodeBoard(const json& board) {
    if (!board.is_object())
        fields::fail("a board is not an object");
    const json& image = fields::requiredObject(board, "image");
    return {fields::requiredString(image, "path"), fields::optionalString(image, "sha256"),
            fields::optionalUnsigned(image, "bytes")};
}

std::optional<Manifest> decodeManifest(std::string_view bytes) {
    return fields::decodeObjectText<Manifest>(bytes, [](const json& object) {
        Manifest manifest;
        manifest.schemaVersion = fields::requiredInteger(object, "schema_version");
        manifest.tag = fields::requiredString(object, "tag");
        for (const auto& [family, boards] : fields::requiredObject(object, "boards").items()) {
            if (!boards.is_object())
                fields::fail("a board family is not an object");
            for (const auto& [name, board] : boards.items()) {
                Image image = decodeBoard(board);
                // Only the board "r36s" under the family "gameconsole" is kept; every other board
                // is only checked.
                if (family == "gameconsole" && name == "r36s")
                    manifest.r36s = std::move(image);
            }
        }
        return manifest;
    });
}

// Where the path of a URL text begins and ends: the query and fragment stay outside.
struct PathBounds {
    std::size_t begin; // the first "/" after the authority, or `end` when there is no path
    std::size_t end;
};

PathBounds pathBounds(std::string_view url) {
    const std::size_t end = std::min(url.find_first_of("?#"), url.size());
    const std::size_t scheme = url.find("://");
    const std::size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t slash = url.find('/', authority);
    return {slash == std::string_view::npos || slash > end ? end : slash, end};
}

// The end of the path's last component: a trailing "/" belongs to no component.
std::size_t lastComponentEnd(std::string_view url, PathBounds bounds) {
    std::size_t end = bounds.end;
    // Trailing slashes are trimmed, but never the path's first "/", so the root path "/" keeps its
    // end at begin + 1.
    while (end > bounds.begin + 1 && url[end - 1] == '/')
        --end;
    return end;
}

// The URL with its last path component (and any query) removed, ending in "/".
std::string folderOf(std::string_view url) {
    const PathBounds bounds = pathBounds(url);
    if (bounds.begin == bounds.end)
        return std::string(url.substr(0, bounds.end)) + "/";
    const std::size_t end = lastComponentEnd(url, bounds);
    const std::size_t slash = url.rfind('/', end - 1);
    return std::string(url.substr(0, std::max(slash, bounds.begin) + 1));
}

// The URL with ".sig" added to its last path component.
std::string withSignatureExtension(std::string_view url) {
    const std::size_t end = lastComponentEnd(url, pathBounds(url));
    // The suffix goes in before any query, and before a trailing "/": "…/m.json?x" becomes
    // "…/m.json.sig?x".
    return std::string(url.substr(0, end)) + ".sig" + std::string(url.substr(end));
}

// The name of the folder a folder URL points at; "/" for the root.
std::string folderName(std::string_view folder) {
    const PathBounds bounds = pathBounds(folder);
    const std::size_t end = lastComponentEnd(folder, bounds);
    if (bounds.begin == bounds.end || end == bounds.begin + 1)
        return "/";
    const std::size_t slash = folder.rfind('/', end - 1);
    return std::string(folder.substr(slash + 1, end - slash - 1));
}

// Letters, digits and "/", ".", "_", "-" only, so the image path cannot carry a query, fragment,
// percent escape, backslash or space into the joined URL.
bool safeImageCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-';
}

HttpResponse get(HttpSession& session, const std::string& url, std::chrono::seconds timeout,
                 std::size_t maximumBytes, std::stop_token stop) {
    HttpRequest request;
    request.url = url;
    request.inactivityTimeout = timeout;
    return session.fetch(request, maximumBytes, stop);
}

// A response that was cut off at the byte limit is refused even when its status is 200.
bool usable(const HttpResponse& response) {
    return response.status == 200 && !response.bodyTooLarge;
}

} // namespace

const std::string& OSReleaseFeed::defaultLatestURL() {
    // Built once on first use and shared for the rest of the process.
    static const std::string url =
        "https://" + std::string(osReleaseHost) + "/api/v1/os/releases/latest";
    return url;
}

OSReleaseFeed::OSReleaseFeed(std::string latestURL, std::string_view trustedKeyLine,
                             HttpSession& session)
    : latestURL_(std::move(latestURL)), verifier_(trustedKeyLine, TrustedKeys::osReleaseNamespace),
      session_(&session) {}

OSImageRelease OSReleaseFeed::latest(std::stop_token stop) const {
    const HttpResponse pointer =
        get(*session_, latestURL_, pointerTimeout, maximumPointerBytes, stop);
    // A failed request, a non-200 status, an oversized body and an undecodable pointer all end in
    // the same "cannot be found" error.
    const std::optional<Latest> latest =
        usable(pointer) ? decodeLatest(pointer.body) : std::nullopt;
    if (!latest)
        throw FlashError::release("the latest release cannot be found");

    // Only the feed's own site may name the manifest, and the signature must
    // sit right beside it, so that a pointer cannot send us to other files.
    const std::optional<ParsedURL> feed = parseURL(latestURL_);
    const std::optional<ParsedURL> manifestURL = parseURL(latest->manifestURL);
    // When the feed URL itself cannot be parsed, feedHost is empty, the check below fails, and the
    // message names the Morvex site instead of a host.
    const std::string feedHost = feed ? feed->host : std::string();
    if (!feed || !manifestURL || manifestURL->scheme != feed->scheme ||
        manifestURL->host != feedHost ||
        latest->signatureURL != withSignatureExtension(latest->manifestURL))
        throw FlashError::release("the release is not on " +
                                  (feedHost.empty() ? std::string("the Morvex site") : feedHost));

    const HttpResponse manifest =
        get(*session_, latest->manifestURL, documentTimeout, maximumManifestBytes, stop);
    if (!usable(manifest))
        throw FlashError::release("the release manifest cannot be downloaded");
    const HttpResponse signature =
        get(*session_, latest->signatureURL, documentTimeout, maximumSignatureBytes, stop);
    if (!usable(signature))
        throw FlashError::release("the release manifest's signature cannot be downloaded");

    // The manifest goes on as raw bytes so the signature covers exactly what was received; only
    // the signature is decoded as text. The folder URL passed on is where the image path will be
    // resolved.
    return readOSManifest(manifest.body, text::decodeUtf8Lossy(signature.body),
                          folderOf(latest->manifestURL));
}

OSImageRelease OSReleaseFeed::readOSManifest(std::string_view manifestBytes,
                                             std::string_view signature,
                                             std::string_view manifestFolder) const {
    // Nothing of the manifest is parsed before its signature holds.
    try {
        // This runs first, so no byte of an unsigned manifest reaches the JSON decoder.
        verifier_.verify(manifestBytes, signature);
    } catch (const SignatureError& error) {
        throw FlashError::release("the release manifest is not signed by Morvex (" +
                                  std::string(error.what()) + ")");
    }

    const std::optional<Manifest> manifest = decodeManifest(manifestBytes);
    const std::optional<ReleaseVersion> version =
        manifest ? ReleaseVersion::parse(manifest->tag) : std::nullopt;
    // The tag must parse as a ReleaseVersion whose tag() gives back the same text, so a tag whose
    // canonical form differs from its spelling is refused.
    if (!manifest || manifest->schemaVersion != 1 || !version || version->tag() != manifest->tag)
        throw FlashError::release("the release manifest cannot be read");

    const std::string folder = folderName(manifestFolder);
    // The manifest must name the folder it was fetched from: one at "…/v1/" must carry tag "v1".
    if (folder != manifest->tag)
        throw FlashError::release("the manifest is for " + manifest->tag + ", not " + folder);

    if (!manifest->r36s)
        throw FlashError::release("the release has no R36S image");
    const Image& image = *manifest->r36s;

    // A path refused by checkRelativePath, or one holding any character outside the safe set, is
    // rejected before it is joined to the folder URL.
    if (checkRelativePath(image.path) ||
        !std::all_of(image.path.begin(), image.path.end(), safeImageCharacter))
        throw FlashError::release("the release manifest names an invalid file");

    // The checksum must be well-formed SHA-256 hex and the size must be nonzero, because the
    // download is checked against both.
    if (!image.sha256 || !isSHA256Hex(*image.sha256) || !image.bytes || *image.bytes == 0)
        throw FlashError::release(manifest->tag +
                                  " does not sign its image's checksum; a newer Morvex OS "
                                  "release is needed, or choose a local image");

    std::string imageURL(manifestFolder);
    if (imageURL.empty() || imageURL.back() != '/')
        imageURL += '/';
    return {manifest->tag, imageURL + image.path, *image.sha256, *image.bytes};
}

} // namespace morvex
