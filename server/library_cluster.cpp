#include "server/library_cluster.h"

#include <iostream>

namespace tavrin::server {
namespace {

constexpr const char* CHANNEL = "tavrin_library";
// The advisory lock that elects the scanner: any number that no other part of the server takes.
constexpr long long SCANNER_LOCK = 7305364517215911010LL;
constexpr std::chrono::milliseconds TICK{1000};

void log_line(const std::string& line) {
    std::cerr << "tavrin-server: " << line << std::endl;
}

} // namespace

LibraryCluster::LibraryCluster(std::string url, Hooks hooks)
    : _url(std::move(url)), _hooks(std::move(hooks)) {}

LibraryCluster::~LibraryCluster() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
}

bool LibraryCluster::prepare(SqlDatabase& db, std::string& error) {
    // One row: the library last published, numbered so that a server can tell whether it has it.
    return upgrade_schema(
        db, "library",
        {sql_step({"CREATE TABLE IF NOT EXISTS library_snapshot ("
                   " id INTEGER PRIMARY KEY CHECK (id = 1),"
                   " version BIGINT NOT NULL, body TEXT NOT NULL, published_ms BIGINT NOT NULL)"})},
        error);
}

bool LibraryCluster::publish(SqlDatabase& db, const std::string& body) {
    std::string error;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The notification is sent at the commit: no server hears of a library it cannot read yet.
    const bool landed = db.transaction(
        [&](SqlConnection& c) {
            const SqlResult r = c.exec("INSERT INTO library_snapshot (id, version, body, published_ms)"
                                       " VALUES (1, 1, ?1, ?2) ON CONFLICT (id) DO UPDATE SET"
                                       " version = library_snapshot.version + 1, body = excluded.body,"
                                       " published_ms = excluded.published_ms RETURNING version",
                                       {body, static_cast<long long>(now)});
            if (!r.ok() || r.rows.empty()) {
                error = r.error;
                return false;
            }
            const SqlResult n =
                c.exec("SELECT pg_notify(?1, ?2)", {std::string(CHANNEL), r.rows.front().text(0)});
            if (!n.ok()) error = n.error;
            return n.ok();
        },
        &error);
    if (!landed) log_line("the library could not be shared with the other servers: " + error);
    return landed;
}

void LibraryCluster::start() {
    if (!_thread.joinable()) _thread = std::thread([this] { _run(); });
}

void LibraryCluster::_load_latest(PgSession& session) {
    const SqlResult r = session.exec(
        "SELECT version, body FROM library_snapshot WHERE id = 1 AND version <> ?1", {_adopted_version});
    if (!r.ok() || r.rows.empty()) return;
    _adopted_version = r.rows.front().integer(0);
    if (_hooks.adopt) _hooks.adopt(r.rows.front().text(1));
}

void LibraryCluster::_run() {
    PgSession session(_url);
    bool reported = false;
    while (!_stop) {
        if (!session.connected()) {
            std::string error;
            if (!session.connect(error) || !session.exec(std::string("LISTEN ") + CHANNEL).ok()) {
                if (!reported) log_line("cannot reach the database for the shared library: " + error);
                reported = true;
                session.close();
                for (int i = 0; i < 10 && !_stop; ++i)
                    std::this_thread::sleep_for(TICK / 10);
                continue;
            }
            reported = false;
            // Published while this server was away: read now, not at the next notification.
            if (!_scanner) _load_latest(session);
            // A scanner whose connection broke takes its lock again, unless another has it now:
            // then both scan until this one stops, and both publish the same folder's library.
        }
        if (!_scanner) {
            const SqlResult r = session.exec("SELECT pg_try_advisory_lock(?1)", {SCANNER_LOCK});
            if (r.ok() && !r.rows.empty() && r.rows.front().text(0) == "t") {
                _scanner = true;
                log_line("elected to scan the music folder for the servers on this database");
                if (_hooks.become_scanner) _hooks.become_scanner();
            }
        }
        std::vector<std::string> payloads;
        if (!session.wait_for_notifications(CHANNEL, TICK, payloads)) {
            session.close();
            continue;
        }
        if (!payloads.empty() && !_scanner) _load_latest(session);
    }
}

} // namespace tavrin::server
