#pragma once

#include "MorvexCore/Flash/OSReleaseFeed.h"
#include "MorvexCore/Flash/PreparedImage.h"
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/System/Http.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <variant>

namespace morvex {

// Where the image to write comes from: a signed release, or a file the user picked.
struct ImageSource {
    std::variant<OSImageRelease, std::filesystem::path> value;

    static ImageSource release(OSImageRelease release) { return {std::move(release)}; }
    static ImageSource file(std::filesystem::path file) { return {std::move(file)}; }

    friend bool operator==(const ImageSource&, const ImageSource&) = default;
};

enum class PreparePhase { downloading, verifying, unpacking };

// Turns an image source into one file holding exactly the bytes for the card.
//
// The cache holds one folder per release (named by its tag: the downloaded
// image, and "card.img" when it was gzip) and "local/" (the "card.img" of a
// local gzip image). A raw image is used where it lies and never copied.
// Preparing a release removes every other entry of the cache, so one
// preparation at a time holds the cache (a lock file beside it); another,
// in this process or another launcher, waits until it has ended. A failed or
// stopped preparation leaves no card.img behind, unless it was the image read.
class ImagePreparer {
public:
    // Called from the preparing thread. `total` is absent or 0 when unknown;
    // while unpacking, `done` counts compressed bytes read.
    using Progress = std::function<void(PreparePhase phase, std::uint64_t done,
                                        std::optional<std::uint64_t> total)>;

    static constexpr std::size_t chunkBytes = 4 << 20;

    explicit ImagePreparer(std::filesystem::path cache,
                           HttpSession& session = HttpSession::shared())
        : cache_(std::move(cache)), session_(&session) {}

    // The caches folder + the bundle identifier + "os-images".
    static std::filesystem::path
    defaultCache(const DataRoot::Environment& environment = DataRoot::processEnvironment());

    // Throws FlashError.image, the unpacker's FlashError and PackageError,
    // DownloadError, the file system's errors unchanged, and Cancelled (also
    // while it waits for another preparation's cache).
    PreparedImage prepare(const ImageSource& source, const Progress& progress,
                          std::stop_token stop = {}) const;

    // The file step of both sources: hashes a raw image where it lies, or
    // unpacks a gzip image into `folder`/card.img while hashing it. Only a
    // complete unpack ever appears as card.img, and the image may itself be
    // that card.img: it is read whole before anything replaces it.
    static PreparedImage prepareFile(const std::filesystem::path& folder,
                                     const std::filesystem::path& file, const Progress& progress,
                                     std::stop_token stop = {});

    const std::filesystem::path& cache() const noexcept { return cache_; }

private:
    PreparedImage prepareRelease(const OSImageRelease& release, const std::filesystem::path& folder,
                                 const std::filesystem::path& target, const Progress& progress,
                                 std::stop_token stop) const;

    std::filesystem::path cache_;
    HttpSession* session_;
};

} // namespace morvex
