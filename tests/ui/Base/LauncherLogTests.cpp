#include "MorvexUI/Base/LauncherLog.h"
#include "tests/support/Fifos.h"
#include "tests/support/TemporaryFolder.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace morvex;
namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

const QRegularExpression linePattern("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z (.*)$");

std::string readFile(const fs::path& path) {
    return test::readFile(path);
}

QStringList entries(const QString& text) {
    QStringList result;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        const auto match = linePattern.match(line);
        result << (match.hasMatch() ? match.captured(1) : "<malformed> " + line);
    }
    return result;
}

// A line of exactly `bytes` bytes with its line feed.
std::string lineOf(std::size_t bytes, char fill) {
    return std::string(bytes - 1, fill) + "\n";
}

} // namespace

class LauncherLogTests : public QObject {
    Q_OBJECT

private slots:
    void writesLinesWithTimeMessageAndError() {
        test::TemporaryFolder folder;
        {
            LauncherLog log(folder / "device");
            QSignalSpy changed(&log, &LauncherLog::textChanged);
            log.log("Morvex Launcher 1.0 on Debian (x86_64-apple-darwin).");
            log.log("Cannot install a.mvx", QString("the package is broken"));
            QCOMPARE(changed.count(), 2);
            QCOMPARE(entries(log.text()),
                     QStringList({"Morvex Launcher 1.0 on Debian (x86_64-apple-darwin).",
                                  "Cannot install a.mvx: the package is broken"}));
        }
        // The file holds what the text shows, and a new log reads it back.
        const std::string written = readFile(folder / "device/launcher.log");
        LauncherLog reopened(folder / "device");
        QCOMPARE(reopened.text(), QString::fromStdString(written));
        QCOMPARE(entries(reopened.text()).size(), 2);
    }

    // A message or error holding line breaks must not forge lines of its own.
    void lineBreaksInTextsBecomeSpaces() {
        test::TemporaryFolder folder;
        LauncherLog log(folder / "device");
        log.log("Cannot open A\n2026-01-01T00:00:00Z forged",
                QString("one\r\ntwo\vthree\fx\u0085y\u2028z\u2029end"));
        log.flush();
        const QStringList lines = entries(QString::fromStdString(readFile(log.file())));
        QCOMPARE(lines, QStringList({"Cannot open A 2026-01-01T00:00:00Z forged: one  "
                                     "two three x y z end"}));
    }

    void cutsTheEntryTo2048Characters_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("expected");
        const QString long1 = QString(3000, 'm');
        QTest::newRow("long message with error") << long1 << "boom" << QString(2048, 'm');
        QTest::newRow("error pushed past the end")
            << QString(2040, 'm') << "0123456789" << QString(2040, 'm') + ": 012345";
        // User-perceived characters: an accented letter made of two code points counts once.
        const QString accented = QString("e\u0301").repeated(2100);
        QTest::newRow("graphemes") << accented << QString() << QString("e\u0301").repeated(2048);
        QTest::newRow("no error, no separator") << "plain" << QString() << "plain";
    }
    void cutsTheEntryTo2048Characters() {
        QFETCH(QString, message);
        QFETCH(QString, error);
        QFETCH(QString, expected);
        test::TemporaryFolder folder;
        LauncherLog log(folder / "device");
        log.log(message, error.isNull() ? std::nullopt : std::optional<QString>(error));
        QCOMPARE(entries(log.text()), QStringList{expected});
    }

    void loadsTheTailOfALargeFile_data() {
        QTest::addColumn<int>("extra");
        QTest::addColumn<int>("expectedLines");
        // 128 lines of 1,024 bytes are exactly the limit: all load.
        QTest::newRow("exactly the limit") << 0 << 128;
        // One byte more, and the first line is cut, so it is left out.
        QTest::newRow("one byte over") << 1 << 127;
    }
    void loadsTheTailOfALargeFile() {
        QFETCH(int, extra);
        QFETCH(int, expectedLines);
        test::TemporaryFolder folder;
        std::string content(static_cast<std::size_t>(extra), 'x');
        for (int i = 0; i < 128; ++i)
            content += lineOf(1024, static_cast<char>('a' + i % 26));
        fs::create_directories(folder / "device");
        test::writeFile(folder / "device/launcher.log", content);
        LauncherLog log(folder / "device");
        QCOMPARE(log.text().split('\n', Qt::SkipEmptyParts).size(), expectedLines);
        QVERIFY(content.ends_with(log.text().toStdString()));
    }

    void aTailWithoutLineBreakLoadsEmpty() {
        test::TemporaryFolder folder;
        fs::create_directories(folder / "device");
        test::writeFile(folder / "device/launcher.log", std::string(LauncherLog::limit + 10, 'x'));
        LauncherLog log(folder / "device");
        QCOMPARE(log.text(), QString());
    }

    void trimsToWholeLinesPastTheLimit() {
        test::TemporaryFolder folder;
        LauncherLog log(folder / "device");
        const QString message(200, 'w');
        std::size_t before = 0, size = 0;
        do {
            before = size;
            log.log(message);
            size = static_cast<std::size_t>(log.text().toUtf8().size());
        } while (size > before);
        QVERIFY(before > LauncherLog::limit - 300);
        QVERIFY(size <= LauncherLog::limit);
        log.log("after");
        log.flush();
        // Whole lines only, the newest last, and the file holds exactly the text.
        for (const QString& line : log.text().split('\n', Qt::SkipEmptyParts))
            QVERIFY2(linePattern.match(line).hasMatch(), qPrintable(line));
        QVERIFY(entries(log.text()).endsWith("after"));
        QCOMPARE(readFile(log.file()), log.text().toStdString());
    }

    // However long the entry and whatever the file held, the newest line
    // stays whole, within the byte bound, and the file is never left empty.
    void theNewestLineIsAlwaysKept_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // One letter and 70,000 combining marks: a single user-perceived
        // character of 140 KB, as a hostile package name can carry.
        const QString grapheme = "a" + QString(70000, QChar(0x0301));
        const QString graphemeKept =
            "a" + QString(LauncherLog::maxEntryBytes / 2 - 1, QChar(0x0301));
        QByteArray manyLines;
        for (int i = 0; i < 200; ++i)
            manyLines += "2026-01-31T09:05:00Z " + QByteArray(1000, 'a' + i % 26) + "\n";
        QTest::newRow("huge grapheme, no file") << QByteArray() << grapheme << graphemeKept;
        QTest::newRow("huge grapheme over many lines") << manyLines << grapheme << graphemeKept;
        // A log whose last line never got its line feed (the launcher ended
        // while writing): the trim finds no line feed before the newest line.
        QTest::newRow("old log without a final line feed")
            << QByteArray(127 * 1024, 'x') << QString(2000, 'm') << QString(2000, 'm');
        // Code points of four UTF-8 bytes are never split at the byte bound.
        const QString emoji = QString::fromUtf8("\U0001F600");
        QTest::newRow("long line of emoji")
            << manyLines << emoji.repeated(2) + QString(30000, QChar(0x0301))
            << emoji.repeated(2) + QString(LauncherLog::maxEntryBytes / 2 - 4, QChar(0x0301));
        QTest::newRow("many short lines") << manyLines << "short"
                                          << "short";
    }
    void theNewestLineIsAlwaysKept() {
        QFETCH(QByteArray, before);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        test::TemporaryFolder folder;
        fs::create_directories(folder / "device");
        if (!before.isEmpty())
            test::writeFile(folder / "device/launcher.log", before.toStdString());
        LauncherLog log(folder / "device");
        log.log(message);
        log.flush();
        const std::string written = readFile(log.file());
        QVERIFY(!written.empty());
        QVERIFY(entries(log.text()).endsWith(expected));
        QVERIFY(entries(QString::fromStdString(written)).endsWith(expected));
        QVERIFY(static_cast<std::size_t>(log.text().toUtf8().size()) <= LauncherLog::limit);
        QVERIFY(QString::fromStdString(written).endsWith(log.text()));
    }

    void aDeletedFileStartsAnewWithTheNextLine() {
        test::TemporaryFolder folder;
        LauncherLog log(folder / "device");
        log.log("first");
        log.flush();
        fs::remove(log.file());
        log.log("second");
        log.flush();
        QCOMPARE(entries(QString::fromStdString(readFile(log.file()))), QStringList{"second"});
        QCOMPARE(entries(log.text()), QStringList({"first", "second"}));
    }

    // A FIFO in place of the log would hold up the start before any window
    // appears; it reads as no log, and the next line replaces it with a file.
    void aFIFOInPlaceOfTheFileIsNotWaitedOn() {
        test::TemporaryFolder folder;
        fs::create_directories(folder / "device");
        const fs::path file = folder / "device/launcher.log";
        QCOMPARE(::mkfifo(file.c_str(), 0644), 0);
        QString text;
        QVERIFY(test::returnsWithoutAWriter(file, [&] {
            LauncherLog log(folder / "device");
            log.log("after the FIFO");
            log.flush();
            text = log.text();
        }));
        QCOMPARE(entries(text), QStringList{"after the FIFO"});
        QVERIFY(fs::is_regular_file(fs::symlink_status(file)));
        QCOMPARE(entries(QString::fromStdString(readFile(file))), QStringList{"after the FIFO"});
    }

    // The folder may be written but the log file may not: its lines stay,
    // and the new one is kept in the text only.
    void aLogFileThatCannotBeWrittenKeepsItsLines() {
        test::TemporaryFolder folder;
        const fs::path device = folder / "device";
        fs::create_directories(device);
        const std::string older = "2026-01-31T09:05:00Z an older line\n";
        test::writeFile(device / "launcher.log", older);
        // Root writes any file: it logs as the user nobody, who owns the
        // folder but not the file.
        const bool root = ::geteuid() == 0;
        if (root) {
            fs::permissions(folder.path(), fs::perms::others_exec, fs::perm_options::add);
            QCOMPARE(::chown(device.c_str(), nobody, nobody), 0);
        } else {
            fs::permissions(device / "launcher.log", fs::perms::owner_read);
        }
        const pid_t child = root ? ::fork() : 0;
        QVERIFY(child >= 0);
        if (child == 0) {
            if (root &&
                (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
                ::_exit(2);
            LauncherLog log(device);
            log.log("a newer line");
            log.flush();
            const bool kept = entries(log.text()) == QStringList({"an older line", "a newer line"});
            if (root)
                ::_exit(kept ? 0 : 1);
            QVERIFY(kept);
        } else {
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        }
        QCOMPARE(readFile(device / "launcher.log"), older);
    }

    void aFolderThatCannotBeMadeKeepsTheTextOnly() {
        test::TemporaryFolder folder;
        test::writeFile(folder / "device", "not a folder");
        LauncherLog log(folder / "device");
        log.log("kept in memory");
        log.flush();
        QCOMPARE(entries(log.text()), QStringList{"kept in memory"});
        QCOMPARE(readFile(folder / "device"), std::string("not a folder"));
    }
};

QTEST_GUILESS_MAIN(LauncherLogTests)
#include "LauncherLogTests.moc"
