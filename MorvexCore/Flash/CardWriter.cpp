/*
 * Writes a prepared image to an open card descriptor in 4 MiB chunks, hashing as it goes, then
 * flushes the card and reads each chunk back to compare it with the image file. Cancellation is a
 * flag under a mutex that the chunk loops poll through checkCancelled, so cancel may come from any
 * thread. Two page-aligned buffers serve both passes: A holds image bytes and B holds what the
 * card returns. With keepData, the device, both buffers, the writer and the progress callback go
 * to KeepDataUpdate instead.
 */
#include "MorvexCore/Flash/CardWriter.h"

#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Flash/KeepDataUpdate.h"
#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexCore/System/FileHandle.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>

namespace morvex {

namespace {

struct FreeBuffer {
    void operator()(std::byte* bytes) const noexcept { std::free(bytes); }
};

// One chunk, page-aligned so that uncached transfers accept it.
class ChunkBuffer {
public:
    // chunkSize (4 << 20) is a multiple of the 4096 alignment, as aligned_alloc requires.
    ChunkBuffer()
        : bytes_(static_cast<std::byte*>(
              std::aligned_alloc(CardWriter::bufferAlignment, CardWriter::chunkSize))) {
        if (!bytes_)
            throw std::bad_alloc();
    }
    std::span<std::byte> span() const { return {bytes_.get(), CardWriter::chunkSize}; }
    std::byte* data() const { return bytes_.get(); }

private:
    std::unique_ptr<std::byte, FreeBuffer> bytes_;
};

// multiple must be nonzero. For example, roundUp(1000, 512) gives 1511 / 512 = 2, and 2 × 512 =
// 1024.
std::uint64_t roundUp(std::uint64_t value, std::uint64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

} // namespace

CardWriter::CardWriter() : CardWriter(defaultSnapshotFolder()) {}

CardWriter::CardWriter(std::filesystem::path snapshotFolder, CardIO io)
    : snapshotFolder_(std::move(snapshotFolder)), io_(std::move(io)) {}

std::filesystem::path CardWriter::defaultSnapshotFolder() {
    return cachesFolder(DataRoot::processEnvironment()) / TrustedKeys::bundleIdentifier;
}

void CardWriter::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
}

void CardWriter::checkCancelled() {
    std::lock_guard guard(lock_);
    if (cancelled_)
        throw FlashError::cancelled();
}

std::size_t CardWriter::readImageChunk(std::span<std::byte> buffer, FileHandle& image,
                                       std::uint64_t offset, std::uint64_t total) {
    // Only the last chunk is short: a 10 MiB image is read as 4, 4, then 2 MiB.
    std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(total - offset, chunkSize));
    if (image.readAt(offset, buffer.first(wanted)) != wanted)
        throw FlashError::image("The image ended early");
    return wanted;
}

void CardWriter::write(const PreparedImage& image, int card, std::int64_t blockSize,
                       std::uint64_t cardSize, bool keepData, const WriteProgress& progress) {
    // The sector size must divide the chunk so a padded chunk never outgrows the buffer: 512
    // passes, but 3000 does not divide 4194304.
    if (blockSize < 1 || blockSize > static_cast<std::int64_t>(chunkSize) ||
        chunkSize % static_cast<std::uint64_t>(blockSize) != 0)
        throw FlashError::write("The card reports an unusual sector size (" +
                                std::to_string(blockSize) + ")");
    const auto block = static_cast<std::uint64_t>(blockSize);
    // The last chunk is written padded, so the card must hold the image rounded up to whole
    // sectors.
    if (cardSize < roundUp(image.size, block))
        throw FlashError::write("The card is smaller than the image");

    std::error_code sizeError;
    std::uint64_t currentSize = std::filesystem::file_size(image.url, sizeError);
    // An unreadable size counts as 0, which fails the comparison for any non-empty image.
    if (sizeError)
        currentSize = 0;
    if (currentSize != image.size)
        throw FlashError::image("The image file changed since it was checked; nothing was written");

    SHA256Hasher hasher;
    FileHandle imageFile = FileHandle::openForReading(image.url);
    ChunkBuffer bufferA;
    ChunkBuffer bufferB;
    // Switches the card to uncached transfers; restored on every way out.
    CardDevice device(card, io_);

    if (keepData) {
        KeepDataUpdate update{device, bufferA.span(), bufferB.span(), *this, progress};
        update.run(image, imageFile, hasher, cardSize, blockSize, snapshotFolder_);
        return;
    }

    for (std::uint64_t offset = 0; offset < image.size;) {
        // Checked once per chunk, so a cancel takes effect before the next 4 MiB are written.
        checkCancelled();
        std::size_t n = readImageChunk(bufferA.span(), imageFile, offset, image.size);
        // Hashes exactly the bytes written, not the padding, so the result can be compared with
        // image.sha256 after the loop.
        hasher.update(bufferA.span().first(n));
        // Only the last chunk can end inside a block; pad it with zeros.
        std::size_t padded = static_cast<std::size_t>(roundUp(n, block));
        // padded never exceeds chunkSize because chunkSize is a multiple of block.
        std::memset(bufferA.data() + n, 0, padded - n);
        device.writeAt(offset, bufferA.span().first(padded));
        offset += n;
        if (progress)
            progress(WritePhase::writing, offset, image.size);
    }

    if (sha256DigestHex(hasher.finish()) != image.sha256)
        throw FlashError::verify(
            "The image file changed while it was written; the card is incomplete. Write it again.");

    // Waits for the card and drops cached pages, so the reads below come from the card itself.
    device.flush();

    for (std::uint64_t offset = 0; offset < image.size;) {
        checkCancelled();
        // The image is read from the file again because there are only two buffers; the hash check
        // above tied the file's contents to image.sha256.
        std::size_t n = readImageChunk(bufferA.span(), imageFile, offset, image.size);
        std::size_t padded = static_cast<std::size_t>(roundUp(n, block));
        device.readAt(offset, bufferB.span().first(padded));
        // Only the n image bytes are compared, so the zero padding read into bufferB is ignored.
        if (std::memcmp(bufferA.data(), bufferB.data(), n) != 0)
            throw FlashError::verify("The card returned different data at byte " +
                                     std::to_string(offset) +
                                     "; it may be failing. Try another card.");
        offset += n;
        if (progress)
            progress(WritePhase::verifying, offset, image.size);
    }
}

} // namespace morvex
