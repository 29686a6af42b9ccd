#pragma once

// The login throttle's counts kept in the database, so that every server on one database counts
// the same guesses: a guesser spread over several servers is locked out as soon as one server
// alone would lock it. The rules are LoginThrottle's; times are the servers' wall clocks (kept in
// step by NTP), as no steady clock is shared between machines. An attempt whose settling the
// database missed (it was down) is settled once it is back, before the next admission; one
// admitted by a server that died before settling it stops counting as in flight after a minute.

#include "server/login_throttle.h"
#include "server/sql_database.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace tavrin::server {

class DatabaseThrottle final : public Throttle {
public:
    // `scope` keeps the counts of several throttles apart in one table.
    DatabaseThrottle(SqlDatabase& db, std::string scope, int max_failures, std::chrono::seconds window,
                     std::chrono::seconds lockout, bool forget_on_success = true);

    // Prepares the table. False with a reason on failure.
    static bool prepare(SqlDatabase& db, std::string& error);
    static std::vector<SchemaStep> schema(SqlDialect dialect);

    int admit(const std::string& key) override;
    void settle(const std::string& key, Outcome outcome) override;

private:
    struct Entry {
        long long failures = 0, in_flight = 0, locks = 0;
        long long first_failure = 0, locked_until = 0, in_flight_since = 0; // ms since the epoch
    };
    // Reads the key's entry locked, lets `change` alter it and writes it back (or drops it when it
    // holds nothing), in one transaction. False when the database failed.
    bool _update(const std::string& key, const std::function<void(Entry&, long long now)>& change);
    void _apply(const std::string& key, Outcome outcome, bool& ok);
    // Settles what the database missed, oldest first; false while it still fails.
    bool _settle_missed();
    void _prune(long long now);

    SqlDatabase& _db;
    const std::string _scope;
    const int _max_failures;
    const long long _window_ms, _lockout_ms;
    const bool _forget_on_success;
    std::atomic<unsigned> _admitted{0};
    std::mutex _missed_mutex;
    std::vector<std::pair<std::string, Outcome>> _missed;
};

} // namespace tavrin::server
