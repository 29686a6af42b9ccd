#include "server/database_throttle.h"

#include <algorithm>
#include <iostream>

namespace tavrin::server {
namespace {

constexpr long long MAX_LOCKOUT_MS = 24LL * 3600 * 1000;
// Longer than any password check takes, however busy the server.
constexpr long long STALE_IN_FLIGHT_MS = 60 * 1000;
// Stale keys are dropped once every this many admissions.
constexpr unsigned PRUNE_EVERY = 1000;

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int seconds_until(long long t, long long now) {
    return static_cast<int>(std::clamp<long long>((t - now + 999) / 1000, 1, MAX_LOCKOUT_MS / 1000));
}

} // namespace

std::vector<SchemaStep> DatabaseThrottle::schema(SqlDialect) {
    return {sql_step({"CREATE TABLE IF NOT EXISTS login_throttle ("
                      " scope TEXT NOT NULL, key TEXT NOT NULL,"
                      " failures BIGINT NOT NULL, in_flight BIGINT NOT NULL, locks BIGINT NOT NULL,"
                      " first_failure_ms BIGINT NOT NULL, locked_until_ms BIGINT NOT NULL,"
                      " in_flight_since_ms BIGINT NOT NULL,"
                      " PRIMARY KEY (scope, key))"})};
}

bool DatabaseThrottle::prepare(SqlDatabase& db, std::string& error) {
    return upgrade_schema(db, "login_throttle", schema(db.dialect()), error);
}

DatabaseThrottle::DatabaseThrottle(SqlDatabase& db, std::string scope, int max_failures,
                                   std::chrono::seconds window, std::chrono::seconds lockout,
                                   bool forget_on_success)
    : _db(db), _scope(std::move(scope)), _max_failures(max_failures),
      _window_ms(std::chrono::duration_cast<std::chrono::milliseconds>(window).count()),
      _lockout_ms(std::chrono::duration_cast<std::chrono::milliseconds>(lockout).count()),
      _forget_on_success(forget_on_success) {}

bool DatabaseThrottle::_update(const std::string& key, const std::function<void(Entry&, long long)>& change) {
    std::string error;
    const bool landed = _db.transaction(
        [&](SqlConnection& c) {
            if (!c.exec(
                      "INSERT INTO login_throttle (scope, key, failures, in_flight, locks, first_failure_ms,"
                      " locked_until_ms, in_flight_since_ms) VALUES (?1, ?2, 0, 0, 0, 0, 0, 0)"
                      " ON CONFLICT DO NOTHING",
                      {_scope, key})
                     .ok())
                return false;
            const SqlResult r = c.exec(
                _db.pick(
                    "SELECT failures, in_flight, locks, first_failure_ms, locked_until_ms, in_flight_since_ms"
                    " FROM login_throttle WHERE scope = ?1 AND key = ?2",
                    "SELECT failures, in_flight, locks, first_failure_ms, locked_until_ms, in_flight_since_ms"
                    " FROM login_throttle WHERE scope = ?1 AND key = ?2 FOR UPDATE"),
                {_scope, key});
            if (!r.ok() || r.rows.empty()) {
                error = r.error;
                return false;
            }
            const SqlRow& row = r.rows.front();
            Entry e{row.integer(0), row.integer(1), row.integer(2),
                    row.integer(3), row.integer(4), row.integer(5)};
            const long long now = now_ms();
            change(e, now);
            SqlResult w;
            if (e.failures == 0 && e.in_flight == 0 && e.locks == 0 && e.locked_until <= now)
                w = c.exec("DELETE FROM login_throttle WHERE scope = ?1 AND key = ?2", {_scope, key});
            else
                w = c.exec("UPDATE login_throttle SET failures = ?3, in_flight = ?4, locks = ?5,"
                           " first_failure_ms = ?6, locked_until_ms = ?7, in_flight_since_ms = ?8"
                           " WHERE scope = ?1 AND key = ?2",
                           {_scope, key, e.failures, e.in_flight, e.locks, e.first_failure, e.locked_until,
                            e.in_flight_since});
            if (!w.ok()) error = w.error;
            return w.ok();
        },
        &error);
    if (!landed) std::cerr << "login throttle: the database failed: " << error << std::endl;
    return landed;
}

bool DatabaseThrottle::_settle_missed() {
    std::lock_guard lock(_missed_mutex);
    size_t done = 0;
    bool ok = true;
    for (; done < _missed.size() && ok; ++done)
        _apply(_missed[done].first, _missed[done].second, ok);
    if (!ok) --done;
    _missed.erase(_missed.begin(), _missed.begin() + static_cast<std::ptrdiff_t>(done));
    return ok;
}

int DatabaseThrottle::admit(const std::string& key) {
    if (!_settle_missed()) return UNAVAILABLE;
    int wait = 0;
    const bool ok = _update(key, [&](Entry& e, long long now) {
        if (e.locked_until > now) {
            wait = seconds_until(e.locked_until, now);
            return;
        }
        if (e.in_flight > 0 && now - e.in_flight_since > STALE_IN_FLIGHT_MS) e.in_flight = 0;
        if (e.failures > 0 && now - e.first_failure > _window_ms) e.failures = 0;
        // Lock streaks end once a whole window has passed since the last lock ran out.
        if (e.locks > 0 && now - e.locked_until > _window_ms) e.locks = 0;
        // Attempts in flight may all fail: admit no more than could still be answered.
        if (e.failures + e.in_flight >= _max_failures) {
            wait = 1;
            return;
        }
        ++e.in_flight;
        e.in_flight_since = now;
    });
    if (!ok) return UNAVAILABLE;
    if (++_admitted % PRUNE_EVERY == 0) _prune(now_ms());
    return wait;
}

void DatabaseThrottle::settle(const std::string& key, Outcome outcome) {
    bool ok = true;
    _apply(key, outcome, ok);
    if (ok) return;
    // Kept to be settled when the database is back: an attempt left in flight would hold the
    // key back for a minute after every outage. Bounded: beyond it the minute's expiry settles.
    std::lock_guard lock(_missed_mutex);
    if (_missed.size() < 100000) _missed.emplace_back(key, outcome);
}

void DatabaseThrottle::_apply(const std::string& key, Outcome outcome, bool& ok) {
    ok = _update(key, [&](Entry& e, long long now) {
        e.in_flight = std::max(0LL, e.in_flight - 1);
        if (outcome == Outcome::success && _forget_on_success) {
            e.failures = 0;
            e.locks = 0;
            e.locked_until = 0;
        } else if (outcome == Outcome::failure) {
            if (e.failures == 0 || now - e.first_failure > _window_ms) {
                e.failures = 0;
                e.first_failure = now;
            }
            if (++e.failures >= _max_failures) {
                const long long length =
                    std::min(_lockout_ms * (1LL << std::min<long long>(e.locks, 16)), MAX_LOCKOUT_MS);
                e.locked_until = now + length;
                ++e.locks;
                e.failures = 0;
            }
        }
    });
}

void DatabaseThrottle::_prune(long long now) {
    _db.exec("DELETE FROM login_throttle WHERE scope = ?1 AND in_flight = 0 AND locked_until_ms <= ?2"
             " AND first_failure_ms < ?3 AND (locks = 0 OR locked_until_ms < ?3)",
             {_scope, now, now - _window_ms});
}

} // namespace tavrin::server
