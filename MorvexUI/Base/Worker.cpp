#include "MorvexUI/Base/Worker.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace morvex::Worker {

namespace {

struct Outstanding {
    std::mutex mutex;
    std::unordered_set<TaskHandle*> tasks;
    bool stopping = false;
};

Outstanding& outstanding() {
    static Outstanding* instance = new Outstanding; // lives until the process ends
    return *instance;
}

} // namespace

void detail::track(TaskHandle* task) {
    Outstanding& all = outstanding();
    const std::lock_guard lock(all.mutex);
    if (all.stopping)
        task->cancel();
    all.tasks.insert(task);
}

void detail::untrack(TaskHandle* task) {
    Outstanding& all = outstanding();
    const std::lock_guard lock(all.mutex);
    all.tasks.erase(task);
}

void stopAll() {
    Outstanding& all = outstanding();
    const std::lock_guard lock(all.mutex);
    all.stopping = true;
    // Each task is alive while listed: its work holds it until it unlists it.
    for (TaskHandle* task : all.tasks)
        task->cancel();
}

bool stopping() {
    Outstanding& all = outstanding();
    const std::lock_guard lock(all.mutex);
    return all.stopping;
}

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
