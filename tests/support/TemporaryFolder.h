#pragma once

#include "tests/support/Command.h"

#include <filesystem>
#include <string>

namespace morvex::test {

// A fresh folder below the system's temporary folder, removed with its
// contents when the value goes away.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return path_ / child;
    }

private:
    std::filesystem::path path_;
};

// The same, failing the current test when the command does not exit with 0.
std::string runChecked(const std::string& commandLine);

void writeFile(const std::filesystem::path& path, std::string_view bytes);
std::string readFile(const std::filesystem::path& path);

} // namespace morvex::test
