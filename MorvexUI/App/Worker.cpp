#include "MorvexUI/App/Worker.h"

#include <algorithm>

namespace morvex::Worker {

void deliver(const std::shared_ptr<QPointer<QObject>>& receiver, std::function<void()> call) {
    // The application object lives on the GUI thread for the whole run, so the
    // call is queued there; the receiver is checked only once it runs.
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application,
        [receiver, call = std::move(call)] {
            if (*receiver)
                call();
        },
        Qt::QueuedConnection);
}

QThreadPool& pool() {
    // Store downloads hold a thread each for their whole run; a pool as small
    // as the number of cores would let a few of them hold up every other task.
    // The global pool is waited for when the program ends.
    static QThreadPool* instance = [] {
        QThreadPool* global = QThreadPool::globalInstance();
        global->setMaxThreadCount(std::max(32, global->maxThreadCount()));
        return global;
    }();
    return *instance;
}

} // namespace morvex::Worker
