#include "app/termination_signals.h"

#include <QSocketNotifier>

#ifdef _WIN32

namespace tavrin {

// Windows ends a program through its window's messages, which close the window already.
TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}
TerminationSignals::~TerminationSignals() = default;
void TerminationSignals::_read() {}

} // namespace tavrin

#else

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrin {

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGINT};

// [0] written by the handler, [1] read by the notifier. Plain ints: the handler reads them.
int pipe_ends[2] = {-1, -1};

extern "C" void on_termination_signal(int signal) {
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Non-blocking: a full socket already holds a signal that will be read.
    [[maybe_unused]] const ssize_t written = ::write(pipe_ends[0], &byte, 1);
    errno = saved_errno;
}

void close_ends() {
    for (int& end : pipe_ends) {
        if (end >= 0) ::close(end);
        end = -1;
    }
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (pipe_ends[0] >= 0) return; // another instance holds the handlers
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_ends) != 0) {
        std::perror("Termination signals: socketpair");
        pipe_ends[0] = pipe_ends[1] = -1;
        return;
    }
    for (const int end : pipe_ends)
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    _notifier = new QSocketNotifier(pipe_ends[1], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &TerminationSignals::_read);

    struct sigaction action = {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume; the handler gives way to the default after one signal.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    _active = true;
    for (const int signal : SIGNALS)
        if (::sigaction(signal, &action, nullptr) != 0) {
            std::perror("Termination signals: sigaction");
            _active = false;
        }
}

TerminationSignals::~TerminationSignals() {
    if (!_notifier) return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : SIGNALS)
        ::sigaction(signal, &action, nullptr);
    delete _notifier;
    _notifier = nullptr;
    close_ends();
}

void TerminationSignals::_read() {
    unsigned char byte = 0;
    while (::read(pipe_ends[1], &byte, 1) == 1)
        emit received(int(byte));
}

} // namespace tavrin

#endif
