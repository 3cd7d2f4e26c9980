/*
 * Wraps a zlib stream set up for raw deflate. `feed()` points zlib at the caller's input and keeps
 * inflating into the single output buffer, handing each filled part to the consumer before the
 * buffer is reused. `finished()` becomes true once the end of the deflate stream is reached.
 */
#include "MorvexCore/Shared/Inflater.h"

#include "MorvexCore/Shared/PackageError.h"

#include <cstdint>
#include <stdexcept>
#include <zlib.h>

namespace morvex {

struct Inflater::Stream {
    z_stream z{};
};

Inflater::Inflater() : stream_(std::make_unique<Stream>()) {
    output_ = std::make_unique_for_overwrite<std::byte[]>(outputSize);
    // Negative window bits: a raw deflate stream with a 32 KiB window.
    if (inflateInit2(&stream_->z, -15) != Z_OK) {
        output_.reset();
        stream_.reset();
        throw PackageError::io("cannot start the decompressor");
    }
}

Inflater::~Inflater() {
    if (stream_)
        inflateEnd(&stream_->z);
}

std::size_t Inflater::feed(std::span<const std::byte> input, const Consumer& consumer) {
    // zlib's `avail_in` is a 32-bit count, so a larger span cannot be described in one call.
    if (input.size() > UINT32_MAX)
        throw std::invalid_argument("Inflater::feed takes at most 4 GiB at a time");
    z_stream& z = stream_->z;
    // zlib never writes through next_in; the cast only satisfies its old signature.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(output_.get());
        z.avail_out = static_cast<uInt>(outputSize);
        int result = inflate(&z, Z_NO_FLUSH);
        std::size_t produced = outputSize - z.avail_out;
        if (produced > 0)
            consumer(std::span<const std::byte>(output_.get(), produced));
        if (result == Z_STREAM_END) {
            finished_ = true;
            // Bytes after the end of the deflate stream are left over and their count is returned
            // to the caller.
            return z.avail_in;
        }
        if (result != Z_OK && result != Z_BUF_ERROR)
            throw PackageError::invalid("damaged compressed data");
        // Output room left over with all input consumed means zlib needs more input, so the whole
        // chunk was used.
        if (z.avail_out != 0 && z.avail_in == 0)
            return 0;
        // No output and no progress while input remains cannot be resolved by feeding more, so it
        // is treated as damaged data.
        if (result == Z_BUF_ERROR && produced == 0)
            throw PackageError::invalid("damaged compressed data");
    }
}

} // namespace morvex
