#include "MorvexCore/System/TextFile.h"

#include "MorvexCore/System/FileHandle.h"
#include "MorvexCore/System/Text.h"

#include <array>
#include <span>
#include <system_error>

namespace morvex {

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    try {
        FileHandle file = FileHandle::openForReading(path);
        std::string bytes;
        std::array<std::byte, 16384> buffer;
        for (;;) {
            std::size_t n = file.read(buffer);
            if (n == 0)
                return bytes;
            bytes.append(reinterpret_cast<const char*>(buffer.data()), n);
        }
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::optional<std::string> readTextFile(const std::filesystem::path& path) {
    std::optional<std::string> bytes = readWholeFile(path);
    if (!bytes)
        return std::nullopt;
    return text::decodeUtf8Lossy(*bytes);
}

} // namespace morvex
