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

// Percent-encodes every byte except the unreserved characters
// (A-Z a-z 0-9 - . _ ~), for one query name or value or one path segment.
std::string percentEncode(std::string_view text);

} // namespace morvex
