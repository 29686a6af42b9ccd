#pragma once

// Stopping a QThread that runs a worker object, within a deadline.

#include <QDeadlineTimer>

class QThread;

namespace tavrin {

// Quits `thread`'s event loop and waits for it until `deadline`, then deletes it. A thread that
// outlasts the deadline is let go instead: it loses its parent and deletes itself when it ends
// (its worker should be deleted by the thread's `finished`, and hold what it touches). Returns
// whether the thread had ended in time. A null thread counts as stopped.
bool stop_thread(QThread* thread, QDeadlineTimer deadline);

// One step of a bounded shutdown: `ms` of its own, but never past the whole `deadline`.
QDeadlineTimer step_within(int ms, const QDeadlineTimer& deadline);

} // namespace tavrin
