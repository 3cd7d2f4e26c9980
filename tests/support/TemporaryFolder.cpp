/*
 * Creates a uniquely named folder under the system temporary folder and removes it, with
 * everything inside, when the value goes away. Alongside it are small helpers the tests share.
 * runChecked returns a command's output and records a test failure, without stopping the test,
 * when the exit status is not 0. writeFile and readFile move whole files as raw bytes and throw
 * when they fail.
 */
#include "tests/support/TemporaryFolder.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>

namespace morvex::test {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvex-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the path of the folder it
    // created.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // A directory gets owner permissions when the iterator visits it, before the iterator goes
        // inside. Symlinks are skipped so that nothing outside the folder changes, and errors go
        // to ignored instead of being thrown.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

std::string runChecked(const std::string& commandLine) {
    CommandResult result = runCommand(commandLine);
    // EXPECT_EQ does not end the test, so the output is returned even after a failure.
    EXPECT_EQ(result.status, 0) << "command failed: " << commandLine << "\n" << result.output;
    return result.output;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    // Truncates an existing file. A failed open or a failed write both leave the stream failed and
    // end in the throw.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // One read of the whole file: card images in tests run to tens of megabytes.
    std::string bytes;
    in.seekg(0, std::ios::end);
    // tellg at the end gives the size, so a single read can fill a buffer sized exactly to the
    // file.
    const std::streamoff size = in.tellg();
    if (size < 0) // not seekable
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0, std::ios::beg);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

} // namespace morvex::test
