/*
 * Tests ProcessGroup::spawn and environmentBlock on Linux, observing the results through /proc.
 * Most cases start a real /bin/sh -c child whose commands end by creating a "done" file. The test
 * then polls with waitUntil until that file appears and until processState stops reporting the
 * child, without the test ever calling waitpid on it. The checks cover the environment, inherited
 * descriptors, process group, working folder, standard streams, group signals and start failures.
 */
#include "MorvexCore/Library/ProcessGroup.h"
#include "MorvexCore/Shared/PackageError.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/TemporaryFolder.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Environment = std::map<std::string, std::string>;
using test::processState;
using test::readFile;
using test::TemporaryFolder;
using test::waitUntil;

// Each test gets a new TemporaryFolder, which is also runShell's default working folder for the
// child.
class ProcessGroupTest : public ::testing::Test {
protected:
    TemporaryFolder folder;

    // Runs the commands with /bin/sh -c; they end by creating the file "done".
    pid_t runShell(const std::string& commands, const Environment& environment = {},
                   const fs::path& workingFolder = {}) {
        return ProcessGroup::spawn("/bin/sh", {"-c", commands}, environment,
                                   workingFolder.empty() ? folder.path() : workingFolder);
    }

    // Shell-quoted, so folder names holding spaces or quotes survive inside the sh -c command
    // line.
    std::string path(const std::string& name) const {
        return test::shellQuote((folder / name).string());
    }

    bool waitForDone() {
        return waitUntil([&] { return fs::exists(folder / "done"); }, 10s);
    }

    // True only once processState no longer reports the pid at all; gives up after 10 seconds.
    static bool reaped(pid_t pid) {
        return waitUntil([&] { return !processState(pid).has_value(); }, 10s);
    }
};

// /proc/<pid>/environ ends every entry with a NUL, so "A=\0B=2\0" splits into {"A=", "B=2"} and
// empty text into no entries.
std::vector<std::string> splitAtNul(const std::string& text) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

TEST_F(ProcessGroupTest, ChildSeesExactlyTheGivenEnvironment) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        Environment environment;
        std::vector<std::string> expected; // as the kernel handed it to the child
    };
    // std::map iterates its keys in sorted order, so A, B, LANG and MORVEX_APP_ID come out in that
    // order. A NUL inside a value cuts the entry short, because the C string ends there.
    const Case cases[] = {
        {"empty", {}, {}},
        {"several, in map order",
         {{"MORVEX_APP_ID", "com.example.game"},
          {"B", "x y=z"},
          {"A", ""},
          {"LANG", "ja_JP.UTF-8"}},
         {"A=", "B=x y=z", "LANG=ja_JP.UTF-8", "MORVEX_APP_ID=com.example.game"}},
        {"non-ASCII", {{"NAME", "漢字 café"}}, {"NAME=漢字 café"}},
        {"a NUL ends the entry", {{"N", "a\0b"s}}, {"N=a"}},
    };
    // Set in the launcher's own environment, so any inheritance from the launcher would show up as
    // an extra entry in every case.
    ASSERT_EQ(::setenv("MORVEX_TEST_LAUNCHER_ONLY", "1", 1), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The done file from the previous case must go, or waitForDone would return at once.
        fs::remove(folder / "done");
        // $$ is the shell itself, which is the process spawn started, and its environ shows the
        // block it was handed at exec.
        pid_t child =
            runShell("/bin/cat /proc/$$/environ > " + path("environ") + "; : > " + path("done"),
                     c.environment);
        ASSERT_TRUE(waitForDone());
        EXPECT_EQ(splitAtNul(readFile(folder / "environ")), c.expected);
        EXPECT_TRUE(reaped(child));
    }
    ::unsetenv("MORVEX_TEST_LAUNCHER_ONLY");
}

TEST_F(ProcessGroupTest, ChildLeadsItsOwnGroupWithOnlyTheStandardDescriptors) {
    // Descriptors the launcher holds open without close-on-exec.
    int plain = ::open("/dev/null", O_RDONLY);
    // F_DUPFD returns the lowest free descriptor at or above 200. Like the plain open and the
    // socket pair, it is not close-on-exec.
    int high = ::fcntl(plain, F_DUPFD, 200);
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    ASSERT_GE(plain, 0);
    ASSERT_GE(high, 200);
    fs::create_directories(folder / "work");

    // sleep opens nothing of its own once it runs, so /proc shows what it inherited.
    pid_t child = ProcessGroup::spawn("/bin/sleep", {"30"}, {}, folder / "work");
    ::close(plain);
    ::close(high);
    ::close(sockets[0]);
    ::close(sockets[1]);
    // The launcher closed its copies right after spawn, so anything the child still holds was
    // inherited at spawn time.
    fs::path proc = "/proc/" + std::to_string(child);
    // Once exe points at sleep, the exec has happened. canonical resolves /bin in case it is a
    // link to another folder.
    EXPECT_TRUE(waitUntil(
        [&] { return fs::read_symlink(proc / "exe") == fs::canonical("/bin/sleep"); }, 10s));
    // The dynamic loader opens and closes libraries of its own after the exec,
    // for however long a loaded machine takes; a leaked descriptor stays open
    // for good, so waiting for the standard three alone is still a sharp test.
    auto descriptors = [&] {
        std::set<std::string> names;
        std::error_code error;
        // An error simply ends the scan, since the directory can change or vanish while it is
        // being read.
        for (fs::directory_iterator it(proc / "fd", error), end; !error && it != end;
             it.increment(error))
            names.insert(it->path().filename().string());
        return names;
    };
    const std::set<std::string> standard{"0", "1", "2"};
    EXPECT_TRUE(waitUntil([&] { return descriptors() == standard; }, 10s))
        << ::testing::PrintToString(descriptors());
    // Standard input comes from /dev/null, not from the launcher's stdin.
    EXPECT_EQ(fs::read_symlink(proc / "fd/0"), "/dev/null");
    EXPECT_EQ(fs::read_symlink(proc / "cwd"), fs::canonical(folder / "work"));
    // Only the child's working folder is set; the launcher's own stays where it was.
    EXPECT_NE(fs::current_path(), fs::canonical(folder / "work"));

    EXPECT_EQ(::getpgid(child), child);
    std::string stat = readFile(proc / "stat");
    // The command name in parentheses may itself hold spaces or ')', so parsing starts after the
    // last ')' and skips ") ". The next three fields are state, parent pid and process group.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    char state;
    pid_t parent, group;
    fields >> state >> parent >> group;
    EXPECT_EQ(parent, ::getpid());
    EXPECT_EQ(group, child);
    EXPECT_NE(group, ::getpgrp());

    // A negative pid signals the whole group whose id is the child's pid.
    ASSERT_EQ(::kill(-child, SIGKILL), 0);
    EXPECT_TRUE(reaped(child));
}

TEST_F(ProcessGroupTest, OutputGoesToTheLaunchersOwnStandardOutputAndError) {
    enum class Standard { plain, closeOnExec, errorClosed };
    struct Case {
        const char* name;
        Standard standard; // how the launcher holds its descriptors 1 and 2
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"plain", Standard::plain, "to-out\nstdin-empty\n", "to-err\n"},
        // A launcher started with its own streams marked close-on-exec still shares them.
        {"close-on-exec", Standard::closeOnExec, "to-out\nstdin-empty\n", "to-err\n"},
        // What the launcher has closed stays closed, and the start does not fail for it.
        {"error closed", Standard::errorClosed, "to-out\nstdin-empty\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder / "done");
        // Opened close-on-exec, so only the copies placed at 1 and 2 can reach the child.
        int out = ::open((folder / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = ::open((folder / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Copies of the real streams, put back once the case is over.
        int savedOut = ::dup(1), savedErr = ::dup(2);
        ::fflush(stdout);
        // Buffered test output is flushed first so it still goes to the real stdout. dup3 with
        // O_CLOEXEC marks the new 1 and 2 close-on-exec; with 0 it leaves them inheritable.
        int flags = c.standard == Standard::closeOnExec ? O_CLOEXEC : 0;
        ::dup3(out, 1, flags);
        ::dup3(err, 2, flags);
        // The child then starts with no descriptor 2, so its write there fails and the err file
        // stays empty.
        if (c.standard == Standard::errorClosed)
            ::close(2);
        pid_t child = -1;
        std::string failure;
        // A throw is caught rather than left to escape, so the real streams are restored before
        // any assertion can end the test.
        try {
            // Standard input is /dev/null, so read fails at once and the shell prints stdin-empty.
            child = runShell("echo to-out; echo to-err >&2; "
                             "if read line; then echo stdin-data; else echo stdin-empty; fi; : > " +
                             path("done"));
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Streams are put back only once the child is reaped: with 2 closed,
        // the reaper's own descriptor for the child may sit there meanwhile.
        bool done = failure.empty() && waitForDone() && reaped(child);
        ::dup2(savedOut, 1);
        ::dup2(savedErr, 2);
        for (int fd : {out, err, savedOut, savedErr})
            ::close(fd);

        // Asserted only after the streams are back, so the failure message reaches the real
        // output.
        ASSERT_EQ(failure, "");
        EXPECT_TRUE(done);
        EXPECT_EQ(readFile(folder / "out"), c.out);
        EXPECT_EQ(readFile(folder / "err"), c.err);
    }
}

TEST_F(ProcessGroupTest, SignalToTheGroupReachesEveryMember) {
    // Orphans come back to this process, so the test can collect the grandchild itself.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The sleep runs in the shell's background and so joins the child's group. wait keeps the
    // shell alive until the signal arrives.
    pid_t child = runShell("/bin/sleep 30 & echo $! > " + path("grandchild") + "; : > " +
                           path("done") + "; wait");
    ASSERT_TRUE(waitForDone());
    pid_t grandchild = std::stoi(readFile(folder / "grandchild"));
    EXPECT_EQ(::getpgid(grandchild), child);

    ASSERT_EQ(::kill(-child, SIGTERM), 0);
    EXPECT_TRUE(reaped(child));
    // Once the shell dies, the grandchild becomes this process's child, so each poll collects it
    // with a non-blocking waitpid; otherwise it would linger as a zombie.
    EXPECT_TRUE(waitUntil(
        [&] {
            ::waitpid(grandchild, nullptr, WNOHANG);
            return !processState(grandchild).has_value();
        },
        10s));
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(ProcessGroupTest, ChildrenThatEndAtOnceAreReaped) {
    std::vector<pid_t> children;
    // Seventy-five short-lived children end close together: /bin/true run directly, a shell
    // exiting with status 3, and a shell sleeping 0.1 s. Each must be reaped without the test
    // waiting for it.
    for (int i = 0; i < 25; ++i) {
        children.push_back(ProcessGroup::spawn("/bin/true", {}, {}, folder.path()));
        children.push_back(runShell("exit 3"));
        children.push_back(runShell("/bin/sleep 0.1"));
    }
    for (pid_t child : children)
        EXPECT_TRUE(reaped(child)) << child << " is still there in state " << *processState(child);
}

TEST_F(ProcessGroupTest, StartFailuresNameTheFileAndLeaveNothing) {
    // Readable and writable by the owner but not executable.
    test::writeFile(folder / "plain.txt", "not a program");
    fs::permissions(folder / "plain.txt", fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        const char* name;
        fs::path executable;
        fs::path workingFolder;
        std::string message;
    };
    // Messages give only the file's name, not its folder. A missing working folder is reported
    // under the executable's name, sh here, and a folder used as the executable gives Permission
    // denied.
    const Case cases[] = {
        {"missing entry file", folder / "nothing-here", folder.path(),
         "cannot start nothing-here: No such file or directory"},
        {"not executable", folder / "plain.txt", folder.path(),
         "cannot start plain.txt: Permission denied"},
        {"a folder", folder / "sub", folder.path(), "cannot start sub: Permission denied"},
        {"missing working folder", "/bin/sh", folder / "missing",
         "cannot start sh: No such file or directory"},
    };
    fs::create_directories(folder / "sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ProcessGroup::spawn(c.executable, {}, {}, c.workingFolder);
            ADD_FAILURE() << "started";
        } catch (const PackageError& error) {
            EXPECT_EQ(error, PackageError::io(c.message));
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // No child of this process is left behind, not even a zombie.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(EnvironmentBlockTest, OneEntryPerVariableInMapOrder) {
    // Each variable becomes KEY=value in key order; an '=' inside a value is kept, and an empty
    // value gives "C=".
    EXPECT_TRUE(environmentBlock({}).empty());
    EXPECT_EQ(environmentBlock({{"B", "2"}, {"A", "1=1"}, {"C", ""}}),
              (std::vector<std::string>{"A=1=1", "B=2", "C="}));
}

} // namespace
} // namespace morvex
