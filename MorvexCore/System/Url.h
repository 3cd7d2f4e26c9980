#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvex {

// The parts of an absolute URL that callers decide on.
struct ParsedURL {
    std::string scheme;
    std::string host; // empty when the URL has none
    std::string path;

    friend bool operator==(const ParsedURL&, const ParsedURL&) = default;
};

// Parses an absolute URL of any scheme; nothing for text that is not one.
std::optional<ParsedURL> parseURL(std::string_view text);

// The URL as libcurl writes back its reading of it, the reading a fetch of
// the text gets: the scheme in lower case, two slashes after it, "." and ".."
// segments resolved. Nothing for text parseURL refuses.
std::optional<std::string> normalizedURL(std::string_view text);

// The address of `name` in the folder of the document the URL names: the
// URL's path without its last segment (and the slashes after it), then
// `name`; no query or fragment. Nothing for text parseURL refuses.
std::optional<std::string> urlBesideDocument(std::string_view url, std::string_view name);

// Percent-encodes every byte except the unreserved characters
// (A-Z a-z 0-9 - . _ ~), for one query name or value or one path segment.
std::string percentEncode(std::string_view text);

} // namespace morvex
