#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>

class QLocalServer;
class QLocalSocket;

namespace morvex {

// One launcher per user and data root. The first start listens on a local
// socket in $XDG_RUNTIME_DIR; a later start hands its package files to it
// (or only asks it to come to the front) and ends. Both ends talk only to a
// process of the same user.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Requests being received at once; a connection past them is closed unread.
    static constexpr int maxPendingRequests = 16;

    // The socket's path for a data root: "<runtime dir>/io.morvex.launcher-<digest>".
    // Without a runtime folder, the socket lives in a folder of the user's
    // own below the temporary folder, "io.morvex.launcher-<uid>".
    static QString socketPath(const QString& dataRoot);

    explicit SingleInstance(const QString& dataRoot, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Request { show, quit };

    // Hands the files (absolute paths) and a request to show the window, or
    // to quit, to a running launcher. True when one took them; false when
    // none runs (or what listens is not this user's).
    bool handOff(const QStringList& files, Request request = Request::show);

    // Starts listening; false when the socket cannot be made or its folder is
    // not the user's own (the launcher then runs without the hand-off).
    bool listen();

    // A connection that has not sent its whole request within this time is
    // closed (5 seconds; tests shorten it).
    void setRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }

signals:
    // A later start asked for these files to be opened (may be empty), and
    // for the window to come to the front.
    void activated(const QStringList& files);
    // A later start (morvex --quit) asked the launcher to quit.
    void quitRequested();

private:
    void receive();
    void serve(QLocalSocket* socket);

    QString path_;
    bool privateFolder_ = false; // the socket's folder is the temporary-folder fallback
    QLocalServer* server_ = nullptr;
    int pending_ = 0;
    std::chrono::milliseconds requestTimeout_{5000};
};

} // namespace morvex
