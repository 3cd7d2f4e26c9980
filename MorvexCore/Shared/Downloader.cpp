/*
 * `download()` runs up to `maximumTries` tries of `attempt()`. Each try works out where to resume
 * from the size of "<destination>.part" and the expected size, and `attempt()` streams one HTTP
 * response into that partial file in 1 MiB buffered writes. Transport failures are retried after a
 * pause, and short bodies are retried at once. When the loop ends, the partial is checked for size
 * and digest and renamed over the destination. A stop request is noticed between chunks and during
 * the retry pause, and both throw `Cancelled`.
 */
#include "MorvexCore/Shared/Downloader.h"

#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/DownloadError.h"
#include "MorvexCore/System/Error.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/System/FileHandle.h"
#include "MorvexCore/System/TransportError.h"

#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace morvex {

namespace {

using Clock = std::chrono::steady_clock;
// The first full chunk always reports; after that, progress is reported at most once per interval
// while streaming, and once more at the end of each try.
constexpr auto reportInterval = std::chrono::milliseconds(100);

// 0 when the file is missing or its size cannot be read.
std::uint64_t sizeOrZero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // A missing partial therefore reads as zero and the try starts from offset 0.
    return error ? 0 : static_cast<std::uint64_t>(size);
}

void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Opens the partial file for writing at `start`, dropping anything after it.
FileHandle openPartialAt(const std::filesystem::path& partial, std::uint64_t start) {
    int fd;
    do {
        // Retried on EINTR, and created with 0644 when missing; O_CLOEXEC keeps the descriptor out
        // of child processes.
        fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwErrno(partial.c_str());
    // Wrapped at once, so the descriptor is closed if `lseek` or `ftruncate` throws.
    FileHandle file(fd);
    if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0)
        throwErrno("lseek");
    int result;
    do {
        // Truncating to `start` drops anything past the resume point; with a 200 reply `start` is
        // 0, so an older partial is rewritten from its first byte.
        result = ::ftruncate(fd, static_cast<off_t>(start));
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        throwErrno("ftruncate");
    return file;
}

// The predicate never holds, so the wait ends only at the timeout or on a stop request, and a stop
// request throws `Cancelled`.
void pause(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    wakeUp.wait_for(lock, stop, duration, [] { return false; });
    if (stop.stop_requested())
        throw Cancelled();
}

} // namespace

std::filesystem::path Downloader::partialPath(const std::filesystem::path& destination) {
    std::filesystem::path partial = destination;
    partial += ".part";
    return partial;
}

void Downloader::download(const std::string& url, const std::filesystem::path& destination,
                          std::optional<std::uint64_t> expectedSize,
                          const std::optional<std::string>& sha256, std::uint64_t limit,
                          const Progress& progress, std::stop_token stop) const {
    createDirectoryWithIntermediates(destination.parent_path());

    // Only with a digest can an existing destination that already matches skip the transfer;
    // without `sha256` the file is always fetched again.
    if (sha256 && std::filesystem::exists(destination)) {
        try {
            if (sha256OfFile(destination) == *sha256)
                return;
        } catch (const std::exception&) {
            // An unreadable destination is simply downloaded again.
        }
    }

    const std::filesystem::path partial = partialPath(destination);
    // `failedTries` counts transport failures, short bodies and refused ranges alike; the loop
    // ends only by `break` or a throw.
    for (int failedTries = 0;;) {
        const std::uint64_t partSize = sizeOrZero(partial);
        std::uint64_t offset = 0;
        // With an expected size, a larger partial is deleted and refetched from 0, an equal one
        // ends the loop without a request, and a shorter one resumes at its length. For example,
        // 300 of 1000 bytes sends "bytes=300-". Without an expected size every try starts from 0.
        if (expectedSize) {
            if (partSize > *expectedSize)
                removeQuietly(partial);
            else if (partSize == *expectedSize)
                break;
            else
                offset = partSize;
        }

        bool complete;
        try {
            complete = attempt(url, partial, offset, expectedSize, limit, progress, stop);
        } catch (const TransportError&) {
            // A cancelled transfer is never a TransportError: it stays a
            // cancellation on every try, the last one included.
            if (failedTries >= maximumTries - 1)
                throw DownloadError::offline();
            pause(timing_.retryPause, stop);
            ++failedTries;
            continue;
        }
        if (complete)
            break;
        // An incomplete try is retried without a pause, and it uses up a try like a transport
        // failure does.
        if (failedTries >= maximumTries - 1)
            throw DownloadError::sizeMismatch();
        ++failedTries;
    }

    // The loop can end without a request when the partial already had the expected size, so size
    // and digest are checked on the file itself. A failing partial is deleted so the next call
    // starts over.
    if (expectedSize && sizeOrZero(partial) != *expectedSize) {
        removeQuietly(partial);
        throw DownloadError::sizeMismatch();
    }
    if (sha256 && sha256OfFile(partial) != *sha256) {
        removeQuietly(partial);
        throw DownloadError::checksumMismatch();
    }
    // rename() replaces an existing destination in one step.
    std::filesystem::rename(partial, destination);
}

bool Downloader::attempt(const std::string& url, const std::filesystem::path& partial,
                         std::uint64_t offset, std::optional<std::uint64_t> expectedSize,
                         std::uint64_t limit, const Progress& progress,
                         std::stop_token stop) const {
    HttpRequest request;
    request.url = url;
    request.inactivityTimeout = timing_.inactivityTimeout;
    // A range is asked for only when resuming.
    if (offset > 0)
        request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");

    // The body may not exceed the expected size when one is given, otherwise `limit`.
    const std::uint64_t bound = expectedSize.value_or(limit);
    FileHandle file;
    std::uint64_t written = 0;
    std::vector<std::byte> buffer;
    std::optional<Clock::time_point> lastReport;
    bool rangeRefused = false;

    auto report = [&](std::uint64_t received) {
        if (progress)
            progress(received, expectedSize);
    };

    session_->stream(
        request,
        [&](int status) {
            std::uint64_t start = 0;
            switch (status) {
            // A 416 to a resume deletes the partial and stops the stream by returning false, so
            // the next try starts from 0. A 416 or 206 to a request without a range is thrown as
            // an `http` error.
            case 416:
                if (offset == 0)
                    throw DownloadError::http(status);
                removeQuietly(partial);
                rangeRefused = true;
                return false;
            case 206:
                if (offset == 0)
                    throw DownloadError::http(status);
                start = offset;
                break;
            case 200:
                break; // the whole body, also when a range was asked for
            default:
                throw DownloadError::http(status);
            }
            // The file is opened only after the status is accepted, so a refused status leaves the
            // partial as it was.
            file = openPartialAt(partial, start);
            // `written` includes the resumed bytes, so progress and `bound` cover the whole file,
            // not just this response.
            written = start;
            buffer.reserve(chunkBytes);
            return true;
        },
        [&](std::span<const std::byte> bytes) {
            while (!bytes.empty()) {
                // Bytes gather in one `chunkBytes` buffer and are written only when it is full; a
                // remainder waits for the next callback or the final write after the stream.
                const std::size_t taken = std::min(chunkBytes - buffer.size(), bytes.size());
                buffer.insert(buffer.end(), bytes.begin(), bytes.begin() + taken);
                bytes = bytes.subspan(taken);
                if (buffer.size() < chunkBytes)
                    break;
                file.writeAll(buffer);
                written += buffer.size();
                buffer.clear();
                // The bound is checked after each full chunk, and again on the total once the
                // stream ends.
                if (written > bound)
                    throw DownloadError::tooLarge();
                const auto now = Clock::now();
                if (!lastReport || now - *lastReport > reportInterval) {
                    report(written);
                    lastReport = now;
                }
                // Cancellation is checked only after a full chunk is written.
                if (stop.stop_requested())
                    throw Cancelled();
            }
            return true;
        },
        stop);

    // The partial has already been deleted and nothing was buffered, so the try ends as
    // incomplete.
    if (rangeRefused)
        return false;
    // Writes the last piece, which is shorter than a chunk and may be empty.
    file.writeAll(buffer);
    const std::uint64_t total = written + buffer.size();
    if (total > bound)
        throw DownloadError::tooLarge();
    report(total);
    // Without an expected size, any body that ends counts as complete. With one, a short body
    // returns false and the next try resumes from what was written.
    return !expectedSize || total == *expectedSize;
}

} // namespace morvex
