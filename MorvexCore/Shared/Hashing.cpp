/*
 * SHA-256 helpers over OpenSSL's EVP interface, plus checks on text fields. `SHA256Hasher` keeps
 * an EVP context behind a pointer to a privately defined `State`. `update` feeds bytes and
 * `finish` yields the 32-byte digest, which `sha256DigestHex` turns into the lowercase hex that
 * `sha256OfFile` and `sha256Hex` return. `checkIdentifier`, `checkRelativePath` and `isSHA256Hex`
 * validate strings such as identifiers, archive paths and digests.
 */
#include "MorvexCore/Shared/Hashing.h"

#include "MorvexCore/System/FileHandle.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace morvex {

struct SHA256Hasher::State {
    EVP_MD_CTX* context = nullptr;
    // `EVP_MD_CTX_free` accepts null, so a `State` whose context was never created is still
    // destroyed without a check.
    ~State() { EVP_MD_CTX_free(context); }
};

SHA256Hasher::SHA256Hasher() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    // If the constructor throws here, `state_` is destroyed and frees whatever context was made.
    if (state_->context == nullptr ||
        EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot start SHA-256");
}

SHA256Hasher::~SHA256Hasher() = default;
SHA256Hasher::SHA256Hasher(SHA256Hasher&&) noexcept = default;
SHA256Hasher& SHA256Hasher::operator=(SHA256Hasher&&) noexcept = default;

void SHA256Hasher::update(std::span<const std::byte> bytes) {
    // An empty span skips the call, so an empty view's possibly null `data()` never reaches
    // OpenSSL.
    if (!bytes.empty())
        EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

void SHA256Hasher::update(std::string_view bytes) {
    update(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

SHA256Digest SHA256Hasher::finish() {
    SHA256Digest digest{};
    unsigned int length = 0;
    // The context is finalized here, so each hasher yields one digest.
    EVP_DigestFinal_ex(state_->context, digest.data(), &length);
    return digest;
}

std::string sha256DigestHex(const SHA256Digest& digest) {
    std::string out;
    out.reserve(64);
    char piece[3];
    for (std::uint8_t byte : digest) {
        // Each byte gives exactly two digits plus the terminator, which fits `piece`; for example,
        // 0x0a gives "0a".
        std::snprintf(piece, sizeof piece, "%02x", byte);
        out += piece;
    }
    return out;
}

std::string sha256OfFile(const std::filesystem::path& path, const ByteCountCallback& progress) {
    constexpr std::size_t chunk = 1 << 20;
    // A stream is hashed as well as a file (a pipe's short reads included),
    // so this open waits for a writer where openForReading would refuse.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwErrno(path.c_str());
    FileHandle file(fd);
    struct stat status {};
    // A directory can be opened read-only, so it is refused here as EISDIR; a failing `fstat`
    // alone does not stop the hash.
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode))
        throwErrno(EISDIR, path.c_str());
    SHA256Hasher hasher;
    std::vector<std::byte> buffer(chunk);
    std::uint64_t total = 0;
    for (;;) {
        // Fill whole chunks so that the progress steps are exact multiples of 1 MiB.
        std::size_t filled = 0;
        // Short reads, as from a pipe, are repeated until the chunk is full or the end is reached.
        while (filled < chunk) {
            std::size_t n = file.read(std::span(buffer).subspan(filled));
            if (n == 0)
                break;
            filled += n;
        }
        if (filled == 0)
            break;
        hasher.update(std::span(buffer).first(filled));
        total += filled;
        if (progress)
            progress(total);
        // A partly filled chunk means the end was reached. For example, a 2.5 MiB file reports 1
        // MiB, 2 MiB, then 2.5 MiB.
        if (filled < chunk)
            break;
    }
    return sha256DigestHex(hasher.finish());
}

std::string sha256Hex(std::span<const std::byte> bytes) {
    SHA256Hasher hasher;
    hasher.update(bytes);
    return sha256DigestHex(hasher.finish());
}

std::string sha256Hex(std::string_view bytes) {
    return sha256Hex(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

bool checkIdentifier(std::string_view text) {
    // For example, "com.example.app" passes, while "app" (one part), "a..b" (an empty part) and
    // "Com.app" (an uppercase letter) fail.
    if (text.size() > 128)
        return false;
    std::size_t parts = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view part =
            text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (part.empty())
            return false;
        for (char c : part) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
            if (!ok)
                return false;
        }
        ++parts;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts >= 2;
}

std::optional<std::string> checkRelativePath(std::string_view text) {
    if (text.empty())
        return "is empty";
    // The view's three characters include the NUL byte, so a backslash, a NUL or a colon anywhere
    // is refused.
    if (text.front() == '/' || text.find_first_of(std::string_view("\\\0:", 3)) != text.npos)
        return "is not a relative path";
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = text.find('/', start);
        std::string_view part = text.substr(start, slash == text.npos ? text.npos : slash - start);
        // For example, "a//b", "./x", "a/.." and "a/" fail, while "a/b.c" passes.
        if (part.empty() || part == "." || part == "..")
            return "has an empty, . or .. part";
        if (slash == text.npos)
            break;
        start = slash + 1;
    }
    return std::nullopt;
}

// Only lowercase digits count as hex, matching what `sha256DigestHex` produces; empty text has
// none, so it returns false.
bool containsNonHexDigit(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return true;
    }
    return false;
}

bool isSHA256Hex(std::string_view text) {
    return text.size() == 64 && !containsNonHexDigit(text);
}

} // namespace morvex
