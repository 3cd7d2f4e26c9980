#include "MorvexCore/Flash/GzipImage.h"

#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/System/ByteOrder.h"
#include "MorvexCore/System/FileHandle.h"

#include <algorithm>
#include <array>
#include <zlib.h>

namespace morvex {

namespace {

constexpr std::uint8_t flagExtra = 4;
constexpr std::uint8_t flagName = 8;
constexpr std::uint8_t flagComment = 16;
constexpr std::uint8_t flagHeaderCRC = 2;
constexpr std::uint8_t reservedFlags = 0xE0;

// Name and comment fields have no length of their own; a header that goes on
// past this is not an image header but a way to make us hold the input.
constexpr std::size_t maximumHeaderSize = 1 << 20;

// The length of the member header at the start of the input, or 0 while it
// is incomplete. The search for the ends of the name and comment resumes where
// the previous call on the same header stopped.
std::size_t headerLength(std::span<const std::byte> input, GzipUnpackState& state) {
    if (input.size() < 10)
        return 0;
    if (byteAt(input, 0) != 0x1F || byteAt(input, 1) != 0x8B || byteAt(input, 2) != 0x08)
        throw FlashError::image("The image is not gzip");
    const std::uint8_t flags = byteAt(input, 3);
    if (flags & reservedFlags)
        throw FlashError::image("The image uses unknown gzip flags");
    std::size_t n = 10;
    if (flags & flagExtra) {
        if (input.size() < 12)
            return 0;
        n = 12 + (byteAt(input, 10) | byteAt(input, 11) << 8);
    }
    n = std::max(n, state.headerScanned);
    std::uint8_t field = 0;
    for (std::uint8_t flag : {flagName, flagComment}) {
        if (!(flags & flag) || field++ < state.headerFieldsEnded)
            continue;
        auto from = input.begin() + static_cast<std::ptrdiff_t>(std::min(n, input.size()));
        auto zero = std::find(from, input.end(), std::byte{0});
        if (zero == input.end()) {
            state.headerScanned = std::max(n, input.size());
            return 0;
        }
        n = static_cast<std::size_t>(zero - input.begin()) + 1;
        state.headerScanned = n;
        ++state.headerFieldsEnded;
    }
    if (flags & flagHeaderCRC)
        n += 2; // the header's own CRC-16 protects nothing we use
    return input.size() < n ? 0 : n;
}

} // namespace

void gunzipImage(std::span<const std::byte> chunk, GzipUnpackState& state, SHA256Hasher& hasher,
                 std::uint64_t& total, FileHandle& output) {
    using Stage = GzipUnpackState::Stage;
    // Work on the chunk in place unless earlier input is still waiting.
    std::span<const std::byte> input = chunk;
    const bool fromPending = !state.pending.empty();
    if (fromPending) {
        state.pending.insert(state.pending.end(), chunk.begin(), chunk.end());
        input = state.pending;
    }
    std::size_t used = 0;
    auto rest = [&] { return input.subspan(used); };

    for (bool more = true; more;) {
        switch (state.stage) {
        case Stage::header: {
            std::size_t n = headerLength(rest(), state);
            // Refused whole or in part alike, so that the outcome never
            // depends on how the input was split into chunks.
            if (n > maximumHeaderSize || (n == 0 && rest().size() > maximumHeaderSize))
                throw FlashError::image("The image has a gzip header longer than 1 MiB");
            if (n == 0) {
                more = false;
                break;
            }
            used += n;
            state.headerScanned = 0;
            state.headerFieldsEnded = 0;
            state.inflater.reset(); // ends the previous member's stream
            state.inflater = std::make_unique<Inflater>();
            state.crc = 0;
            state.memberSize = 0;
            state.stage = Stage::inflating;
            break;
        }
        case Stage::inflating: {
            if (rest().empty()) {
                more = false;
                break;
            }
            std::size_t left = state.inflater->feed(rest(), [&](std::span<const std::byte> piece) {
                state.crc = static_cast<std::uint32_t>(
                    crc32_z(state.crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
                hasher.update(piece);
                total += piece.size();
                if (total > maximumUnpackedImageSize)
                    throw FlashError::image(
                        "The image unpacks to more than 32 GB, larger than any R36S card image");
                output.writeAll(piece);
                state.memberSize += static_cast<std::uint32_t>(piece.size());
            });
            used = input.size() - left;
            if (state.inflater->finished())
                state.stage = Stage::trailer;
            else
                more = false;
            break;
        }
        case Stage::trailer: {
            if (rest().size() < 8) {
                more = false;
                break;
            }
            if (readLE32(rest(), 0) != state.crc)
                throw FlashError::image("The image is corrupt (CRC mismatch)");
            if (readLE32(rest(), 4) != state.memberSize)
                throw FlashError::image("The image is corrupt (length mismatch)");
            used += 8;
            state.inflater.reset();
            ++state.members;
            state.stage = Stage::afterMember;
            break;
        }
        case Stage::afterMember: {
            if (rest().empty()) {
                more = false;
                break;
            }
            if (!state.padding && byteAt(rest(), 0) == 0x1F) {
                state.stage = Stage::header;
                break;
            }
            // Card images are often padded with zeros after the stream. Once
            // padding has begun, nothing but zeros may follow, however the
            // input happens to be split into chunks.
            if (std::any_of(rest().begin(), rest().end(),
                            [](std::byte b) { return b != std::byte{0}; }))
                throw FlashError::image("The image has data after its end");
            state.padding = true;
            used = input.size();
            more = false;
            break;
        }
        }
    }

    if (fromPending) {
        state.pending.erase(state.pending.begin(),
                            state.pending.begin() + static_cast<std::ptrdiff_t>(used));
    } else {
        state.pending.assign(input.begin() + static_cast<std::ptrdiff_t>(used), input.end());
    }
}

bool isR36SImage(const std::filesystem::path& file) {
    try {
        FileHandle handle = FileHandle::openForReading(file);
        std::array<std::byte, 512> head{};
        if (handle.readAt(0, head) != head.size())
            return false;
        return byteAt(head, 510) == 0x55 && byteAt(head, 511) == 0xAA &&
               readLE32(head, 440) == 0x36335030;
    } catch (...) {
        return false;
    }
}

} // namespace morvex
