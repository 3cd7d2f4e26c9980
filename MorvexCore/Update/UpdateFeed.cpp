/*
 * Fetches, checks and interprets the signed release feed of the launcher's self-update.
 * fetchLatest downloads the document through the shared HTTP session, and openEnvelope verifies
 * the signature over the manifest text before decoding it into a LauncherRelease and checking its
 * version, tag and files. releaseFileURL turns the files of a checked release into download
 * addresses under the releases folder. checkRelease weighs a release against the running version
 * and the system's C library version.
 */
#include "MorvexCore/Update/UpdateFeed.h"

#include "MorvexCore/Library/Manifest.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/JSONFields.h"
#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexCore/System/TransportError.h"
#include "MorvexCore/System/Url.h"
#include "MorvexCore/Update/UpdateError.h"

#include <array>
#include <charconv>
#include <gnu/libc-version.h>

namespace morvex {

using nlohmann::json;
namespace fields = json_fields;

namespace {

// The key must be present, so requiredMember is asked first; the result of optionalTexts is then
// used as present.
std::map<std::string, std::string> requiredTexts(const json& object, const char* key) {
    fields::requiredMember(object, key);
    return *fields::optionalTexts(object, key);
}

ReleaseFile decodeReleaseFile(const json& object) {
    return {fields::requiredString(object, "path"), fields::requiredString(object, "sha256"),
            fields::requiredUnsigned(object, "bytes")};
}

std::optional<UpdateEnvelope> decodeEnvelope(std::string_view text) {
    return fields::decodeObjectText<UpdateEnvelope>(text, [](const json& object) {
        return UpdateEnvelope{fields::requiredInteger(object, "schema"),
                              fields::requiredString(object, "manifest"),
                              fields::requiredString(object, "signature")};
    });
}

std::optional<LauncherRelease> decodeRelease(std::string_view text) {
    return fields::decodeObjectText<LauncherRelease>(text, [](const json& object) {
        LauncherRelease release;
        release.schema = fields::requiredInteger(object, "schema");
        release.version = fields::requiredString(object, "version");
        release.tag = fields::requiredString(object, "tag");
        release.commit = fields::optionalString(object, "commit");
        release.minimumMacOS = fields::requiredString(object, "minimum_macos");
        release.publishedAt = fields::optionalString(object, "published_at");
        release.notes = requiredTexts(object, "notes");
        release.archive = decodeReleaseFile(fields::requiredObject(object, "archive"));
        release.dmg = decodeReleaseFile(fields::requiredObject(object, "dmg"));
        return release;
    });
}

bool validFile(const ReleaseFile& file) {
    // A file is accepted only when checkRelativePath reports nothing for its path, its digest is
    // SHA-256 hex and its size is not zero.
    return !checkRelativePath(file.path) && isSHA256Hex(file.sha256) && file.bytes != 0;
}

// A signed decimal number with an optional sign; nothing when the text holds
// anything else or the number does not fit.
std::optional<std::int64_t> signedNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Only one sign is allowed: "--3" is refused here.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    // std::from_chars takes a leading "-" but not "+", so the sign is stripped and then "-" is put
    // back. "+7" gives 7, "-3" gives -3, and "2a" is refused because from_chars stops before the
    // end.
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// "2.36" -> 2.36.0; pieces that are not numbers are skipped, missing ones are 0.
ReleaseVersion dottedVersion(std::string_view text) {
    std::array<std::int64_t, 3> parts{};
    std::size_t count = 0;
    while (count < parts.size() && !text.empty()) {
        std::size_t dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        if (std::optional<std::int64_t> number = signedNumber(piece))
            parts[count++] = *number;
    }
    return {parts[0], parts[1], parts[2]};
}

// Releases come from the published https feed, or, for a feed served on this
// computer, over plain http.
bool acceptableFeed(const ParsedURL& url) {
    // https needs a host; plain http is accepted only for the loopback names.
    if (url.scheme == "https")
        return !url.host.empty();
    return url.scheme == "http" &&
           (url.host == "localhost" || url.host == "127.0.0.1" || url.host == "[::1]");
}

std::string encodedPath(std::string_view path) {
    std::string encoded;
    for (;;) {
        std::size_t slash = path.find('/');
        // Each segment is encoded on its own and the slashes between segments are kept, so
        // "linux/app 1.tar" becomes "linux/app%201.tar" and an empty path gives an empty text.
        encoded += percentEncode(path.substr(0, slash));
        if (slash == std::string_view::npos)
            return encoded;
        encoded += '/';
        path.remove_prefix(slash + 1);
    }
}

} // namespace

std::string LauncherRelease::localizedNotes(std::string_view languageCode) const {
    if (std::optional<std::string> text = localizedText(notes, languageCode))
        return *text;
    // When localizedText finds nothing, the "en" notes are used, and an empty text when there are
    // none.
    auto english = notes.find("en");
    return english == notes.end() ? std::string() : english->second;
}

json toJSON(const ReleaseFile& file) {
    return {{"path", file.path}, {"sha256", file.sha256}, {"bytes", file.bytes}};
}

json toJSON(const LauncherRelease& release) {
    // The keys match the ones decodeRelease reads. The optional fields are written only when they
    // are set, so decoding the output gives the same release.
    json object = {{"schema", release.schema},  {"version", release.version},
                   {"tag", release.tag},        {"minimum_macos", release.minimumMacOS},
                   {"notes", release.notes},    {"archive", toJSON(release.archive)},
                   {"dmg", toJSON(release.dmg)}};
    if (release.commit)
        object["commit"] = *release.commit;
    if (release.publishedAt)
        object["published_at"] = *release.publishedAt;
    return object;
}

json toJSON(const UpdateEnvelope& envelope) {
    return {{"schema", envelope.schema},
            {"manifest", envelope.manifest},
            {"signature", envelope.signature}};
}

// The verifier is built from the key line under signatureNamespace. The session is kept as a
// pointer and is not owned, so it must outlive the feed.
UpdateFeed::UpdateFeed(std::string url, std::string releases, std::string_view trustedKeyLine,
                       HttpSession& session)
    : url_(std::move(url)), releases_(std::move(releases)),
      verifier_(trustedKeyLine, signatureNamespace), session_(&session) {}

UpdateFeed UpdateFeed::liveFeed(const DataRoot::Environment& environment) {
    // The document is fetched from, and the releases folder worked out of,
    // the one reading libcurl makes of the text, so the two never part.
    auto override = environment.find("MORVEX_UPDATE_FEED");
    // The override is used only when all three readings succeed and the scheme and host pass
    // acceptableFeed. Otherwise the built-in addresses apply. A document at path "/a/latest.json"
    // puts the releases at "/a/releases/".
    if (override != environment.end()) {
        std::optional<ParsedURL> parsed = parseURL(override->second);
        std::optional<std::string> url = normalizedURL(override->second);
        std::optional<std::string> releases = urlBesideDocument(override->second, "releases/");
        if (parsed && acceptableFeed(*parsed) && url && releases)
            return UpdateFeed(*url, *releases, TrustedKeys::firstKeyLine);
    }
    return UpdateFeed(std::string(builtInURL), std::string(builtInReleases),
                      TrustedKeys::firstKeyLine);
}

LauncherRelease UpdateFeed::fetchLatest(std::stop_token stop) const {
    HttpRequest request;
    request.url = url_;
    // no-cache asks caches along the way for a fresh copy, so a new release shows up promptly.
    request.headers = {{"Cache-Control", "no-cache"}};
    request.inactivityTimeout = std::chrono::seconds(20);
    HttpResponse response;
    try {
        response = session_->fetch(request, maximumDocumentBytes, stop);
    } catch (const TransportError& error) {
        throw UpdateError::feed(error.what());
    }
    // The status is checked before the size, so a 404 with a large body still means no release is
    // published.
    if (response.status == 404)
        throw UpdateError::noRelease();
    if (response.status != 200)
        throw UpdateError::feed("HTTP " + std::to_string(response.status));
    if (response.bodyTooLarge)
        throw UpdateError::feed("the manifest is too large");
    return openEnvelope(response.body);
}

LauncherRelease UpdateFeed::openEnvelope(std::string_view document) const {
    std::optional<UpdateEnvelope> envelope = decodeEnvelope(document);
    if (!envelope)
        throw UpdateError::feed("the manifest cannot be read");
    // The envelope's schema is checked before the signature is.
    if (envelope->schema != 1)
        throw UpdateError::feed("unsupported manifest schema " + std::to_string(envelope->schema));
    try {
        // The signature is verified over the exact manifest text before that text is parsed, so
        // the decoded release comes only from signed bytes.
        verifier_.verify(envelope->manifest, envelope->signature);
    } catch (const SignatureError& error) {
        throw UpdateError::verification(error.what());
    }
    std::optional<LauncherRelease> release = decodeRelease(envelope->manifest);
    if (!release)
        throw UpdateError::feed("the manifest cannot be read");
    std::optional<ReleaseVersion> version = ReleaseVersion::parse(release->version);
    // The tag must be the one the parsed version produces, so the tag used in download addresses
    // cannot disagree with the version.
    if (release->schema != 1 || !version || release->tag != version->tag())
        throw UpdateError::feed("the manifest names an invalid version");
    if (!validFile(release->archive) || !validFile(release->dmg))
        throw UpdateError::feed("the manifest names an invalid file");
    return *release;
}

std::string UpdateFeed::releaseFileURL(const LauncherRelease& release,
                                       const ReleaseFile& file) const {
    std::string address = releases_;
    // A missing slash is added, so releases given with or without a trailing slash build the same
    // address.
    if (address.empty() || address.back() != '/')
        address += '/';
    // The tag is encoded as a single segment, so a "/" in it becomes %2F, while the file path
    // keeps its slashes. Tag "T" with path "linux/a.tgz" gives releases + "T/linux/a.tgz".
    return address + percentEncode(release.tag) + "/" + encodedPath(file.path);
}

UpdateCheck checkRelease(const LauncherRelease& release, std::string_view runningVersion,
                         const ReleaseVersion& systemVersion) {
    std::optional<ReleaseVersion> offered = ReleaseVersion::parse(release.version);
    if (!offered)
        throw UpdateError::feed("invalid version");
    std::optional<ReleaseVersion> running = ReleaseVersion::parse(runningVersion);
    // A running version that cannot be read, or one at or above the offered version, counts as up
    // to date, and no system check is made.
    if (!running || *offered <= *running)
        return UpdateCheck::upToDate(release);
    // The system is checked only for a newer release. A system at 2.35 against "2.36" compares
    // 2.35.0 with 2.36.0 and throws incompatible.
    if (systemVersion < dottedVersion(release.minimumMacOS))
        throw UpdateError::incompatible(release.minimumMacOS);
    return UpdateCheck::available(release);
}

ReleaseVersion runningSystemVersion() {
    // gnu_get_libc_version gives dotted text such as "2.36", which dottedVersion reads as 2.36.0.
    return dottedVersion(gnu_get_libc_version());
}

} // namespace morvex
