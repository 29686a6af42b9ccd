#include "server/login_throttle.h"

namespace tavrin::server {
namespace {
// Beyond this many remembered logins, stale entries are dropped before a new one is added.
constexpr size_t PRUNE_THRESHOLD = 10000;
} // namespace

LoginThrottle::LoginThrottle(int max_failures, std::chrono::seconds window, std::chrono::seconds lockout)
    : _max_failures(max_failures), _window(window), _lockout(lockout) {}

int LoginThrottle::retry_after(const std::string& key) {
    std::lock_guard lock(_mutex);
    const auto it = _entries.find(key);
    if (it == _entries.end()) return 0;
    const auto now = Clock::now();
    if (it->second.locked_until > now) {
        const auto left = std::chrono::ceil<std::chrono::seconds>(it->second.locked_until - now).count();
        return static_cast<int>(std::max<long long>(1, left));
    }
    return 0;
}

void LoginThrottle::record_failure(const std::string& key) {
    std::lock_guard lock(_mutex);
    const auto now = Clock::now();
    if (_entries.size() >= PRUNE_THRESHOLD && !_entries.count(key)) _prune(now);
    Entry& e = _entries[key];
    // A lock that has run out, or failures older than the window, start a fresh count.
    if (e.failures == 0 || now - e.first_failure > _window ||
        (e.failures >= _max_failures && e.locked_until <= now)) {
        e.failures = 0;
        e.first_failure = now;
    }
    ++e.failures;
    if (e.failures >= _max_failures) e.locked_until = now + _lockout;
}

void LoginThrottle::record_success(const std::string& key) {
    std::lock_guard lock(_mutex);
    _entries.erase(key);
}

void LoginThrottle::_prune(Clock::time_point now) {
    for (auto it = _entries.begin(); it != _entries.end();) {
        const bool locked = it->second.locked_until > now;
        const bool recent = now - it->second.first_failure <= _window;
        if (!locked && !recent)
            it = _entries.erase(it);
        else
            ++it;
    }
}

} // namespace tavrin::server
