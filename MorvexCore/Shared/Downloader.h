#pragma once

#include "MorvexCore/System/Http.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace morvex {

// Fetches one file into a destination path, resuming what an earlier call
// left in "<destination>.part", retrying transport failures, and moving the
// file into place only after its size and SHA-256 passed the checks asked for.
//
// Throws DownloadError, morvex::Cancelled, or the file system's
// std::system_error / std::filesystem::filesystem_error.
class Downloader {
public:
    // received: bytes in the partial file, including those kept from earlier
    // tries; total: the expected size when one was given.
    using Progress =
        std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

    struct Timing {
        // A try fails when nothing moves for this long.
        std::chrono::seconds inactivityTimeout{60};
        // The wait after a transport failure before the next try.
        std::chrono::milliseconds retryPause{1000};
    };

    static constexpr std::size_t chunkBytes = 1 << 20;
    static constexpr int maximumTries = 5;

    explicit Downloader(HttpSession& session = HttpSession::shared()) : session_(&session) {}
    Downloader(HttpSession& session, Timing timing) : session_(&session), timing_(timing) {}

    // `sha256` is compared as text, exactly, with the lowercase digest.
    // `limit` bounds the body only when no expected size is given.
    void download(const std::string& url, const std::filesystem::path& destination,
                  std::optional<std::uint64_t> expectedSize,
                  const std::optional<std::string>& sha256, std::uint64_t limit,
                  const Progress& progress, std::stop_token stop = {}) const;

    static std::filesystem::path partialPath(const std::filesystem::path& destination);

private:
    // One request streamed into the partial file. True when the body is
    // complete; false when it ended short or the server refused the range.
    bool attempt(const std::string& url, const std::filesystem::path& partial, std::uint64_t offset,
                 std::optional<std::uint64_t> expectedSize, std::uint64_t limit,
                 const Progress& progress, std::stop_token stop) const;

    HttpSession* session_;
    Timing timing_{};
};

} // namespace morvex
