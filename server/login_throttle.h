#pragma once

// Slows down password guessing. Each attempt is admitted and later settled in one step under
// the lock, so that attempts in flight at once count before they are answered: of many parallel
// guesses, no more than the allowed number get an answer before the key is locked. After that
// many failures within the window the key is refused for the lockout time, whatever comes; each
// further lock within a window of the last one lasts twice as long. A success clears the key
// when the throttle is told to forget on success (a login), not when it counts a whole source
// (a client address, whose own account would otherwise wipe its record of guesses).

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tavrin::server {

// What the server asks of a throttle, wherever it keeps its counts.
class Throttle {
public:
    enum class Outcome { success, failure, cancelled };
    // What `admit` gives when it cannot tell (the database failed): no attempt goes ahead.
    static constexpr int UNAVAILABLE = -1;

    virtual ~Throttle() = default;
    // 0 when an attempt may go ahead (`settle` must follow it); UNAVAILABLE; otherwise whole
    // seconds (at least 1) to wait.
    virtual int admit(const std::string& key) = 0;
    virtual void settle(const std::string& key, Outcome outcome) = 0;
};

// The counts in this process's memory: for a server that runs alone.
class LoginThrottle final : public Throttle {
public:
    using Clock = std::chrono::steady_clock;

    LoginThrottle(int max_failures, std::chrono::seconds window, std::chrono::seconds lockout,
                  bool forget_on_success = true);

    int admit(const std::string& key) override;
    void settle(const std::string& key, Outcome outcome) override;

private:
    struct Entry {
        int failures = 0;
        int in_flight = 0;
        int locks = 0; // locks in a row: each doubles the next one
        Clock::time_point first_failure;
        Clock::time_point locked_until;
    };
    void _prune(Clock::time_point now);

    const int _max_failures;
    const std::chrono::seconds _window;
    const std::chrono::seconds _lockout;
    const bool _forget_on_success;
    std::mutex _mutex;
    std::unordered_map<std::string, Entry> _entries;
};

} // namespace tavrin::server
