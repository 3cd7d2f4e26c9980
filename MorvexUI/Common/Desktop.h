#pragma once

#include <QList>
#include <QUrl>
#include <filesystem>

namespace morvex {

// What the launcher asks of the desktop beyond its own window: showing a
// folder in the file manager and opening a web page in the browser. Tests
// switch to recording, so nothing outside the test is started.
namespace Desktop {

// Shows the item selected in the file manager through
// org.freedesktop.FileManager1.ShowItems on the session bus; where no file
// manager answers there, opens the item itself.
void reveal(const std::filesystem::path& item);

// Opens an http or https page in the default browser. Any other scheme is
// refused (false) and nothing is opened.
bool openWebPage(const QUrl& url);

// Test hooks: while recording, reveal() and openWebPage() only note the URL
// they would have handed on (a file URL for a revealed item).
void setRecording(bool on);
QList<QUrl> recorded();
void clearRecorded();

} // namespace Desktop

} // namespace morvex
