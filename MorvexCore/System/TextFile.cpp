/*
 * Two readers built on readWholeFile: one turns its std::system_error into no value, the other
 * also repairs the bytes into valid UTF-8.
 */
#include "MorvexCore/System/TextFile.h"

#include "MorvexCore/System/Text.h"
#include "MorvexCore/System/WholeFile.h"

#include <system_error>

namespace morvex {

std::optional<std::string> readWholeFileIfPossible(const std::filesystem::path& path,
                                                   std::uint64_t limit) {
    // Only std::system_error is caught; other exceptions reach the caller.
    try {
        return readWholeFile(path, limit);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::optional<std::string> readTextFile(const std::filesystem::path& path, std::uint64_t limit) {
    std::optional<std::string> bytes = readWholeFileIfPossible(path, limit);
    if (!bytes)
        return std::nullopt;
    return text::decodeUtf8Lossy(*bytes);
}

} // namespace morvex
