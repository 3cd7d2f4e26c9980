/*
 * Produces random bytes from getrandom and builds version 4 UUID text from them.
 */
#include "MorvexCore/System/Uuid.h"

#include "MorvexCore/System/FileHandle.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <sys/random.h>

namespace morvex {

// getrandom may return fewer bytes than asked, so the loop continues from the offset it reached.
// It retries when a signal interrupts the call and reports any other error through throwErrno.
void fillRandomBytes(std::span<std::byte> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::getrandom(buffer.data() + done, buffer.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("getrandom");
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string randomUUID() {
    std::array<std::byte, 16> b{};
    fillRandomBytes(b);
    // These set the version nibble to 4 and the two variant bits to 10, as RFC 4122 lays out.
    b[6] = (b[6] & std::byte{0x0F}) | std::byte{0x40};
    b[8] = (b[8] & std::byte{0x3F}) | std::byte{0x80};
    std::string out;
    out.reserve(36);
    char piece[3];
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        // piece holds two hex digits and the terminating NUL.
        std::snprintf(piece, sizeof piece, "%02X", static_cast<unsigned>(b[i]));
        out += piece;
    }
    return out;
}

} // namespace morvex
