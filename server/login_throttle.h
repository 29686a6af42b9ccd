#pragma once

// Slows down password guessing: after a number of failed attempts for one login within a
// window, that login is refused for a while, whatever password comes; a success clears it.

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tavrin::server {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    LoginThrottle(int max_failures, std::chrono::seconds window, std::chrono::seconds lockout);

    // Whole seconds (at least 1) until the login may try again; 0 when it may try now.
    int retry_after(const std::string& key);
    void record_failure(const std::string& key);
    void record_success(const std::string& key);

private:
    struct Entry {
        int failures = 0;
        Clock::time_point first_failure;
        Clock::time_point locked_until;
    };
    void _prune(Clock::time_point now);

    const int _max_failures;
    const std::chrono::seconds _window;
    const std::chrono::seconds _lockout;
    std::mutex _mutex;
    std::unordered_map<std::string, Entry> _entries;
};

} // namespace tavrin::server
