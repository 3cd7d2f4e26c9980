#pragma once

#include "MorvexCore/Flash/PreparedImage.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/System/FileHandle.h"
#include "tests/support/TemporaryFolder.h"

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace morvex::test {

// Bytes that never repeat in a way that would hide a misplaced chunk.
inline std::string noiseBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// The record an image preparer would have made for the file as it is now.
inline PreparedImage preparedImageOf(const std::filesystem::path& file) {
    return {file, std::filesystem::file_size(file), sha256OfFile(file), false, std::nullopt};
}

inline PreparedImage writeImage(const std::filesystem::path& file, std::string_view bytes) {
    writeFile(file, bytes);
    return preparedImageOf(file);
}

inline FileHandle openReadWrite(const std::filesystem::path& path, int extraFlags = 0) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | extraFlags);
    if (fd < 0)
        throwErrno(path.c_str());
    return FileHandle(fd);
}

inline std::string fileSHA256(const std::filesystem::path& file) {
    return sha256OfFile(file);
}

// A loop device over a backing file, detached on every way out. Needs root.
class LoopDevice {
public:
    explicit LoopDevice(const std::filesystem::path& backing) {
        CommandResult result = runCommand("losetup -f --show " + shellQuote(backing.string()));
        if (result.status == 0 && !result.output.empty())
            path_ = result.output.substr(0, result.output.find('\n'));
    }
    ~LoopDevice() {
        if (!path_.empty())
            runCommand("losetup -d " + shellQuote(path_.string()));
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::filesystem::path& path() const { return path_; }
    explicit operator bool() const { return !path_.empty(); }

private:
    std::filesystem::path path_;
};

} // namespace morvex::test
