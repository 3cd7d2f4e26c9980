/*
 * Replaces files through a temporary sibling and a rename, syncs folders, and clears leftover
 * temporaries. writeFileAtomically names its temporary ".<name>.tmp-" followed by six characters
 * that mkostemp fills in. isTemporaryName matches that exact shape, so sweepInterruptedWrites
 * removes only such files, and only those modified before this process started.
 * writeFileAtomically does not sync the folder; syncFolder does that as a separate call.
 */
#include "MorvexCore/System/AtomicFile.h"

#include "MorvexCore/System/FileHandle.h"
#include "MorvexCore/System/ProcessInfo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex {

namespace {

constexpr std::string_view temporarySuffix = ".tmp-";
constexpr std::size_t uniqueLength = 6; // the XXXXXX that mkostemp fills in

// ".<name>.tmp-XXXXXX", as writeFileAtomically names its temporary files.
bool isTemporaryName(std::string_view name) {
    constexpr std::size_t tail = temporarySuffix.size() + uniqueLength;
    // A match needs a leading dot, at least one name character, the suffix and six characters: 2 +
    // 5 + 6 = 13 bytes at least, as in ".a.tmp-Ab3xYz".
    if (name.size() < 2 + tail || name.front() != '.')
        return false;
    std::string_view unique = name.substr(name.size() - uniqueLength);
    return name.substr(name.size() - tail, temporarySuffix.size()) == temporarySuffix &&
           std::all_of(unique.begin(), unique.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

} // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path folder = target.parent_path();
    // A bare filename has an empty parent; "." keeps the temporary in the current folder, next to
    // the target.
    if (folder.empty())
        folder = ".";
    std::string name = ".";
    name += target.filename().string();
    name += temporarySuffix;
    name += "XXXXXX";
    std::string pattern = (folder / name).string();
    // mkostemp replaces XXXXXX in pattern in place and creates the file exclusively, so afterwards
    // pattern holds the real temporary path that rename and unlink use.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throwErrno(target.c_str());
    FileHandle file(fd);
    // Any failure from here on, rename included, unlinks the temporary and rethrows the original
    // exception.
    try {
        file.writeAll(std::as_bytes(std::span(bytes.data(), bytes.size())));
        // mkostemp creates the file with mode 0600; fchmod sets the final mode before the file
        // appears under the target name.
        if (::fchmod(file.fd(), 0644) != 0)
            throwErrno("fchmod");
        // The data must reach the disk before the rename, or a crash could leave the target name
        // on an empty or partial file.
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

void syncFolder(const std::filesystem::path& folder) {
    int fd;
    do {
        // open is retried while it is interrupted by a signal (EINTR).
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwErrno(folder.c_str());
    FileHandle handle(fd);
    if (::fsync(fd) != 0)
        throwErrno(folder.c_str());
}

void sweepInterruptedWrites(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::optional<std::uint64_t> started = processStartTime(::getpid());
    if (!started)
        return; // nothing tells a leftover from a write under way
    std::error_code error;
    // An error opening or advancing the iterator ends the sweep quietly, in keeping with its
    // never-fails rule.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!isTemporaryName(it->path().filename().string()))
            continue;
        struct stat status {};
        // lstat does not follow links, so a symbolic link with a temporary name is removed itself
        // and its target is never touched; directories and other kinds are skipped.
        if (::lstat(it->path().c_str(), &status) != 0 ||
            !(S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)))
            continue;
        auto modified = std::chrono::seconds(status.st_mtim.tv_sec) +
                        std::chrono::nanoseconds(status.st_mtim.tv_nsec);
        // The modification time is converted to microseconds and compared with the process start
        // time. A file modified at or after the start may belong to a write under way and is kept.
        if (std::chrono::duration_cast<std::chrono::microseconds>(modified).count() >=
            static_cast<std::int64_t>(*started))
            continue;
        ::unlink(it->path().c_str());
    }
}

} // namespace morvex
