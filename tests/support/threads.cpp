#include "support/threads.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace tavrin::test {

QStringList threads_named(const QStringList& names) {
    QStringList alive;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly)) continue; // the thread left while we looked
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (names.contains(name)) alive << name;
    }
    return alive;
}

QStringList threads_left_after(const QStringList& names, int grace_ms) {
    const QDeadlineTimer grace(grace_ms);
    QStringList alive = threads_named(names);
    while (!alive.isEmpty() && !grace.hasExpired()) {
        QThread::msleep(5);
        alive = threads_named(names);
    }
    return alive;
}

} // namespace tavrin::test
