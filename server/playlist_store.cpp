/*
 * Stores playlists and their entries in two SQLite tables within the account database. A mutex
 * serialises every public call. Writes in create and change run inside a Transaction opened with
 * BEGIN IMMEDIATE, which rolls back unless committed, so a failed step leaves nothing half
 * written. Both replace the playlist's entries through _write_entries and return what _read gives
 * back afterwards. Foreign keys are switched on, so deleting an account or a playlist also deletes
 * the rows that belong to it.
 */
#include "server/playlist_store.h"

#include "server/sqlite_statement.h"

#include <sqlite3.h>

#include <iostream>

namespace tavrin::server {

PlaylistStore::~PlaylistStore() {
    // Closes only a connection that open actually created.
    if (_db) sqlite3_close(_db);
}

bool PlaylistStore::open(const std::filesystem::path& db_path, std::string& error) {
    if (!open_shared_database(db_path.string(), &_db, error)) return false;
    if (!exec_sql(_db,
                  "PRAGMA foreign_keys=ON;"
                  "CREATE TABLE IF NOT EXISTS playlists ("
                  " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                  " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                  " name TEXT NOT NULL, comment TEXT NOT NULL DEFAULT '',"
                  " created_ms INTEGER NOT NULL, changed_ms INTEGER NOT NULL,"
                  " revision INTEGER NOT NULL DEFAULT 1);"
                  "CREATE INDEX IF NOT EXISTS playlists_by_account ON playlists (account_id);"
                  // Entry ids are never reused (AUTOINCREMENT), so a removal that arrives twice
                  // cannot take a later entry with it.
                  "CREATE TABLE IF NOT EXISTS playlist_entries ("
                  " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                  " playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,"
                  " position INTEGER NOT NULL, song TEXT NOT NULL, url TEXT NOT NULL,"
                  " title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL,"
                  " duration_ms INTEGER NOT NULL);"
                  "CREATE INDEX IF NOT EXISTS playlist_entries_in_order ON playlist_entries (playlist_id, "
                  "position)",
                  error)) {
        error = "cannot prepare the playlist tables: " + error;
        return false;
    }
    return true;
}

namespace {

// Adds two derived columns: the entry count and the total duration, which coalesce makes 0 rather
// than NULL for an empty playlist. Parameter ?1 is the account, so every read built on this is
// limited to that account's playlists.
constexpr const char* PLAYLIST_COLUMNS =
    "SELECT p.id, p.name, p.comment, p.created_ms, p.changed_ms, p.revision,"
    " (SELECT count(*) FROM playlist_entries e WHERE e.playlist_id = p.id),"
    " (SELECT coalesce(sum(e.duration_ms), 0) FROM playlist_entries e WHERE e.playlist_id = p.id)"
    " FROM playlists p WHERE p.account_id = ?1";

// The column indexes follow PLAYLIST_COLUMNS; indexes 6 and 7 are the derived count and duration.
PlaylistStore::Playlist playlist_from(const Statement& st) {
    PlaylistStore::Playlist p;
    p.id = st.integer(0);
    p.name = st.text(1);
    p.comment = st.text(2);
    p.created_ms = st.integer(3);
    p.changed_ms = st.integer(4);
    p.revision = st.integer(5);
    p.track_count = st.integer(6);
    p.duration_ms = st.integer(7);
    return p;
}

// A transaction that rolls back unless committed.
class Transaction {
public:
    // BEGIN IMMEDIATE takes the write lock at once, so no other writer can slip in between the
    // count check in create, or the read in change, and the writes that follow. If BEGIN fails,
    // open() is false.
    explicit Transaction(sqlite3* db) : _db(db) {
        std::string error;
        _open = exec_sql(_db, "BEGIN IMMEDIATE", error);
    }
    ~Transaction() {
        std::string error;
        // This also runs when commit failed, since _open is still true then.
        if (_open) exec_sql(_db, "ROLLBACK", error);
    }
    bool open() const { return _open; }
    bool commit() {
        std::string error;
        if (!exec_sql(_db, "COMMIT", error)) return false;
        _open = false;
        return true;
    }

private:
    sqlite3* _db;
    bool _open = false;
};

PlaylistStore::Result failed(sqlite3* db, const char* what) {
    std::cerr << "playlists: " << what << " failed: " << sqlite3_errmsg(db) << std::endl;
    return PlaylistStore::Result::failed;
}

} // namespace

std::vector<PlaylistStore::Playlist> PlaylistStore::list(long long account_id, bool& ok) {
    std::vector<Playlist> out;
    std::lock_guard lock(_mutex);
    // Ids only grow under AUTOINCREMENT, so ordering by id gives creation order.
    Statement st(_db, (std::string(PLAYLIST_COLUMNS) + " ORDER BY p.id").c_str());
    ok = st.valid();
    if (!ok) return out;
    st.bind(1, account_id);
    int step;
    while ((step = st.step()) == SQLITE_ROW)
        out.push_back(playlist_from(st));
    // ok is false when stepping stopped on an error, even if some playlists are already in out.
    ok = step == SQLITE_DONE;
    return out;
}

// Gives not_found when the playlist does not exist or belongs to another account. With `entries`
// set, it also reads the entries in position order. Callers hold _mutex.
PlaylistStore::Result PlaylistStore::_read(long long account_id, long long id, Playlist& out, bool entries) {
    {
        Statement st(_db, (std::string(PLAYLIST_COLUMNS) + " AND p.id = ?2").c_str());
        if (!st.valid()) return failed(_db, "reading a playlist");
        st.bind(1, account_id);
        st.bind(2, id);
        const int step = st.step();
        if (step == SQLITE_DONE) return Result::not_found;
        if (step != SQLITE_ROW) return failed(_db, "reading a playlist");
        out = playlist_from(st);
    }
    if (!entries) return Result::ok;
    Statement st(_db, "SELECT id, song, url, title, artist, album, duration_ms FROM playlist_entries"
                      " WHERE playlist_id = ?1 ORDER BY position");
    if (!st.valid()) return failed(_db, "reading a playlist's tracks");
    st.bind(1, id);
    out.entries.reserve(size_t(out.track_count));
    int step;
    while ((step = st.step()) == SQLITE_ROW)
        out.entries.push_back(
            {st.integer(0), {st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.integer(6)}});
    return step == SQLITE_DONE ? Result::ok : failed(_db, "reading a playlist's tracks");
}

PlaylistStore::Result PlaylistStore::get(long long account_id, long long id, Playlist& out) {
    std::lock_guard lock(_mutex);
    return _read(account_id, id, out, true);
}

// Replaces every entry of the playlist: it deletes them all, then inserts the list in its own
// order with positions 0, 1, 2 and so on. Entries with an id keep it, and the others get a new id
// written back into the vector. Run it inside a transaction, or a failure part way would leave the
// playlist emptied.
PlaylistStore::Result PlaylistStore::_write_entries(long long playlist_id, std::vector<Entry>& entries) {
    {
        Statement clear(_db, "DELETE FROM playlist_entries WHERE playlist_id = ?1");
        if (!clear.valid()) return failed(_db, "storing a playlist");
        clear.bind(1, playlist_id);
        if (clear.step() != SQLITE_DONE) return failed(_db, "storing a playlist");
    }
    Statement insert(_db, "INSERT INTO playlist_entries"
                          " (id, playlist_id, position, song, url, title, artist, album, duration_ms)"
                          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!insert.valid()) return failed(_db, "storing a playlist");
    long long position = 0;
    for (Entry& entry : entries) {
        // The old rows are gone by now, so an entry can keep its id. An id given twice, or one
        // held by another playlist's entry, fails the primary key, and the caller's transaction
        // rolls back.
        if (entry.id > 0)
            insert.bind(1, entry.id);
        else
            insert.bind(1, std::optional<double>()); // NULL: a new id
        insert.bind(2, playlist_id);
        insert.bind(3, position++);
        insert.bind(4, entry.track.song);
        insert.bind(5, entry.track.url);
        insert.bind(6, entry.track.title);
        insert.bind(7, entry.track.artist);
        insert.bind(8, entry.track.album);
        insert.bind(9, entry.track.duration_ms);
        if (insert.step() != SQLITE_DONE) return failed(_db, "storing a playlist");
        if (entry.id <= 0) entry.id = sqlite3_last_insert_rowid(_db);
        insert.reset();
    }
    return Result::ok;
}

PlaylistStore::Result PlaylistStore::create(long long account_id, const std::string& name,
                                            const std::string& comment, const std::vector<Track>& tracks,
                                            long long now_ms, Playlist& out) {
    // The track limit is checked before taking the lock; the playlist count needs the database and
    // is checked inside the transaction.
    if (tracks.size() > MAX_TRACKS) return Result::too_many;
    std::lock_guard lock(_mutex);
    Transaction transaction(_db);
    if (!transaction.open()) return failed(_db, "creating a playlist");
    {
        Statement count(_db, "SELECT count(*) FROM playlists WHERE account_id = ?1");
        if (!count.valid()) return failed(_db, "creating a playlist");
        count.bind(1, account_id);
        if (count.step() != SQLITE_ROW) return failed(_db, "creating a playlist");
        // Under BEGIN IMMEDIATE, two creates cannot both see 999 and both insert, so an account
        // stops at 1000 playlists.
        if (count.integer(0) >= MAX_PLAYLISTS) return Result::too_many;
    }
    long long id = 0;
    {
        Statement insert(_db,
                         "INSERT INTO playlists (account_id, name, comment, created_ms, changed_ms, revision)"
                         " VALUES (?1, ?2, ?3, ?4, ?4, 1)");
        if (!insert.valid()) return failed(_db, "creating a playlist");
        insert.bind(1, account_id);
        insert.bind(2, name);
        insert.bind(3, comment);
        insert.bind(4, now_ms);
        // The account may have gone meanwhile: its id no longer satisfies the foreign key.
        if (insert.step() != SQLITE_DONE) return failed(_db, "creating a playlist");
        id = sqlite3_last_insert_rowid(_db);
    }
    std::vector<Entry> entries;
    entries.reserve(tracks.size());
    for (const Track& track : tracks)
        entries.push_back({0, track});
    if (const Result written = _write_entries(id, entries); written != Result::ok) return written;
    // The playlist is read back before the commit, so the caller gets the stored entry ids and the
    // derived totals.
    if (_read(account_id, id, out, true) != Result::ok || !transaction.commit())
        return failed(_db, "creating a playlist");
    return Result::ok;
}

PlaylistStore::Result PlaylistStore::erase(long long account_id, long long id) {
    std::lock_guard lock(_mutex);
    Statement st(_db, "DELETE FROM playlists WHERE id = ?1 AND account_id = ?2");
    if (!st.valid()) return failed(_db, "deleting a playlist");
    st.bind(1, id);
    st.bind(2, account_id);
    if (st.step() != SQLITE_DONE) return failed(_db, "deleting a playlist");
    // Zero changes means there is no such playlist for this account; its entries go with it
    // through ON DELETE CASCADE.
    return sqlite3_changes(_db) > 0 ? Result::ok : Result::not_found;
}

PlaylistStore::Result PlaylistStore::change(long long account_id, long long id,
                                            std::optional<long long> base_revision, long long now_ms,
                                            const std::function<bool(Playlist&)>& change, Playlist& out) {
    std::lock_guard lock(_mutex);
    Transaction transaction(_db);
    if (!transaction.open()) return failed(_db, "changing a playlist");
    if (const Result read = _read(account_id, id, out, true); read != Result::ok) return read;
    // On a conflict, out already holds the stored playlist for the client to work from.
    if (base_revision && *base_revision != out.revision) return Result::conflict;
    Playlist changed = out;
    // Nothing has been written, so the rollback changes nothing and out is the stored playlist.
    if (!change(changed)) return Result::ok;
    // Checked after `change` runs, since it may add entries.
    if (changed.entries.size() > MAX_TRACKS) return Result::too_many;
    {
        Statement st(_db, "UPDATE playlists SET name = ?1, comment = ?2, changed_ms = ?3,"
                          " revision = revision + 1 WHERE id = ?4");
        if (!st.valid()) return failed(_db, "changing a playlist");
        st.bind(1, changed.name);
        st.bind(2, changed.comment);
        // changed_ms never moves backward: with a stored 1000 and a clock reading 990, it stays
        // 1000.
        st.bind(3, std::max(now_ms, out.changed_ms));
        st.bind(4, id);
        if (st.step() != SQLITE_DONE) return failed(_db, "changing a playlist");
    }
    if (const Result written = _write_entries(id, changed.entries); written != Result::ok) return written;
    Playlist stored;
    if (_read(account_id, id, stored, true) != Result::ok || !transaction.commit())
        return failed(_db, "changing a playlist");
    // out is replaced only after a successful commit; on failure it keeps the playlist as it was
    // read before the change.
    out = std::move(stored);
    return Result::ok;
}

} // namespace tavrin::server
