#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace morvex {

// One file holding exactly the bytes to put on a card, with their count and
// digest as they were read. The file must stay unchanged until it is written;
// the writer checks both again rather than trusting it.
struct PreparedImage {
    std::filesystem::path url;
    std::uint64_t size = 0;
    std::string sha256; // lowercase hexadecimal, 64 characters
    bool isMorvexR36S = false;
    std::optional<std::string> releaseTag; // absent for a local file

    friend bool operator==(const PreparedImage&, const PreparedImage&) = default;
};

} // namespace morvex
