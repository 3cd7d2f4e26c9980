/*
 * Reads a file into a string under a byte limit, growing the buffer as it reads until it reaches
 * the end of the file.
 */
#include "MorvexCore/System/WholeFile.h"

#include "MorvexCore/System/FileHandle.h"

#include <algorithm>
#include <cerrno>

namespace morvex {

std::string readWholeFile(const std::filesystem::path& path, std::uint64_t limit) {
    FileHandle file = FileHandle::openForReading(path);
    std::uint64_t length = file.length();
    // A file whose reported length is already over the limit is refused before any memory is
    // allocated.
    if (length > limit)
        throwErrno(EFBIG, path.c_str());
    // Read to the end rather than trust the length: the file may change meanwhile.
    std::string bytes(static_cast<std::size_t>(length), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > limit)
                throwErrno(EFBIG, path.c_str());
            // The buffer grows to at most limit + 1 bytes, so a file that grew past the limit
            // fills one extra byte and is caught. Example: with limit 100 and 150 bytes on disk,
            // filled reaches 101 and the check above throws. The cap skips the + 1 at UINT64_MAX,
            // where it would wrap to 0.
            std::uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
            bytes.resize(std::min<std::uint64_t>(cap, bytes.size() * 2 + 4096));
        }
        std::size_t n = file.read(std::as_writable_bytes(std::span(bytes).subspan(filled)));
        // A read of zero bytes marks the end of the file.
        if (n == 0)
            break;
        filled += n;
    }
    if (filled > limit)
        throwErrno(EFBIG, path.c_str());
    bytes.resize(filled);
    return bytes;
}

} // namespace morvex
