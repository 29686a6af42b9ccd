#include "server/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
        if (_watched.count(folder.native())) continue;
        const int wd = ::inotify_add_watch(_inotify, folder.c_str(), WATCH_MASK);
        if (wd >= 0) {
            // A folder moved within the music folder keeps its watch under its old path: a
            // later walk adds the new one, and events of both lead to a scan all the same.
            if (const auto old = _paths.find(wd); old != _paths.end()) _watched.erase(old->second);
            _paths[wd] = folder.native();
            _watched.insert(folder.native());
            continue;
        }
        if (errno == ENOSPC) {
            std::cerr
                << "library: too many folders for inotify (fs.inotify.max_user_watches); the music folder is "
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
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_IGNORED) { // the folder is gone, and its watch with it
                if (const auto it = _paths.find(event->wd); it != _paths.end()) {
                    _watched.erase(it->second);
                    _paths.erase(it);
                }
            }
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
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
