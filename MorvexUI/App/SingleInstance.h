#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace morvex {

// One launcher per user and data root. The first start listens on a local
// socket in $XDG_RUNTIME_DIR; a later start hands its package files to it
// (or only asks it to come to the front) and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket's path for a data root: "<runtime dir>/io.morvex.launcher-<digest>".
    static QString socketPath(const QString& dataRoot);

    explicit SingleInstance(const QString& dataRoot, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Request { show, quit };

    // Hands the files (absolute paths) and a request to show the window, or
    // to quit, to a running launcher. True when one took them; false when
    // none runs.
    bool handOff(const QStringList& files, Request request = Request::show);

    // Starts listening; false when the socket cannot be made (the launcher
    // then runs without the hand-off).
    bool listen();

signals:
    // A later start asked for these files to be opened (may be empty), and
    // for the window to come to the front.
    void activated(const QStringList& files);
    // A later start (morvex --quit) asked the launcher to quit.
    void quitRequested();

private:
    void receive();

    QString path_;
    QLocalServer* server_ = nullptr;
};

} // namespace morvex
