#pragma once

#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/System/Error.h"
#include "MorvexCore/System/FileHandle.h"

#include <filesystem>

namespace morvex {

// Another process holds the data root: running two launchers on one data
// root would let each rewrite the other's files from its own memory.
class DataRootInUse : public Error {
public:
    explicit DataRootInUse(std::filesystem::path folder);

    // The data root's folder.
    const std::filesystem::path& folder() const noexcept { return folder_; }

private:
    std::filesystem::path folder_;
};

// The exclusive claim of one process on a data root, held from construction
// until the object goes away: an flock on device/launcher.lock. The
// descriptor is close-on-exec, so apps the launcher starts never inherit the
// claim. Tools that only read the data root need not take it.
class DataRootLock {
public:
    static constexpr const char* fileName = "launcher.lock";

    // Creates device/ and the lock file when missing. Throws DataRootInUse
    // when another holder has the lock (also one in this process), and
    // std::system_error when the file cannot be opened or locked.
    explicit DataRootLock(const DataRoot& root);
    DataRootLock(DataRootLock&&) noexcept = default;
    DataRootLock& operator=(DataRootLock&&) noexcept = default;
    DataRootLock(const DataRootLock&) = delete;
    DataRootLock& operator=(const DataRootLock&) = delete;
    // Closing the descriptor gives the lock up.
    ~DataRootLock() = default;

    const std::filesystem::path& file() const noexcept { return file_; }

private:
    std::filesystem::path file_;
    FileHandle handle_;
};

} // namespace morvex
