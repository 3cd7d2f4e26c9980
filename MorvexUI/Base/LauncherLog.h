#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace morvex {

// The launcher's own log: device/launcher.log below the data root, one line
// per entry ("<UTC time> <message>[: <error>]"), and the tail of it that the
// Logs page shows. Best effort: nothing that goes wrong with the file is
// reported. Lives on the GUI thread; the file is written in order on a
// thread of its own so that a slow disk never holds up the window.
class LauncherLog : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t limit = 131072;
    static constexpr qsizetype maxEntryCharacters = 2048;
    // One user-perceived character can be any number of code points, so an
    // entry is bounded in UTF-8 bytes too: well below `limit`, so that the
    // newest line always fits whole.
    static constexpr qsizetype maxEntryBytes = 16384;

    // Reads the last `limit` bytes of <directory>/launcher.log.
    explicit LauncherLog(const std::filesystem::path& directory, QObject* parent = nullptr);
    // Waits until every line logged so far is on disk.
    ~LauncherLog() override;

    const std::filesystem::path& file() const noexcept { return file_; }
    // The loaded tail plus every line logged since, at most about `limit` bytes.
    const QString& text() const noexcept { return text_; }

    // Appends one line; an error's text follows the message after ": ".
    void log(const QString& message, const std::optional<QString>& error = std::nullopt);

    // Waits until the lines logged so far have reached the file (for tests
    // and for the end of the program).
    void flush();

signals:
    void textChanged();

private:
    void setText(std::string utf8);

    std::filesystem::path file_;
    std::string utf8_; // what text_ holds, as the byte limit counts it
    QString text_;
    QThreadPool writer_; // one thread, so writes keep their order
};

// The entry part of a log line: line breaks of every kind become spaces, so
// that no text can forge a line, and it is cut to `maxEntryCharacters`
// user-perceived characters and to `maxEntryBytes` UTF-8 bytes (at a code
// point boundary).
QString logEntryText(const QString& message, const std::optional<QString>& error);

} // namespace morvex
