/*
 * Wraps the l-variants of the xattr calls, which act on a symlink itself, and turns failures into
 * std::system_error through throwErrno; a missing attribute is an empty optional for read and no
 * error for remove.
 */
#include "MorvexCore/System/ExtendedAttributes.h"

#include "MorvexCore/System/FileHandle.h"

#include <cerrno>
#include <sys/xattr.h>

namespace morvex::extendedAttributes {

std::optional<std::string> read(const std::filesystem::path& file, std::string_view name,
                                std::uint64_t maxSize) {
    const std::string attribute(name);
    // A null buffer of size 0 asks only for the value's length, so the bound is checked before
    // anything is allocated.
    ssize_t size = ::lgetxattr(file.c_str(), attribute.c_str(), nullptr, 0);
    if (size < 0) {
        if (errno == ENODATA)
            return std::nullopt;
        throwErrno("lgetxattr");
    }
    if (static_cast<std::uint64_t>(size) > maxSize)
        throwErrno(E2BIG, "lgetxattr");
    std::string value(static_cast<std::size_t>(size), '\0');
    // The size was asked first; a value that changed in between reads as a failure.
    ssize_t got = ::lgetxattr(file.c_str(), attribute.c_str(), value.data(), value.size());
    if (got < 0) {
        // ENODATA here means the attribute went away between the two calls, which reads the same
        // as never having had it.
        if (errno == ENODATA)
            return std::nullopt;
        throwErrno("lgetxattr");
    }
    if (got != size)
        throwErrno(EIO, "lgetxattr");
    return value;
}

void write(const std::filesystem::path& file, std::string_view name, std::string_view value) {
    const std::string attribute(name);
    if (::lsetxattr(file.c_str(), attribute.c_str(), value.data(), value.size(), 0) != 0)
        throwErrno("lsetxattr");
}

void remove(const std::filesystem::path& file, std::string_view name) {
    const std::string attribute(name);
    if (::lremovexattr(file.c_str(), attribute.c_str()) != 0 && errno != ENODATA)
        throwErrno("lremovexattr");
}

} // namespace morvex::extendedAttributes
