#include "server/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <iostream>

namespace tavrin::server {

namespace {
constexpr uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
}

FolderWatch::FolderWatch() {
    _inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    _wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

FolderWatch::~FolderWatch() {
    if (_inotify >= 0) ::close(_inotify);
    if (_wake >= 0) ::close(_wake);
}

void FolderWatch::watch(const std::vector<std::filesystem::path>& folders) {
    if (!watching()) return;
    for (const auto& folder : folders) {
        if (::inotify_add_watch(_inotify, folder.c_str(), WATCH_MASK) >= 0) continue;
        if (errno == ENOSPC) {
            std::cerr << "library: too many folders for inotify (fs.inotify.max_user_watches); the music folder is "
                         "walked every few seconds instead"
                      << std::endl;
            _overflowed_limit = true;
            return;
        }
        // A folder removed since the walk: the next walk will not list it.
    }
}

bool FolderWatch::_drain_inotify() {
    alignas(inotify_event) char buffer[16384];
    bool any = false;
    while (true) {
        const ssize_t n = ::read(_inotify, buffer, sizeof buffer);
        if (n <= 0) break;
        any = true;
    }
    return any;
}

FolderWatch::Woken FolderWatch::wait(std::chrono::milliseconds timeout, std::chrono::milliseconds settle) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + timeout;
    bool changed = false;
    auto wait_until = deadline;
    auto settle_cap = deadline; // a folder that keeps changing is scanned at least this often
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wait_until - clock::now());
        if (left.count() <= 0) return changed ? Woken::change : Woken::timeout;
        pollfd fds[2] = {{_wake, POLLIN, 0}, {watching() ? _inotify : -1, POLLIN, 0}};
        const int rc = ::poll(fds, 2, static_cast<int>(left.count()));
        if (rc < 0 && errno != EINTR) return Woken::timeout;
        if (rc <= 0) continue;
        if (fds[0].revents & POLLIN) {
            uint64_t value = 0;
            [[maybe_unused]] const ssize_t n = ::read(_wake, &value, sizeof value);
            return Woken::wake;
        }
        if ((fds[1].revents & POLLIN) && _drain_inotify()) {
            if (!changed) settle_cap = std::min(deadline, clock::now() + 8 * settle);
            changed = true;
            wait_until = std::min(settle_cap, clock::now() + settle);
        }
    }
}

void FolderWatch::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(_wake, &one, sizeof one);
}

} // namespace tavrin::server
