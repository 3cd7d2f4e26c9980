#include "MorvexUI/App/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <unistd.h>

namespace morvex {
namespace {

// A request is a few file paths; anything longer is not from our launcher.
constexpr qint64 maxRequestBytes = 256 * 1024;
constexpr int handOffTimeoutMs = 3000;

} // namespace

QString SingleInstance::socketPath(const QString& dataRoot) {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::tempPath() + QStringLiteral("/io.morvex.launcher-%1").arg(getuid());
    const QByteArray digest =
        QCryptographicHash::hash(dataRoot.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return folder + "/io.morvex.launcher-" + QString::fromLatin1(digest);
}

SingleInstance::SingleInstance(const QString& dataRoot, QObject* parent)
    : QObject(parent), path_(socketPath(dataRoot)) {}

SingleInstance::~SingleInstance() {
    if (server_)
        server_->close();
}

bool SingleInstance::handOff(const QStringList& files, Request kind) {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(handOffTimeoutMs))
        return false;
    // One line per file, then an empty line that ends the request.
    QByteArray request;
    for (const QString& file : files)
        request += "open " + file.toUtf8() + "\n";
    if (kind == Request::quit)
        request += "quit\n";
    request += "\n";
    socket.write(request);
    if (!socket.waitForBytesWritten(handOffTimeoutMs))
        return false;
    // The running launcher answers once it has taken the request.
    return socket.waitForReadyRead(handOffTimeoutMs) && socket.readAll().startsWith("ok");
}

bool SingleInstance::listen() {
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        // Nobody answered on it (handOff failed), so the socket is left over
        // from a launcher that ended without closing it.
        QLocalServer::removeServer(path_);
        if (!server_->listen(path_))
            return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::receive);
    return true;
}

void SingleInstance::receive() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QByteArray buffer = socket->property("request").toByteArray() + socket->readAll();
            if (buffer.size() > maxRequestBytes) {
                socket->abort();
                return;
            }
            if (!buffer.endsWith("\n\n") && buffer != "\n") {
                socket->setProperty("request", buffer);
                return;
            }
            QStringList files;
            bool quit = false;
            for (const QByteArray& line : buffer.split('\n')) {
                if (line.startsWith("open "))
                    files << QString::fromUtf8(line.mid(5));
                else if (line == "quit")
                    quit = true;
            }
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            if (quit)
                emit quitRequested();
            else
                emit activated(files);
        });
    }
}

} // namespace morvex
