#include "MorvexUI/App/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex {
namespace {

// A request is a few file paths; anything longer is not from our launcher.
constexpr qint64 maxRequestBytes = 256 * 1024;
constexpr int handOffTimeoutMs = 3000;

struct SocketFolder {
    QString path;
    bool fallback = false;
};

SocketFolder socketFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return {runtime, false};
    return {QDir::tempPath() + QStringLiteral("/io.morvex.launcher-%1").arg(getuid()), true};
}

// The fallback folder lies where anyone can make folders: it is used only
// when it is a real folder (not a link), owned by this user, that no one
// else can enter. Otherwise another user could listen there first and be
// handed our package paths.
bool isOwnPrivateFolder(const QString& folder) {
    struct stat status {};
    return ::lstat(QFile::encodeName(folder).constData(), &status) == 0 &&
           S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 07777) == 0700;
}

bool peerIsThisUser(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                        &credentials, &size) == 0 &&
           size == sizeof credentials && credentials.uid == ::geteuid();
}

// A request is one line per file ("open " and the path's UTF-8 bytes,
// percent-encoded so that no byte of a file name can end the line), "quit"
// when the launcher is to quit, then an empty line.
QByteArray encodeRequest(const QStringList& files, SingleInstance::Request kind) {
    QByteArray request;
    for (const QString& file : files)
        request += "open " + file.toUtf8().toPercentEncoding("/") + "\n";
    if (kind == SingleInstance::Request::quit)
        request += "quit\n";
    return request + "\n";
}

struct Received {
    QStringList files;
    bool quit = false;
};

// Nothing until the request's empty line has arrived.
std::optional<Received> decodeRequest(const QByteArray& buffer) {
    const qsizetype end = buffer.startsWith('\n') ? 0 : buffer.indexOf("\n\n");
    if (end < 0)
        return std::nullopt;
    Received received;
    if (end == 0)
        return received;
    for (const QByteArray& line : buffer.left(end).split('\n')) {
        if (line.startsWith("open "))
            received.files << QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(5)));
        else if (line == "quit")
            received.quit = true;
    }
    return received;
}

} // namespace

QString SingleInstance::socketPath(const QString& dataRoot) {
    const QByteArray digest =
        QCryptographicHash::hash(dataRoot.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return socketFolder().path + "/io.morvex.launcher-" + QString::fromLatin1(digest);
}

SingleInstance::SingleInstance(const QString& dataRoot, QObject* parent)
    : QObject(parent), path_(socketPath(dataRoot)), privateFolder_(socketFolder().fallback) {}

SingleInstance::~SingleInstance() {
    if (server_)
        server_->close();
}

bool SingleInstance::handOff(const QStringList& files, Request kind) {
    if (privateFolder_ && !isOwnPrivateFolder(QFileInfo(path_).absolutePath()))
        return false;
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(handOffTimeoutMs))
        return false;
    // Whatever listens there must be this user's launcher.
    if (!peerIsThisUser(socket)) {
        socket.abort();
        return false;
    }
    socket.write(encodeRequest(files, kind));
    if (!socket.waitForBytesWritten(handOffTimeoutMs))
        return false;
    // The running launcher answers once it has taken the request.
    return socket.waitForReadyRead(handOffTimeoutMs) && socket.readAll().startsWith("ok");
}

bool SingleInstance::listen() {
    const QString folder = QFileInfo(path_).absolutePath();
    if (privateFolder_) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (!isOwnPrivateFolder(folder))
            return false;
    } else {
        if (!QDir().mkpath(folder))
            return false;
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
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
        // Another user's connection, or one past the requests being
        // received, is closed before anything is read from it.
        if (pending_ >= maxPendingRequests || !peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        serve(socket);
    }
}

void SingleInstance::serve(QLocalSocket* socket) {
    ++pending_;
    connect(socket, &QObject::destroyed, this, [this] { --pending_; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A request that does not arrive in time gives its place up.
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    deadline->start(requestTimeout_);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        const QByteArray buffer = socket->property("request").toByteArray() + socket->readAll();
        if (buffer.size() > maxRequestBytes) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        const std::optional<Received> received = decodeRequest(buffer);
        if (!received) {
            socket->setProperty("request", buffer);
            return;
        }
        QObject::disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
        if (received->quit)
            emit quitRequested();
        else
            emit activated(received->files);
    });
}

} // namespace morvex
