#include "MorvexCore/Flash/ImagePreparer.h"

#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Flash/GzipImage.h"
#include "MorvexCore/Shared/DownloadError.h"
#include "MorvexCore/Shared/Downloader.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexCore/System/Error.h"
#include "MorvexCore/System/FileHandle.h"
#include "MorvexCore/System/Url.h"
#include "MorvexCore/System/Uuid.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvex {

namespace {

constexpr std::string_view localFolder = "local";
constexpr std::string_view unpackedName = "card.img";
// An unpack in progress; only a finished one is renamed to card.img.
constexpr std::string_view unpackingPrefix = ".card.img-";
// Only bounds a download without an expected size, which a release never is.
constexpr std::uint64_t downloadLimit = 4'294'967'296;
// How often a preparation that waits for another one's cache looks again.
constexpr auto lockRetry = std::chrono::milliseconds(50);

void throwIfStopped(std::stop_token stop) {
    if (stop.stop_requested())
        throw Cancelled();
}

// The file's size as the file system records it; 0 when it cannot be read.
std::uint64_t recordedSize(const FileHandle& file) {
    struct stat status {};
    return ::fstat(file.fd(), &status) == 0 && status.st_size > 0
               ? static_cast<std::uint64_t>(status.st_size)
               : 0;
}

bool startsWithGzipMagic(FileHandle& file) {
    std::array<std::byte, 2> magic{};
    std::size_t got = 0;
    try {
        got = file.readAt(0, magic);
    } catch (const std::system_error&) {
        // An unreadable start is judged like a short one; reading it again will tell.
    }
    return got == 2 && magic[0] == std::byte{0x1F} && magic[1] == std::byte{0x8B};
}

// The entries of a folder; one that cannot be listed has none.
std::vector<std::filesystem::path> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
        entries.push_back(it->path());
    return entries;
}

// Removes what an unpack that never finished (a crash, a power cut) left behind.
void removeUnfinishedUnpacks(const std::filesystem::path& folder) {
    for (const auto& path : entriesOf(folder)) {
        if (path.filename().string().starts_with(unpackingPrefix)) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
}

// Removes every entry of the cache except the one named `keep`; an entry that
// cannot be removed is left for the next time.
void removeOtherEntries(const std::filesystem::path& cache, const std::string& keep) {
    for (const auto& path : entriesOf(cache)) {
        if (path.filename() != keep) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
}

// The last path component of the image URL, as the downloaded file's name.
std::string imageFileName(const std::string& url) {
    const std::optional<ParsedURL> parsed = parseURL(url);
    const std::string path = parsed ? parsed->path : std::string();
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..")
        throw FlashError::release("the release manifest names an invalid file");
    return name;
}

// The cache belongs to one preparation at a time, also across launchers
// (another data root, or a launcher started while this one still ends): a
// release preparation deletes every other entry of the cache. The lock file
// lies beside the cache, so that deleting its entries never deletes the lock.
// Waits for a holder to finish, for as long as the caller lets it.
FileHandle lockCache(const std::filesystem::path& cache, std::stop_token stop) {
    const std::filesystem::path file = cache.parent_path() / (cache.filename().string() + ".lock");
    createDirectoryWithIntermediates(file.parent_path());
    int fd;
    do
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwErrno(file.c_str());
    FileHandle lock(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throwErrno(file.c_str());
        throwIfStopped(stop);
        std::this_thread::sleep_for(lockRetry);
    }
    return lock;
}

// After a failed or stopped preparation no card.img is left in `folder`: an
// earlier one would be taken for this image's. The one exception is the
// image being read, which is the user's own file or the release's download.
void discardCardImage(const std::filesystem::path& folder, const std::filesystem::path& source) {
    const std::filesystem::path out = folder / unpackedName;
    std::error_code error;
    if (std::filesystem::exists(source, error) && std::filesystem::equivalent(out, source, error))
        return;
    std::filesystem::remove(out, error);
}

PreparedImage hashRawImage(const std::filesystem::path& path, FileHandle& file, std::uint64_t total,
                           const ImagePreparer::Progress& progress, std::stop_token stop) {
    std::vector<std::byte> chunk(ImagePreparer::chunkBytes);
    SHA256Hasher hasher;
    std::uint64_t count = 0;
    for (std::size_t n; (n = file.read(chunk)) > 0;) {
        throwIfStopped(stop);
        hasher.update(std::span(chunk).first(n));
        count += n;
        if (progress)
            progress(PreparePhase::verifying, count, total);
    }
    if (count == 0)
        throw FlashError::image("The image file is empty");
    return {path, count, sha256DigestHex(hasher.finish()), isR36SImage(path), std::nullopt};
}

PreparedImage unpackGzipImage(const std::filesystem::path& folder, FileHandle& input,
                              std::uint64_t total, const ImagePreparer::Progress& progress,
                              std::stop_token stop) {
    removeUnfinishedUnpacks(folder);
    const std::filesystem::path out = folder / unpackedName;
    const std::filesystem::path partial = folder / (std::string(unpackingPrefix) + randomUUID());
    int fd;
    do {
        fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwErrno(partial.c_str());
    FileHandle output(fd);

    try {
        std::vector<std::byte> chunk(ImagePreparer::chunkBytes);
        GzipUnpackState state;
        SHA256Hasher hasher;
        std::uint64_t unpacked = 0;
        std::uint64_t consumed = 0;
        for (std::size_t n; (n = input.read(chunk)) > 0;) {
            throwIfStopped(stop);
            consumed += n;
            gunzipImage(std::span(chunk).first(n), state, hasher, unpacked, output);
            if (progress)
                progress(PreparePhase::unpacking, consumed, total);
        }
        if (!state.complete())
            throw FlashError::image("The image is cut short");
        if (unpacked == 0)
            throw FlashError::image("The image is empty");
        output.close();
        // The source was read to its end above, so it may be the card.img
        // being replaced here. No flush: every user of card.img hashes it
        // again before a byte of it reaches a card.
        std::filesystem::rename(partial, out);
        return {out, unpacked, sha256DigestHex(hasher.finish()), isR36SImage(out), std::nullopt};
    } catch (...) {
        output.close();
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
}

} // namespace

std::filesystem::path ImagePreparer::defaultCache(const DataRoot::Environment& environment) {
    return cachesFolder(environment) / TrustedKeys::bundleIdentifier / "os-images";
}

PreparedImage ImagePreparer::prepare(const ImageSource& source, const Progress& progress,
                                     std::stop_token stop) const {
    createDirectoryWithIntermediates(cache_);
    const FileHandle lock = lockCache(cache_, stop);
    if (const auto* file = std::get_if<std::filesystem::path>(&source.value))
        return prepareFile(cache_ / localFolder, *file, progress, stop);

    const OSImageRelease& release = std::get<OSImageRelease>(source.value);
    const std::filesystem::path folder = cache_ / release.tag;
    removeOtherEntries(cache_, release.tag);
    const std::filesystem::path target = folder / imageFileName(release.image);
    try {
        return prepareRelease(release, folder, target, progress, stop);
    } catch (...) {
        discardCardImage(folder, target);
        throw;
    }
}

PreparedImage ImagePreparer::prepareRelease(const OSImageRelease& release,
                                            const std::filesystem::path& folder,
                                            const std::filesystem::path& target,
                                            const Progress& progress, std::stop_token stop) const {

    const Downloader downloader(*session_);
    try {
        downloader.download(
            release.image, target, release.bytes, release.sha256, downloadLimit,
            [&](std::uint64_t received, std::optional<std::uint64_t> expected) {
                if (progress)
                    progress(PreparePhase::downloading, received, expected);
            },
            stop);
    } catch (const DownloadError& error) {
        if (error.kind() == DownloadError::Kind::sizeMismatch ||
            error.kind() == DownloadError::Kind::checksumMismatch)
            throw FlashError::image(
                "The downloaded image does not match its signed checksum; try again");
        throw;
    }

    PreparedImage prepared = prepareFile(folder, target, progress, stop);
    prepared.releaseTag = release.tag;
    return prepared;
}

PreparedImage ImagePreparer::prepareFile(const std::filesystem::path& folder,
                                         const std::filesystem::path& file,
                                         const Progress& progress, std::stop_token stop) {
    createDirectoryWithIntermediates(folder);
    try {
        FileHandle input = FileHandle::openForReading(file);
        const std::uint64_t total = recordedSize(input);
        const bool gzip = startsWithGzipMagic(input);
        if (::lseek(input.fd(), 0, SEEK_SET) < 0)
            throwErrno(file.c_str());
        return gzip ? unpackGzipImage(folder, input, total, progress, stop)
                    : hashRawImage(file, input, total, progress, stop);
    } catch (...) {
        discardCardImage(folder, file);
        throw;
    }
}

} // namespace morvex
