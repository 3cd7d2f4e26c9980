#include "MorvexCore/Shared/DataRootLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace morvex {

namespace fs = std::filesystem;

DataRootInUse::DataRootInUse(fs::path folder)
    : Error("Another Morvex Launcher is already using the data folder " + folder.string()),
      folder_(std::move(folder)) {}

DataRootLock::DataRootLock(const DataRoot& root) : file_(root.device(fileName)) {
    createDirectoryWithIntermediates(root.device());
    // Not blocking, not through a link: something planted in the lock file's
    // place must not hang the start or redirect the open.
    int fd;
    do
        fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwErrno(file_.c_str());
    handle_ = FileHandle(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throwErrno(file_.c_str());
    if (!S_ISREG(status.st_mode))
        throwErrno(EINVAL, file_.c_str());
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (errno == EWOULDBLOCK)
            throw DataRootInUse(root.url());
        throwErrno(file_.c_str());
    }
}

} // namespace morvex
