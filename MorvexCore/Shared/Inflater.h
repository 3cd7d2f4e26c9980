#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace morvex {

// Raw deflate (no zlib or gzip wrapper) over zlib, in bounded memory: one
// 1 MiB output buffer, handed to the consumer in place after every step.
class Inflater {
public:
    static constexpr std::size_t outputSize = 1 << 20;
    using Consumer = std::function<void(std::span<const std::byte>)>;

    // Throws PackageError.io "cannot start the decompressor".
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates one chunk of compressed input, handing each produced piece (1
    // byte to 1 MiB, valid only during the call) to the consumer. Returns the
    // count of input bytes not consumed, non-zero only when the stream ended
    // inside the chunk. Broken data is PackageError.invalid "damaged compressed data".
    std::size_t feed(std::span<const std::byte> input, const Consumer& consumer);

    bool finished() const noexcept { return finished_; }

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::unique_ptr<std::byte[]> output_;
    bool finished_ = false;
};

} // namespace morvex
