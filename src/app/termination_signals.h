#pragma once

// SIGTERM and SIGINT (a desktop session ending, Ctrl+C in a terminal) brought to the event loop,
// so that they end the program the way closing its window does: settings written, saves drained,
// threads stopped. Without this the process simply dies.
//
// A signal handler may do next to nothing safely, and no Qt call is among what it may do. The
// handler writes the signal's number into one end of a socket pair; a socket notifier on the other
// end wakes the event loop, which reads it and emits `received` on the interface thread. The
// handlers reset themselves after their first delivery: a second signal during a shutdown that
// hangs ends the process at once, as the system would have.

#include <QObject>

class QSocketNotifier;

namespace tavrin {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one instance at a time (the handlers share one socket pair).
    explicit TerminationSignals(QObject* parent = nullptr);
    // Restores the default handlers and closes the sockets.
    ~TerminationSignals() override;

    // False when the socket pair or a handler could not be set up (the signals then end the
    // process as they always did).
    bool active() const { return _active; }

signals:
    void received(int signal);

private:
    void _read();

    QSocketNotifier* _notifier = nullptr;
    bool _active = false;
};

} // namespace tavrin
