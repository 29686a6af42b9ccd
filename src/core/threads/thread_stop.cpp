#include "core/threads/thread_stop.h"

#include <QThread>

#include <algorithm>

namespace tavrin {

QDeadlineTimer step_within(int ms, const QDeadlineTimer& deadline) {
    if (deadline.isForever()) return QDeadlineTimer(ms);
    return QDeadlineTimer(std::min<qint64>(ms, std::max<qint64>(0, deadline.remainingTime())));
}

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
