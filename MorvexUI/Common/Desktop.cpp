/*
 * Routes requests to reveal a file or open a web page to the desktop, unless tests have turned on
 * recording, in which case each URL is stored in a shared list under a mutex instead.
 */
#include "MorvexUI/Common/Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QMutex>
#include <QStringList>

namespace morvex::Desktop {

namespace {

QMutex recordLock;
bool recording = false;
QList<QUrl> recordedUrls;

// Returns whether recording is on, so callers stop after noting the URL.
bool record(const QUrl& url) {
    QMutexLocker locker(&recordLock);
    if (recording)
        recordedUrls.append(url);
    return recording;
}

} // namespace

void reveal(const std::filesystem::path& item) {
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(item.string()));
    if (record(url))
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(url);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                       "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes a list of URIs and a startup id, here empty.
    call << QStringList{url.toString()} << QString();
    // Asynchronous: a file manager that is slow to start never holds the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [url](QDBusPendingCallWatcher* done) {
                         QDBusPendingReply<> reply = *done;
                         if (reply.isError())
                             QDesktopServices::openUrl(url);
                         done->deleteLater();
                     });
}

bool openWebPage(const QUrl& url) {
    QString scheme = url.scheme().toLower();
    // Checked before record, so a refused URL is never recorded either.
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty())
        return false;
    if (record(url))
        return true;
    return QDesktopServices::openUrl(url);
}

void setRecording(bool on) {
    QMutexLocker locker(&recordLock);
    recording = on;
}

QList<QUrl> recorded() {
    QMutexLocker locker(&recordLock);
    // Returns a copy taken under the lock.
    return recordedUrls;
}

void clearRecorded() {
    QMutexLocker locker(&recordLock);
    recordedUrls.clear();
}

} // namespace morvex::Desktop
