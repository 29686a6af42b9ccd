#include "server/login_throttle.h"

#include <algorithm>

namespace tavrin::server {
namespace {
// Beyond this many remembered keys, stale entries are dropped before a new one is added.
constexpr size_t PRUNE_THRESHOLD = 10000;
// The longest lock, however many came before it.
constexpr std::chrono::hours MAX_LOCKOUT{24};

int seconds_until(LoginThrottle::Clock::time_point t, LoginThrottle::Clock::time_point now) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(t - now).count();
    return static_cast<int>(std::clamp<long long>(left, 1, MAX_LOCKOUT.count() * 3600));
}
} // namespace

LoginThrottle::LoginThrottle(int max_failures, std::chrono::seconds window, std::chrono::seconds lockout,
                             bool forget_on_success)
    : _max_failures(max_failures), _window(window), _lockout(lockout), _forget_on_success(forget_on_success) {
}

int LoginThrottle::admit(const std::string& key) {
    std::lock_guard lock(_mutex);
    const auto now = Clock::now();
    if (_entries.size() >= PRUNE_THRESHOLD && !_entries.count(key)) _prune(now);
    Entry& e = _entries[key];
    if (e.locked_until > now) return seconds_until(e.locked_until, now);
    if (e.failures > 0 && now - e.first_failure > _window) e.failures = 0;
    // Lock streaks end once a whole window has passed since the last lock ran out.
    if (e.locks > 0 && now - e.locked_until > _window) e.locks = 0;
    // Attempts in flight may all fail: admit no more than could still be answered.
    if (e.failures + e.in_flight >= _max_failures) return 1;
    ++e.in_flight;
    return 0;
}

void LoginThrottle::settle(const std::string& key, Outcome outcome) {
    std::lock_guard lock(_mutex);
    const auto it = _entries.find(key);
    if (it == _entries.end()) return;
    Entry& e = it->second;
    e.in_flight = std::max(0, e.in_flight - 1);
    const auto now = Clock::now();
    if (outcome == Outcome::success && _forget_on_success) {
        e.failures = 0;
        e.locks = 0;
        e.locked_until = {};
    } else if (outcome == Outcome::failure) {
        if (e.failures == 0 || now - e.first_failure > _window) {
            e.failures = 0;
            e.first_failure = now;
        }
        if (++e.failures >= _max_failures) {
            const auto length =
                std::min<std::chrono::seconds>(_lockout * (1LL << std::min(e.locks, 16)), MAX_LOCKOUT);
            e.locked_until = now + length;
            ++e.locks;
            e.failures = 0;
        }
    }
    if (e.failures == 0 && e.in_flight == 0 && e.locks == 0 && e.locked_until <= now) _entries.erase(it);
}

void LoginThrottle::_prune(Clock::time_point now) {
    for (auto it = _entries.begin(); it != _entries.end();) {
        const Entry& e = it->second;
        const bool active = e.in_flight > 0 || e.locked_until > now || now - e.first_failure <= _window ||
                            (e.locks > 0 && now - e.locked_until <= _window);
        it = active ? std::next(it) : _entries.erase(it);
    }
}

} // namespace tavrin::server
