#include "MorvexCore/System/AtomicFile.h"

#include "MorvexCore/System/FileHandle.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex {

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::string name = ".";
    name += target.filename().string();
    name += ".tmp-XXXXXX";
    std::string pattern = (folder / name).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throwErrno(target.c_str());
    FileHandle file(fd);
    try {
        file.writeAll(std::as_bytes(std::span(bytes.data(), bytes.size())));
        if (::fchmod(file.fd(), 0644) != 0)
            throwErrno("fchmod");
        if (::fsync(file.fd()) != 0)
            throwErrno("fsync");
        file.close();
        if (::rename(pattern.c_str(), target.c_str()) != 0)
            throwErrno(target.c_str());
    } catch (...) {
        ::unlink(pattern.c_str());
        throw;
    }
}

} // namespace morvex
