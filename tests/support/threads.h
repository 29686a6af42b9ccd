#pragma once

#include <QStringList>

namespace tavrin::test {

// The names (as the system keeps them: at most 15 characters) of this process's threads whose
// name is in `names`, one entry per thread.
QStringList threads_named(const QStringList& names);

// The same list once the threads of `names` have left the system, or as it stands after
// `grace_ms`. QThread::wait() returns when the thread's work is over, while the system thread
// (Qt starts them detached) still runs its last clean-up for a moment; on a loaded machine that
// moment can outlast the caller's next line. A thread that really still works stays listed.
QStringList threads_left_after(const QStringList& names, int grace_ms = 1000);

} // namespace tavrin::test
