#pragma once

#include "MorvexCore/Flash/CardDevice.h"
#include "MorvexCore/Flash/PreparedImage.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>

namespace morvex {

class FileHandle;

enum class WritePhase { writing, verifying };

// Called on the writing thread after every chunk: phase, bytes done, bytes in
// total. The writer goes on only when it returns.
using WriteProgress = std::function<void(WritePhase, std::uint64_t, std::uint64_t)>;

// Puts a prepared image on a card whose raw device the caller opened
// read-write, then reads the card back and compares. One writer per write.
class CardWriter {
public:
    static constexpr std::size_t chunkSize = 4 << 20;
    static constexpr std::size_t bufferAlignment = 4096;

    // The keep-data update keeps its private copy of the image in the user's
    // caches folder: it can be gigabytes, too much for a RAM-backed /tmp.
    CardWriter();
    explicit CardWriter(std::filesystem::path snapshotFolder, CardIO io = CardIO::system());

    // Any thread, any time, any number of times: the write stops with
    // FlashError.cancelled at its next chunk.
    void cancel();

    // Writes the whole image from card byte 0, or with keepData only the boot
    // area in front of the card's data partition. Returns only when every
    // byte written was read back from the card and found equal. Failures are
    // FlashError, except errors opening or reading the image file, which pass
    // through as the system reported them. The card descriptor stays open.
    void write(const PreparedImage& image, int card, std::int64_t blockSize, std::uint64_t cardSize,
               bool keepData, const WriteProgress& progress);

    // Reads min(total - offset, chunkSize) image bytes at the offset into the
    // start of the buffer and returns that count; FlashError.image when the
    // file ends first.
    static std::size_t readImageChunk(std::span<std::byte> buffer, FileHandle& image,
                                      std::uint64_t offset, std::uint64_t total);

    // Throws FlashError.cancelled once cancel was called.
    void checkCancelled();

    // Where CardWriter() keeps the keep-data snapshot.
    static std::filesystem::path defaultSnapshotFolder();

private:
    std::mutex lock_;
    bool cancelled_ = false;
    std::filesystem::path snapshotFolder_;
    CardIO io_;
};

} // namespace morvex
