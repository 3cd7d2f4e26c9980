/*
 * Reads URLs with libcurl's URL API. Every public function first goes through readURL, which
 * accepts any absolute URL scheme, and each uses that one reading. parseURL splits the reading
 * into scheme, host and path. normalizedURL writes it back as libcurl sees it. urlBesideDocument
 * replaces the last path segment and clears the query and fragment. percentEncode works on bytes
 * alone, without libcurl.
 */
#include "MorvexCore/System/Url.h"

#include <curl/curl.h>
#include <memory>

namespace morvex {

namespace {

struct URLHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// A part the URL lacks, such as a host, or any libcurl failure, gives an empty text. The text
// libcurl returns is copied and then freed with curl_free.
std::string part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text)
        return {};
    std::string result(text);
    curl_free(text);
    return result;
}

using URLHandle = std::unique_ptr<CURLU, URLHandleDeleter>;

// libcurl's reading of an absolute URL of any scheme, or null.
URLHandle readURL(std::string_view text) {
    // libcurl stops at a NUL byte; such text is no URL.
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return nullptr;
    // A null handle from curl_url means allocation failed, which is reported as std::bad_alloc
    // rather than as an unreadable URL.
    URLHandle url(curl_url());
    if (!url)
        throw std::bad_alloc();
    // curl_url_set needs a NUL-terminated string, and a string_view does not promise one.
    const std::string owned(text);
    // CURLU_NON_SUPPORT_SCHEME lets schemes libcurl cannot fetch still parse.
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return nullptr;
    return url;
}

} // namespace

std::optional<ParsedURL> parseURL(std::string_view text) {
    URLHandle url = readURL(text);
    if (!url)
        return std::nullopt;
    return ParsedURL{part(url.get(), CURLUPART_SCHEME), part(url.get(), CURLUPART_HOST),
                     part(url.get(), CURLUPART_PATH)};
}

std::optional<std::string> normalizedURL(std::string_view text) {
    URLHandle url = readURL(text);
    if (!url)
        return std::nullopt;
    return part(url.get(), CURLUPART_URL);
}

std::optional<std::string> urlBesideDocument(std::string_view text, std::string_view name) {
    URLHandle url = readURL(text);
    if (!url)
        return std::nullopt;
    std::string path = part(url.get(), CURLUPART_PATH);
    // For path "/a/b/latest.json", nothing is trimmed here and the cut below leaves "/a/b", so the
    // result is "/a/b/releases/" when name is "releases/". A trailing slash changes this: "/a/b/"
    // trims to "/a/b" and then cuts to "/a".
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    // A path with no slash at all becomes empty, and the result is "/" followed by name.
    path.resize(slash == std::string::npos ? 0 : slash);
    path += '/';
    path += name;
    // Passing nullptr clears the query and the fragment.
    if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
        return std::nullopt;
    std::string result = part(url.get(), CURLUPART_URL);
    if (result.empty())
        return std::nullopt;
    return result;
}

std::string percentEncode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            encoded += c;
        } else {
            encoded += '%';
            // The high nibble and then the low nibble of the byte index the hex digits, so a space
            // (0x20) becomes "%20" and "/" becomes "%2F".
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0F];
        }
    }
    return encoded;
}

} // namespace morvex
