#include "MorvexCore/Shared/DataRootLock.h"
#include "tests/support/TemporaryFolder.h"

#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morvex {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;

// Another process that tries to take the lock of a data root and tells the
// test whether it got it ('L') or found the root in use ('U'); it keeps what
// it got until the test lets it go.
class OtherLauncher {
public:
    explicit OtherLauncher(const DataRoot& root) {
        int answer[2], release[2];
        if (::pipe(answer) != 0 || ::pipe(release) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(answer[0]);
            ::close(release[1]);
            char outcome = '?';
            try {
                DataRootLock lock(root);
                outcome = 'L';
                (void)!::write(answer[1], &outcome, 1);
                char ignored;
                (void)!::read(release[0], &ignored, 1);
            } catch (const DataRootInUse&) {
                outcome = 'U';
                (void)!::write(answer[1], &outcome, 1);
            } catch (...) {
                (void)!::write(answer[1], &outcome, 1);
            }
            ::_exit(0);
        }
        ::close(answer[1]);
        ::close(release[0]);
        release_ = release[1];
        if (::read(answer[0], &outcome_, 1) != 1)
            outcome_ = '?';
        ::close(answer[0]);
    }
    ~OtherLauncher() { quit(); }

    char outcome() const { return outcome_; }
    void quit() {
        if (pid_ <= 0)
            return;
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    char outcome_ = '?';
};

TEST(DataRootLock, ASecondProcessOnTheSameDataRootIsRefused) {
    TemporaryFolder folder;
    DataRoot root(folder / "root");
    {
        DataRootLock lock(root);
        OtherLauncher other(root);
        EXPECT_EQ(other.outcome(), 'U');
    }
    // Once the first launcher is gone the next one gets the data root, and
    // holds it against this one.
    OtherLauncher other(root);
    ASSERT_EQ(other.outcome(), 'L');
    try {
        DataRootLock lock(root);
        ADD_FAILURE() << "a second launcher took a data root that is in use";
    } catch (const DataRootInUse& error) {
        EXPECT_EQ(error.folder(), root.url());
        EXPECT_NE(std::string(error.what()).find(root.url().string()), std::string::npos)
            << error.what();
    }
    other.quit();
    EXPECT_NO_THROW(DataRootLock{root});
}

TEST(DataRootLock, HeldForTheLifeOfTheObjectAndItsMoves) {
    TemporaryFolder folder;
    DataRoot root(folder / "new" / "root");
    std::optional<DataRootLock> held;
    held.emplace(root); // device/ does not exist yet
    EXPECT_TRUE(fs::is_regular_file(root.device(DataRootLock::fileName)));
    EXPECT_THROW(DataRootLock{root}, DataRootInUse);

    DataRootLock moved = std::move(*held);
    held.reset();
    EXPECT_THROW(DataRootLock{root}, DataRootInUse);
    EXPECT_EQ(OtherLauncher(root).outcome(), 'U');

    DataRootLock{std::move(moved)}; // the lock ends with its last owner
    EXPECT_EQ(OtherLauncher(root).outcome(), 'L');
    // Another data root is a claim of its own.
    DataRootLock again(root);
    EXPECT_NO_THROW(DataRootLock{DataRoot(folder / "other")});
}

TEST(DataRootLock, AppsStartedWhileItIsHeldDoNotKeepIt) {
    TemporaryFolder folder;
    DataRoot root(folder / "root");
    std::optional<DataRootLock> lock(std::in_place, root);
    pid_t child = -1;
    const char* argv[] = {"sleep", "60", nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    lock.reset();
    // The game outlives the launcher; the next launcher must still start.
    EXPECT_EQ(OtherLauncher(root).outcome(), 'L');
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(DataRootLock, SomethingOtherThanAFileInItsPlaceIsAnErrorNotAHang) {
    TemporaryFolder folder;
    DataRoot root(folder / "root");
    fs::create_directories(root.device());
    const fs::path lockFile = root.device(DataRootLock::fileName);
    ASSERT_EQ(::mkfifo(lockFile.c_str(), 0644), 0);
    EXPECT_THROW(DataRootLock{root}, std::system_error);
    fs::remove(lockFile);
    fs::create_symlink(folder / "elsewhere", lockFile);
    EXPECT_THROW(DataRootLock{root}, std::system_error);
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

} // namespace
} // namespace morvex
