#include "core/threads/thread_stop.h"

#include <QThread>

namespace tavrin {

bool stop_thread(QThread* thread, QDeadlineTimer deadline) {
    if (!thread) return true;
    thread->quit();
    if (thread->wait(deadline)) {
        delete thread;
        return true;
    }
    thread->setParent(nullptr);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    return false;
}

} // namespace tavrin
