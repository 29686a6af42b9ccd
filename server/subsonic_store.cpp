#include "server/subsonic_store.h"

#include "server/sqlite_statement.h"

#include <sqlite3.h>

#include <iostream>

namespace tavrin::server {

SubsonicStore::~SubsonicStore() {
    if (_db) sqlite3_close(_db);
}

bool SubsonicStore::open(const std::filesystem::path& db_path, std::string& error) {
    if (!open_shared_database(db_path.string(), &_db, error)) return false;
    // IF NOT EXISTS lets the script run on every start without touching existing rows.
    if (!exec_sql(_db,
                  "PRAGMA foreign_keys=ON;"
                  "CREATE TABLE IF NOT EXISTS album_first_seen ("
                  " album TEXT PRIMARY KEY, seen_at INTEGER NOT NULL);"
                  "CREATE TABLE IF NOT EXISTS plays ("
                  " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                  " song TEXT NOT NULL, count INTEGER NOT NULL, last_ms INTEGER NOT NULL,"
                  " PRIMARY KEY (account_id, song));"
                  "CREATE TABLE IF NOT EXISTS play_history ("
                  " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                  " song TEXT NOT NULL, played_ms INTEGER NOT NULL);"
                  "CREATE INDEX IF NOT EXISTS play_history_by_time ON play_history (account_id, played_ms);"
                  "CREATE TABLE IF NOT EXISTS play_queues ("
                  " account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,"
                  " queue TEXT NOT NULL)",
                  error)) {
        error = "cannot prepare the Subsonic tables: " + error;
        return false;
    }
    return true;
}

std::unordered_map<std::string, long long>
SubsonicStore::first_seen(const std::vector<std::string>& album_ids, long long now) {
    std::unordered_map<std::string, long long> seen;
    std::lock_guard lock(_mutex);
    // INSERT OR IGNORE keeps an album's earlier time, and one transaction covers all the inserts.
    sqlite3_exec(_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    {
        Statement insert(_db, "INSERT OR IGNORE INTO album_first_seen (album, seen_at) VALUES (?1, ?2)");
        if (insert.valid())
            for (const auto& id : album_ids) {
                insert.bind(1, id);
                insert.bind(2, now);
                insert.step();
                insert.reset();
            }
    }
    // After a failed commit the rollback discards the new stamps, and the select below still
    // returns what the table held.
    if (sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::cerr << "subsonic: storing album times failed: " << sqlite3_errmsg(_db) << std::endl;
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // The whole table is read back, not only the asked ids, so the result can hold albums no
    // longer in the library.
    Statement st(_db, "SELECT album, seen_at FROM album_first_seen");
    while (st.valid() && st.step() == SQLITE_ROW)
        seen.emplace(st.text(0), st.integer(1));
    return seen;
}

bool SubsonicStore::record_play(long long account_id, const std::string& song_id, long long when_ms) {
    std::lock_guard lock(_mutex);
    std::string error;
    // The count and the history change together or not at all.
    if (!exec_sql(_db, "BEGIN IMMEDIATE", error)) return false;
    bool ok = false;
    {
        // The first play inserts count 1; later ones add 1 and keep the larger time, so a late
        // scrobble at 1500 after one at 2000 raises the count and leaves last_ms at 2000.
        Statement count(_db, "INSERT INTO plays (account_id, song, count, last_ms) VALUES (?1, ?2, 1, ?3)"
                             " ON CONFLICT (account_id, song) DO UPDATE SET count = count + 1,"
                             " last_ms = max(last_ms, excluded.last_ms)");
        Statement listen(_db, "INSERT INTO play_history (account_id, song, played_ms) VALUES (?1, ?2, ?3)");
        if (count.valid() && listen.valid()) {
            count.bind(1, account_id);
            count.bind(2, song_id);
            count.bind(3, when_ms);
            listen.bind(1, account_id);
            listen.bind(2, song_id);
            listen.bind(3, when_ms);
            // If the count fails, the history row is never inserted, and ok stays false so both
            // roll back.
            ok = count.step() == SQLITE_DONE && listen.step() == SQLITE_DONE;
        }
    }
    // A failed COMMIT is followed by a ROLLBACK and reported as false.
    if (!exec_sql(_db, ok ? "COMMIT" : "ROLLBACK", error)) {
        exec_sql(_db, "ROLLBACK", error);
        return false;
    }
    return ok;
}

std::vector<SubsonicStore::Listen> SubsonicStore::history(long long account_id, long long offset,
                                                          long long limit, long long& total) {
    std::vector<Listen> out;
    // Total stays 0 when the count query cannot be prepared.
    total = 0;
    std::lock_guard lock(_mutex);
    {
        Statement st(_db, "SELECT count(*) FROM play_history WHERE account_id = ?1");
        if (!st.valid()) return out;
        st.bind(1, account_id);
        if (st.step() == SQLITE_ROW) total = st.integer(0);
    }
    Statement st(_db, "SELECT song, played_ms FROM play_history WHERE account_id = ?1"
                      " ORDER BY played_ms DESC, rowid DESC LIMIT ?2 OFFSET ?3");
    if (!st.valid()) return out;
    st.bind(1, account_id);
    st.bind(2, limit);
    st.bind(3, offset);
    while (st.step() == SQLITE_ROW)
        out.push_back({st.text(0), st.integer(1)});
    return out;
}

std::unordered_map<std::string, SubsonicStore::Plays> SubsonicStore::plays(long long account_id) {
    std::unordered_map<std::string, Plays> out;
    std::lock_guard lock(_mutex);
    Statement st(_db, "SELECT song, count, last_ms FROM plays WHERE account_id = ?1");
    if (!st.valid()) return out;
    st.bind(1, account_id);
    while (st.step() == SQLITE_ROW)
        out[st.text(0)] = {st.integer(1), st.integer(2)};
    return out;
}

bool SubsonicStore::save_queue(long long account_id, const nlohmann::json& queue) {
    std::lock_guard lock(_mutex);
    Statement st(_db, "INSERT INTO play_queues (account_id, queue) VALUES (?1, ?2)"
                      " ON CONFLICT (account_id) DO UPDATE SET queue = excluded.queue");
    if (!st.valid()) return false;
    st.bind(1, account_id);
    // The replace handler substitutes invalid UTF-8 with U+FFFD instead of throwing.
    st.bind(2, queue.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return st.step() == SQLITE_DONE;
}

std::optional<nlohmann::json> SubsonicStore::queue(long long account_id) {
    std::lock_guard lock(_mutex);
    Statement st(_db, "SELECT queue FROM play_queues WHERE account_id = ?1");
    if (!st.valid()) return std::nullopt;
    st.bind(1, account_id);
    if (st.step() != SQLITE_ROW) return std::nullopt;
    auto parsed = nlohmann::json::parse(st.text(0), nullptr, false);
    // Stored text that no longer parses reads as no queue.
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

} // namespace tavrin::server
