#include "server/tag_cache.h"

#include "server/sqlite_statement.h"

namespace tavrin::server {
namespace {

// Bumped whenever the table's columns change, or the way files' tags are read does (a row
// holds what the reader of its day made of the file): an older table is dropped, never
// migrated, but for layout 3. 2: album artist and album id under every spelling taggers use.
// 3: ReplayGain. 4: whether the tags hold lyrics, a column added to a table of layout 3, whose
// rows are kept: a row without it is read again from its file by the next scan (see load_all).
constexpr int LAYOUT_VERSION = 4;
constexpr int LAYOUT_BEFORE_LYRICS = 3;

int layout_version(sqlite3* db) {
    Statement st(db, "SELECT value FROM library_meta WHERE key = 'layout'");
    return st.valid() && st.step() == SQLITE_ROW ? static_cast<int>(st.integer(0)) : 0;
}

} // namespace

TagCache::~TagCache() {
    if (_db) sqlite3_close(_db);
}

bool TagCache::open(const std::filesystem::path& db_path, std::string& error) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(db_path.c_str(), &_db, flags, nullptr) != SQLITE_OK) {
        error = "cannot open " + db_path.string() + ": " + (_db ? sqlite3_errmsg(_db) : "out of memory");
        sqlite3_close(_db);
        _db = nullptr;
        return false;
    }
    // The accounts share the database: wait for their short writes rather than fail.
    sqlite3_busy_timeout(_db, 5000);
    // The cache can be rebuilt from the files: its commits need not wait for the disk (a crash
    // may lose the last batches, never the database's consistency, nor the accounts' writes on
    // their own connection).
    bool ok =
        exec_sql(_db, "PRAGMA journal_mode=WAL", error) &&
        exec_sql(_db, "PRAGMA synchronous=NORMAL", error) &&
        exec_sql(_db, "CREATE TABLE IF NOT EXISTS library_meta (key TEXT PRIMARY KEY, value INTEGER)", error);
    if (ok && layout_version(_db) == LAYOUT_BEFORE_LYRICS) {
        ok = exec_sql(_db, "ALTER TABLE library_tags ADD COLUMN has_lyrics INTEGER", error) &&
             exec_sql(_db, "UPDATE library_meta SET value = 4 WHERE key = 'layout'", error);
    }
    if (ok && layout_version(_db) != LAYOUT_VERSION) {
        const std::string version = std::to_string(LAYOUT_VERSION);
        ok = exec_sql(_db, "DROP TABLE IF EXISTS library_tags", error) &&
             exec_sql(
                 _db,
                 "CREATE TABLE library_tags ("
                 " path BLOB PRIMARY KEY, mtime_ns INTEGER NOT NULL, size INTEGER NOT NULL,"
                 " title TEXT, artist TEXT, album_artist TEXT, album TEXT, album_id TEXT,"
                 " year INTEGER, track INTEGER, disc INTEGER, duration_ms INTEGER, has_picture INTEGER,"
                 " track_gain REAL, track_peak REAL, album_gain REAL, album_peak REAL, has_lyrics INTEGER)"
                 " WITHOUT ROWID",
                 error) &&
             exec_sql(_db, ("INSERT OR REPLACE INTO library_meta VALUES ('layout', " + version + ")").c_str(),
                      error);
    }
    if (!ok) {
        error = "cannot prepare the tag cache in " + db_path.string() + ": " + error;
        sqlite3_close(_db);
        _db = nullptr;
    }
    return ok;
}

std::unordered_map<std::string, CachedTags> TagCache::load_all() {
    std::unordered_map<std::string, CachedTags> out;
    if (!_db) return out;
    Statement st(_db,
                 "SELECT path, mtime_ns, size, title, artist, album_artist, album, album_id, year, track,"
                 " disc, duration_ms, has_picture, track_gain, track_peak, album_gain, album_peak, has_lyrics"
                 " FROM library_tags");
    if (!st.valid()) return out;
    while (st.step() == SQLITE_ROW) {
        CachedTags entry;
        entry.stamp = {st.integer(1), st.integer(2)};
        AudioInfo& i = entry.info;
        i.title = st.blob(3);
        i.artist = st.blob(4);
        i.album_artist = st.blob(5);
        i.album = st.blob(6);
        i.album_id = st.blob(7);
        i.year = static_cast<int>(st.integer(8));
        i.track = static_cast<int>(st.integer(9));
        i.disc = static_cast<int>(st.integer(10));
        i.duration_ms = st.integer(11);
        i.has_picture = st.integer(12) != 0;
        i.track_gain = st.optional_real(13);
        i.track_peak = st.optional_real(14);
        i.album_gain = st.optional_real(15);
        i.album_peak = st.optional_real(16);
        // Kept from a cache of the layout before lyrics: the file was read without looking for
        // them, so its stamp is one no file has and the scan reads it again.
        if (st.is_null(17))
            entry.stamp.size = -1;
        else
            i.has_lyrics = st.integer(17) != 0;
        out.insert_or_assign(st.blob(0), std::move(entry));
    }
    return out;
}

bool TagCache::store(const std::vector<std::pair<std::string, CachedTags>>& changed,
                     const std::vector<std::string>& removed, std::string& error) {
    if (!_db) return false;
    if (changed.empty() && removed.empty()) return true;
    if (!exec_sql(_db, "BEGIN IMMEDIATE", error)) return false;
    bool ok = true;
    {
        Statement put(_db,
                      "INSERT OR REPLACE INTO library_tags VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10,"
                      " ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
        Statement drop(_db, "DELETE FROM library_tags WHERE path = ?1");
        ok = put.valid() && drop.valid();
        for (size_t n = 0; ok && n < changed.size(); ++n) {
            const auto& [path, entry] = changed[n];
            const AudioInfo& i = entry.info;
            put.reset();
            put.bind_blob(1, path);
            put.bind(2, entry.stamp.mtime_ns);
            put.bind(3, entry.stamp.size);
            put.bind(4, i.title);
            put.bind(5, i.artist);
            put.bind(6, i.album_artist);
            put.bind(7, i.album);
            put.bind(8, i.album_id);
            put.bind(9, static_cast<long long>(i.year));
            put.bind(10, static_cast<long long>(i.track));
            put.bind(11, static_cast<long long>(i.disc));
            put.bind(12, i.duration_ms);
            put.bind(13, static_cast<long long>(i.has_picture));
            put.bind(14, i.track_gain);
            put.bind(15, i.track_peak);
            put.bind(16, i.album_gain);
            put.bind(17, i.album_peak);
            put.bind(18, static_cast<long long>(i.has_lyrics));
            ok = put.step() == SQLITE_DONE;
        }
        for (size_t n = 0; ok && n < removed.size(); ++n) {
            drop.reset();
            drop.bind_blob(1, removed[n]);
            ok = drop.step() == SQLITE_DONE;
        }
        if (!ok) error = sqlite3_errmsg(_db);
    }
    std::string ignored;
    if (!ok) {
        exec_sql(_db, "ROLLBACK", ignored);
        return false;
    }
    return exec_sql(_db, "COMMIT", error);
}

} // namespace tavrin::server
