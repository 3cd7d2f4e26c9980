#include "MorvexUI/Base/LauncherLog.h"

#include "MorvexCore/Shared/DataRoot.h"
#include "MorvexCore/System/AtomicFile.h"
#include "MorvexCore/System/FileHandle.h"
#include "MorvexCore/System/Text.h"

#include <QDateTime>
#include <QTextBoundaryFinder>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <system_error>

namespace morvex {

namespace fs = std::filesystem;

namespace {

// The text after the first line break of any kind; empty when there is none.
std::string afterFirstLineBreak(const std::string& utf8) {
    std::u32string scalars = text::codePoints(utf8);
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        if (!text::isNewline(scalars[i]))
            continue;
        std::size_t end = i + 1;
        if (scalars[i] == U'\r' && end < scalars.size() && scalars[end] == U'\n')
            ++end;
        return text::toUtf8(std::u32string_view(scalars).substr(end));
    }
    return {};
}

std::string readTail(const fs::path& file) {
    try {
        // Something other than a file in its place (a FIFO, a device) is not
        // waited on: the log then starts empty and the next line replaces it.
        FileHandle in = FileHandle::openForReading(file);
        const std::uint64_t size = in.length();
        const std::uint64_t limit = LauncherLog::limit;
        std::string bytes(static_cast<std::size_t>(std::min(size, limit)), '\0');
        const std::uint64_t start = size > limit ? size - limit : 0;
        if (in.readAt(start, std::as_writable_bytes(std::span(bytes))) != bytes.size())
            return {};
        std::string decoded = text::decodeUtf8Lossy(bytes);
        // Beyond the limit the first line was cut: it is left out.
        return size > limit ? afterFirstLineBreak(decoded) : decoded;
    } catch (const std::system_error&) {
        return {};
    }
}

void appendLine(const fs::path& file, const std::string& line) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error)
        return;
    try {
        // Only a regular file is appended to; anything else, or nothing, is
        // replaced by a new file. O_NONBLOCK keeps a FIFO from waiting for a reader.
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        FileHandle out(fd);
        struct stat status {};
        if (out) {
            if (::fstat(out.fd(), &status) == 0 && S_ISREG(status.st_mode))
                out.writeAll(std::as_bytes(std::span(line)));
            else
                writeFileAtomically(file, line);
        } else if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            writeFileAtomically(file, line);
        }
        // A log file that exists but may not be written keeps its lines: the
        // new line stays in the text only.
    } catch (const std::exception&) {
        // The log is best effort.
    }
}

void replaceFile(const fs::path& file, const std::string& text) {
    // An empty log never replaces one that holds lines.
    if (text.empty())
        return;
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    try {
        writeFileAtomically(file, text);
    } catch (const std::exception&) {
        // The log is best effort.
    }
}

// The first `units` UTF-16 units of a text, without splitting a surrogate pair.
void truncateAtCodePoint(QString& text, qsizetype units) {
    if (units >= text.size())
        return;
    if (units > 0 && text.at(units - 1).isHighSurrogate())
        --units;
    text.truncate(units);
}

// Cuts a text to at most `bytes` bytes of UTF-8, at a code point boundary.
void truncateToUtf8Bytes(QString& text, qsizetype bytes) {
    qsizetype used = 0;
    for (qsizetype i = 0; i < text.size();) {
        const char16_t unit = text.at(i).unicode();
        const bool pair =
            QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const qsizetype size = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (used + size > bytes) {
            text.truncate(i);
            return;
        }
        used += size;
        i += pair ? 2 : 1;
    }
}

} // namespace

QString logEntryText(const QString& message, const std::optional<QString>& error) {
    QString entry = message;
    if (error)
        entry += QStringLiteral(": ") + *error;
    // Every UTF-16 unit is at least one UTF-8 byte, so nothing past
    // `maxEntryBytes` units can stay: a huge text is not looked at further.
    truncateAtCodePoint(entry, LauncherLog::maxEntryBytes);
    for (QChar& character : entry) {
        const char16_t unit = character.unicode();
        if (unit == u'\n' || unit == u'\r' || unit == u'\v' || unit == u'\f' || unit == 0x85 ||
            unit == 0x2028 || unit == 0x2029)
            character = QLatin1Char(' ');
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, entry);
    qsizetype count = 0;
    while (graphemes.toNextBoundary() != -1) {
        if (++count == LauncherLog::maxEntryCharacters) {
            const qsizetype end = graphemes.position();
            if (end < entry.size())
                entry.truncate(end);
            break;
        }
    }
    truncateToUtf8Bytes(entry, LauncherLog::maxEntryBytes);
    return entry;
}

LauncherLog::LauncherLog(const fs::path& directory, QObject* parent)
    : QObject(parent), file_(directory / "launcher.log") {
    writer_.setMaxThreadCount(1);
    setText(readTail(file_));
}

LauncherLog::~LauncherLog() {
    flush();
}

void LauncherLog::flush() {
    writer_.waitForDone();
}

void LauncherLog::setText(std::string utf8) {
    utf8_ = std::move(utf8);
    text_ = QString::fromStdString(utf8_);
}

void LauncherLog::log(const QString& message, const std::optional<QString>& error) {
    const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const std::string line =
        (time + QLatin1Char(' ') + logEntryText(message, error) + QLatin1Char('\n')).toStdString();
    const std::size_t newest = utf8_.size();
    utf8_ += line;
    if (utf8_.size() <= limit) {
        text_ += QString::fromStdString(line);
        writer_.start([file = file_, line] { appendLine(file, line); });
    } else {
        // Keep whole lines only: what follows the first line feed within the
        // last `limit` bytes, and at least the newest line (an entry is far
        // shorter than the limit), so that a trim never empties the log.
        const std::size_t lineFeed = utf8_.find('\n', utf8_.size() - limit);
        const std::size_t keep = std::min(lineFeed + 1, newest);
        setText(text::decodeUtf8Lossy(std::string_view(utf8_).substr(keep)));
        writer_.start([file = file_, kept = utf8_] { replaceFile(file, kept); });
    }
    emit textChanged();
}

} // namespace morvex
