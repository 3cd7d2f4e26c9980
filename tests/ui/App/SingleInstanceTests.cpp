/*
 * Tests SingleInstance, through which the first launcher for a data root listens on a local socket
 * and later starts hand it their files and a show or quit request. init points XDG_RUNTIME_DIR at
 * a fresh folder, so each test gets its own socket path and no socket outlives it. The running
 * side is served by the Qt event loop on the test thread, while each later start runs on a worker
 * thread. Forked children that drop to the user nobody play a foreign user; those tests need root
 * and skip without it.
 */
#include "MorvexUI/App/SingleInstance.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/ui/support/ModelFixture.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace morvex;
namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

// A later start hands its request over. handOff waits for the answer, so
// the running side must be served meanwhile: the later start runs on a
// thread of its own.
bool later(const QStringList& files,
           SingleInstance::Request request = SingleInstance::Request::show) {
    // done is atomic because the worker writes it while the test thread polls it; taken is read
    // only after join, which orders that access.
    std::atomic<bool> done = false;
    bool taken = false;
    std::thread thread([&] {
        // A separate SingleInstance on the same data root, so it connects as a second launcher
        // would rather than reusing the running object.
        taken = SingleInstance("/data/root").handOff(files, request);
        done = true;
    });
    // Joining only after done is set keeps the test thread out of a blocking join while handOff
    // still awaits its answer.
    test::waitFor([&] { return done.load(); });
    thread.join();
    return taken;
}

// Runs `body` in a child process as the user nobody. It reports one number
// back through `report` and ends; the child only makes system calls.
template <typename Body> pid_t forkAsNobody(int report, Body body) {
    // The parent gets the child's pid back at once; only the child goes on past this point.
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Groups are dropped and the gid set before the uid, since once the uid is nobody the process
    // may no longer change its groups; a failure exits with status 2 and writes no report.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
        ::_exit(2);
    // The result goes to the parent as a raw long, and _exit skips the atexit handlers and static
    // destructors the child inherited.
    const long result = body();
    (void)!::write(report, &result, sizeof result);
    ::_exit(0);
}

bool readable(int fd) {
    // A zero timeout makes poll a check that never blocks.
    pollfd poll{fd, POLLIN, 0};
    return ::poll(&poll, 1, 0) > 0;
}

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating NUL is copied when it fits; a longer path is cut at the size of sun_path.
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
    return address;
}

} // namespace

class SingleInstanceTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TemporaryFolder> runtime_;

private slots:
    void init() {
        // A new runtime folder for each test; cleanup deletes it again.
        runtime_ = std::make_unique<test::TemporaryFolder>();
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime_->path().string()));
    }
    void cleanup() { runtime_.reset(); }

    void aLaterStartHandsItsFilesToTheRunningOne() {
        SingleInstance running("/data/root");
        // Nothing listens yet, so handOff returns false, and only then does this side listen.
        QVERIFY(!running.handOff({}));
        QVERIFY(running.listen());
        QSignalSpy activated(&running, &SingleInstance::activated);
        QSignalSpy quit(&running, &SingleInstance::quitRequested);

        // A space and a non-ASCII letter must survive the transfer unchanged.
        QVERIFY(later({"/tmp/a b.mvx", "/tmp/ü.mvx"}, SingleInstance::Request::show));
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated.first().first().toStringList(),
                 QStringList({"/tmp/a b.mvx", "/tmp/ü.mvx"}));
        // An empty file list still activates, and its argument is an empty list.
        QVERIFY(later({}, SingleInstance::Request::show));
        QTRY_COMPARE(activated.size(), 2);
        QVERIFY(activated.last().first().toStringList().isEmpty());
        // quit raises quitRequested only, so activated stays at 2.
        QVERIFY(later({}, SingleInstance::Request::quit));
        QTRY_COMPARE(quit.size(), 1);
        QCOMPARE(activated.size(), 2);

        // Another data root is another launcher.
        QVERIFY(!SingleInstance("/other/root").handOff({}));
    }

    void aSocketLeftOverFromACrashedLauncherIsTakenOver() {
        const QString path = SingleInstance::socketPath("/data/root");
        // An empty regular file at the socket path: handOff cannot connect to it, and listen must
        // still succeed over it.
        test::writeFile(path.toStdString(), "");
        SingleInstance instance("/data/root");
        QVERIFY(!instance.handOff({}));
        QVERIFY(instance.listen());
    }

    // Whatever bytes a file name holds, it arrives as that one file: no
    // name can end the request, forge a "quit" or add files.
    void anyFileNameArrivesAsThatOneFile_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("line feed and quit") << "/tmp/a\nquit\n.mvx";
        QTest::newRow("a second request") << "/tmp/a.mvx\n\nopen /etc/passwd\n";
        QTest::newRow("carriage return and controls") << "/tmp/a\r\x01\t.mvx";
        QTest::newRow("spaces") << "/tmp/My Games/a b .mvx";
        QTest::newRow("percent signs") << "/tmp/100%25 %zz %.mvx";
        // fromUtf8 converts malformed input rather than failing, so the row carries whatever
        // string that conversion yields.
        QTest::newRow("not UTF-8, as the arguments read it")
            << QString::fromUtf8("/tmp/\xff\xfe\xc3.mvx");
        QTest::newRow("other scripts") << "/tmp/ゲーム/遊戲 ü.mvx";
        // 2000 repeats of "x/" give a name of 5 + 4000 + 5 = 4010 characters.
        QTest::newRow("very long") << "/tmp/" + QString("x/").repeated(2000) + "a.mvx";
    }
    void anyFileNameArrivesAsThatOneFile() {
        QFETCH(QString, file);
        SingleInstance running("/data/root");
        QVERIFY(running.listen());
        QSignalSpy activated(&running, &SingleInstance::activated);
        QSignalSpy quit(&running, &SingleInstance::quitRequested);
        // A second file follows the odd name, so a name that merged into its neighbour or split in
        // two would change the list.
        QVERIFY(later({file, "/tmp/b.mvx"}));
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated.first().first().toStringList(), QStringList({file, "/tmp/b.mvx"}));
        QCOMPARE(quit.size(), 0);
        // Asking it to quit still works.
        QVERIFY(later({}, SingleInstance::Request::quit));
        QTRY_COMPARE(quit.size(), 1);
        QCOMPARE(activated.size(), 1);
    }

    // Without a runtime folder the socket lives in a folder below the
    // temporary folder, used only when it is the user's own and private.
    void theFallbackFolderMustBeTheUsersOwn_data() {
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("usable");
        QTest::newRow("none yet") << "none" << true;
        QTest::newRow("own private folder") << "own" << true;
        QTest::newRow("link to a private folder") << "link" << false;
        QTest::newRow("mode 0755") << "open" << false;
        QTest::newRow("another user's") << "other owner" << false;
        QTest::newRow("a file") << "file" << false;
    }
    void theFallbackFolderMustBeTheUsersOwn() {
        QFETCH(QString, found);
        QFETCH(bool, usable);
        // Giving a folder to another user with chown needs root.
        if (found == "other owner" && ::geteuid() != 0)
            QSKIP("making a folder of another user needs root");
        test::TemporaryFolder temporary;
        // With no runtime folder, socketPath has to fall back to the folder named by TMPDIR.
        qunsetenv("XDG_RUNTIME_DIR");
        // The old TMPDIR is saved so the scope guard restores or unsets it on every exit from the
        // test, QSKIP and failures included.
        const std::optional<QByteArray> previousTemporary =
            qEnvironmentVariableIsSet("TMPDIR") ? std::optional(qgetenv("TMPDIR")) : std::nullopt;
        qputenv("TMPDIR", QByteArray::fromStdString(temporary.path().string()));
        auto restore = qScopeGuard([&] {
            if (previousTemporary)
                qputenv("TMPDIR", *previousTemporary);
            else
                qunsetenv("TMPDIR");
        });

        // The fallback folder expected below TMPDIR, named after the real user id.
        const fs::path folder = temporary / ("io.morvex.launcher-" + std::to_string(::getuid()));
        // Target of the link case; it must still be empty at the end, showing nothing was made
        // through the link.
        const fs::path elsewhere = temporary / "elsewhere";
        QCOMPARE(::mkdir(elsewhere.c_str(), 0700), 0);
        if (found == "own" || found == "open" || found == "other owner")
            QCOMPARE(::mkdir(folder.c_str(), 0700), 0);
        if (found == "open")
            QCOMPARE(::chmod(folder.c_str(), 0755), 0);
        if (found == "other owner")
            QCOMPARE(::chown(folder.c_str(), nobody, nobody), 0);
        if (found == "link")
            fs::create_directory_symlink(elsewhere, folder);
        if (found == "file")
            test::writeFile(folder, "");

        const QString path = SingleInstance::socketPath("/data/root");
        // socketPath names a file inside the fallback folder whatever state that folder is in.
        QCOMPARE(QFileInfo(path).absolutePath(), QString::fromStdString(folder.string()));
        SingleInstance instance("/data/root");
        if (!usable) {
            // What listens in a folder that is not ours is handed nothing.
            QLocalServer planted;
            // Where a folder path exists that is not ours, a planted server listens exactly where
            // the socket would go; with a plain file there, nothing can listen below it.
            const bool plantedListens = found != "file" && planted.listen(path);
            QVERIFY(!instance.handOff({"/tmp/secret.mvx"}));
            if (plantedListens) {
                bool timedOut = false;
                // A zero timeout returns false when no connection is pending, showing handOff
                // never connected.
                QVERIFY(!planted.waitForNewConnection(0, &timedOut));
            }
            // Closed first, so a refusal from listen cannot come from a server still bound there.
            planted.close();
            QVERIFY(!instance.listen());
            QVERIFY(fs::is_empty(elsewhere));
            return;
        }
        QVERIFY(instance.listen());
        struct stat status {};
        QCOMPARE(::lstat(folder.c_str(), &status), 0);
        QVERIFY(S_ISDIR(status.st_mode));
        // The folder must end up a real directory with mode 0700 exactly, including the "none"
        // case where listen creates it.
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        QSignalSpy activated(&instance, &SingleInstance::activated);
        QVERIFY(later({"/tmp/a.mvx"}));
        QTRY_COMPARE(activated.size(), 1);
    }

    // A connection from another user is closed before anything is read.
    void anotherUsersRequestIsClosedUnread() {
        if (::geteuid() != 0)
            QSKIP("connecting as another user needs root");
        SingleInstance running("/data/root");
        QVERIFY(running.listen());
        QSignalSpy activated(&running, &SingleInstance::activated);
        QSignalSpy quit(&running, &SingleInstance::quitRequested);
        // Let the other user reach the socket, as a shared folder would.
        const std::string path = SingleInstance::socketPath("/data/root").toStdString();
        // 0711 lets other users pass through the runtime folder without listing it, and 0777 on
        // the socket lets them connect.
        QCOMPARE(::chmod(runtime_->path().c_str(), 0711), 0);
        QCOMPARE(::chmod(path.c_str(), 0777), 0);

        int report[2];
        QCOMPARE(::pipe(report), 0);
        const sockaddr_un address = socketAddress(path);
        const pid_t child = forkAsNobody(report[1], [&]() -> long {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // A failed connect reports -1, which the parent's check for 0 rejects.
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                return -1;
            // A well-formed quit request ending in a blank line; had it been read, quitRequested
            // would fire.
            const char request[] = "quit\n\n";
            (void)!::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
            // MSG_NOSIGNAL above keeps a closed socket from killing the child with SIGPIPE;
            // answered counts the bytes the server sends before closing, so 0 means closed without
            // an answer.
            long answered = 0;
            char answer[64];
            for (ssize_t n; (n = ::read(fd, answer, sizeof answer)) > 0;)
                answered += n;
            return answered;
        });
        ::close(report[1]);
        QVERIFY(test::waitFor([&] { return readable(report[0]); }));
        // -2 stays distinct from the child's -1 and from any byte count, so a short read cannot
        // pass.
        long answered = -2;
        QCOMPARE(::read(report[0], &answered, sizeof answered), ssize_t(sizeof answered));
        ::close(report[0]);
        int status = 0;
        // Reaps the child so no zombie remains.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QCOMPARE(answered, 0L);
        QCOMPARE(quit.size(), 0);
        QCOMPARE(activated.size(), 0);
        // The user's own later start is still served.
        QVERIFY(later({"/tmp/a.mvx"}));
        QTRY_COMPARE(activated.size(), 1);
    }

    // A later start hands nothing to a socket another user listens on.
    void nothingIsHandedToAnotherUsersListener() {
        if (::geteuid() != 0)
            QSKIP("listening as another user needs root");
        // 0777 lets nobody create its own socket in the runtime folder.
        QCOMPARE(::chmod(runtime_->path().c_str(), 0777), 0);
        const std::string path = SingleInstance::socketPath("/data/root").toStdString();
        const sockaddr_un address = socketAddress(path);
        int ready[2], report[2];
        // ready tells the parent that the child is bound and listening, so handOff cannot run
        // before the planted server exists.
        QCOMPARE(::pipe(ready), 0);
        QCOMPARE(::pipe(report), 0);
        const pid_t child = forkAsNobody(report[1], [&]() -> long {
            const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(server, 4) != 0)
                return -1;
            (void)!::write(ready[1], "r", 1);
            const int fd = ::accept(server, nullptr, nullptr);
            long received = 0;
            char buffer[256];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                // The child replies once data arrives, so a client that sent anything would get an
                // answer; received counts all bytes, and 0 means handOff sent nothing.
                if (received == 0)
                    (void)!::send(fd, "ok\n", 3, MSG_NOSIGNAL);
                received += n;
            }
            return received;
        });
        ::close(ready[1]);
        ::close(report[1]);
        char byte = 0;
        // Blocks until the child writes "r"; if the child fails first, every write end is closed
        // and read returns 0, failing the comparison.
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
        ::close(ready[0]);

        const bool taken = SingleInstance("/data/root").handOff({"/tmp/secret.mvx"});
        const bool reported = test::waitFor([&] { return readable(report[0]); });
        // Without a report the child may still be blocked in accept or read, so it is killed and
        // waitpid returns.
        if (!reported)
            ::kill(child, SIGKILL);
        long received = -2;
        if (reported)
            QCOMPARE(::read(report[0], &received, sizeof received), ssize_t(sizeof received));
        ::close(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY(!taken);
        QVERIFY(reported);
        QCOMPARE(received, 0L);
    }

    // Unfinished requests cannot pile up: past a bound, connections are
    // closed at once, and one that does not finish in time is closed.
    void unfinishedRequestsAreBounded() {
        SingleInstance running("/data/root");
        // An hour-long timeout leaves the count bound as the only thing that can close these
        // connections.
        running.setRequestTimeout(std::chrono::hours(1));
        QVERIFY(running.listen());
        QSignalSpy activated(&running, &SingleInstance::activated);
        const QString path = SingleInstance::socketPath("/data/root");
        std::vector<std::unique_ptr<QLocalSocket>> silent;
        // Exactly maxPendingRequests connections that never send a byte fill every place.
        for (int i = 0; i < SingleInstance::maxPendingRequests; ++i) {
            auto& socket = silent.emplace_back(std::make_unique<QLocalSocket>());
            socket->connectToServer(path);
            QVERIFY(socket->waitForConnected());
        }
        QLocalSocket extra;
        extra.connectToServer(path);
        QVERIFY(extra.waitForConnected());
        // The connection past the bound is closed by the server, while the silent ones stay open.
        QTRY_COMPARE(extra.state(), QLocalSocket::UnconnectedState);
        for (const auto& socket : silent)
            QCOMPARE(socket->state(), QLocalSocket::ConnectedState);
        // One gives its place up: a later start is served again.
        silent.front()->abort();
        // later returns false until the freed place is noticed, so waitFor retries it.
        QVERIFY(test::waitFor([] { return later({"/tmp/a.mvx"}); }));
        QTRY_COMPARE(activated.size(), 1);
    }

    void aRequestThatStopsHalfwayIsClosed() {
        SingleInstance running("/data/root");
        // A 50 ms timeout makes the unfinished request expire quickly.
        running.setRequestTimeout(std::chrono::milliseconds(50));
        QVERIFY(running.listen());
        QSignalSpy activated(&running, &SingleInstance::activated);
        QLocalSocket slow;
        slow.connectToServer(SingleInstance::socketPath("/data/root"));
        QVERIFY(slow.waitForConnected());
        // One request line with no blank line after it, so the request never finishes.
        slow.write("open /tmp/a.mvx\n");
        slow.flush();
        // 20000 ms leaves the 50 ms timer ample margin.
        QTRY_COMPARE_WITH_TIMEOUT(slow.state(), QLocalSocket::UnconnectedState, 20000);
        QCOMPARE(activated.size(), 0);
    }
};

// QTEST_MAIN supplies main, and the .moc include is needed because the Q_OBJECT class is defined
// in this file.
QTEST_MAIN(SingleInstanceTests)
#include "SingleInstanceTests.moc"
