#include "core/net/cancel_token.h"

#include <algorithm>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tavrin::net {

CancelToken::~CancelToken() {
    std::lock_guard guard(_lock);
#ifndef _WIN32
    for (const int fd : _watched)
        ::close(fd);
#endif
    _watched.clear();
}

void CancelToken::cancel() {
    std::lock_guard guard(_lock);
    _cancelled = true;
#ifndef _WIN32
    // Shutting a socket down wakes a thread that waits on it (connecting, sending or reading),
    // and its request then fails; the descriptors stay open until the request releases them.
    for (const int fd : _watched)
        ::shutdown(fd, SHUT_RDWR);
#endif
}

bool CancelToken::cancelled() const {
    std::lock_guard guard(_lock);
    return _cancelled;
}

int CancelToken::_adopt(int socket) {
    std::lock_guard guard(_lock);
#ifndef _WIN32
    if (_cancelled) {
        // The request has not connected yet; shutting an unconnected socket down has no effect,
        // so the descriptor is swapped for one that cannot connect. The HTTP library still owns
        // and closes the number.
        const int dead = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (dead >= 0) {
            ::dup2(dead, socket);
            ::close(dead);
        }
        return -1;
    }
    const int duplicate = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (duplicate >= 0) _watched.push_back(duplicate);
    return duplicate;
#else
    (void)socket;
    return -1;
#endif
}

void CancelToken::_release(int duplicate) {
    if (duplicate < 0) return;
    std::lock_guard guard(_lock);
    const auto it = std::find(_watched.begin(), _watched.end(), duplicate);
    if (it == _watched.end()) return;
    _watched.erase(it);
#ifndef _WIN32
    ::close(duplicate);
#endif
}

} // namespace tavrin::net
