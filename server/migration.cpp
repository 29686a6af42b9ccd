/*
 * Copies a data folder's SQLite account database into a PostgreSQL database and then checks the
 * copy. migrate_command opens both databases and brings both schemas up to date. Inside one source
 * read transaction and one target transaction, it copies every table in TABLES through copy_table,
 * in batched inserts that skip rows whose key is already present. It then moves each numbered
 * table's sequence past the highest id SQLite ever gave. After the target transaction, summarize
 * reads every table from both sides and compares row counts and order-independent checksums.
 */
#include "server/migration.h"

#include "server/account_store.h"
#include "server/app_passwords.h"
#include "server/database_throttle.h"
#include "server/playlist_store.h"
#include "server/postgres_database.h"
#include "server/sql_database.h"
#include "server/subsonic_store.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <vector>

namespace tavrin::server {
namespace {

// One table to copy: the column lists read and written, how many columns each names, the key used
// in ON CONFLICT, and whether a sequence must be moved on afterwards.
struct Table {
    const char* name;
    // The SQLite columns read, and the PostgreSQL columns they go to (the same but for
    // play_history, whose rowid becomes its id).
    const char* source_columns;
    const char* target_columns;
    // Must equal the number of names in both column lists, because copy_table reads and binds
    // exactly this many values per row, by position.
    int columns;
    const char* conflict; // the key that says a row is there already
    // When set, the sequence behind the table's id column is moved on after the copy; the query
    // that does it always names the column id.
    const char* identity; // the column numbered by the database, if any
};

// In the order that references allow.
constexpr std::array<Table, 8> TABLES = {{
    {"accounts", "id, login, password_hash, player_data, created_at, player_revision",
     "id, login, password_hash, player_data, created_at, player_revision", 6, "(id)", "id"},
    {"app_passwords", "id, account_id, name, sealed, lookup, created_at",
     "id, account_id, name, sealed, lookup, created_at", 6, "(id)", "id"},
    {"album_first_seen", "album, seen_at", "album, seen_at", 2, "(album)", nullptr},
    {"plays", "account_id, song, count, last_ms", "account_id, song, count, last_ms", 4, "(account_id, song)",
     nullptr},
    {"play_history", "rowid, account_id, song, played_ms", "id, account_id, song, played_ms", 4, "(id)",
     "id"},
    {"play_queues", "account_id, queue", "account_id, queue", 2, "(account_id)", nullptr},
    {"playlists", "id, account_id, name, comment, created_ms, changed_ms, revision",
     "id, account_id, name, comment, created_ms, changed_ms, revision", 7, "(id)", "id"},
    {"playlist_entries", "id, playlist_id, position, song, url, title, artist, album, duration_ms",
     "id, playlist_id, position, song, url, title, artist, album, duration_ms", 9, "(id)", "id"},
}};
// Each row adds `columns` parameters, so a full batch of playlist_entries binds 500 × 9 = 4500 of
// them.
constexpr size_t ROWS_PER_INSERT = 500;

// Rows that hold bytes (sealed secrets) go as bytes; the rest as the text both databases give.
SqlValue value_of(const SqlRow& row, size_t i, bool bytes) {
    // A NULL stays NULL in either mode, so a NULL sealed value does not turn into empty bytes.
    if (row.is_null(i)) return nullptr;
    // Only the sealed column of app_passwords takes this path: the text read from SQLite is passed
    // on as raw bytes.
    if (bytes) return SqlBytes{row.text(i)};
    return row.text(i);
}

// What summarize gives for one table on one side; the two sides agree only when both fields are
// equal.
struct Summary {
    long long rows = 0;
    std::string checksum; // hex
};

// The count and a checksum that does not depend on the order rows come in: the digests of the
// rows, sorted, digested again. Each value is framed by its length, NULL apart from "".
bool summarize(SqlConnection& c, const std::string& sql, Summary& summary, std::string& error) {
    const SqlResult r = c.exec(sql);
    if (!r.ok()) {
        error = r.error;
        return false;
    }
    // One 32-byte crypto_generichash digest per row, so the total can be made independent of the
    // order in which rows arrive.
    std::vector<std::array<unsigned char, 32>> digests;
    digests.reserve(r.rows.size());
    for (const auto& row : r.rows) {
        crypto_generichash_state st;
        crypto_generichash_init(&st, nullptr, 0, 32);
        for (size_t i = 0; i < row.columns.size(); ++i) {
            // "N" marks NULL and "V<length>:" precedes each value, so NULL and "" differ ("N"
            // against "V0:"), and adjacent values cannot merge: "ab","c" hashes V2:abV1:c, while
            // "a","bc" hashes V1:aV2:bc.
            const std::string frame =
                row.is_null(i) ? std::string("N") : "V" + std::to_string(row.text(i).size()) + ":";
            crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(frame.data()),
                                      frame.size());
            if (!row.is_null(i))
                crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(row.columns[i]->data()),
                                          row.columns[i]->size());
        }
        std::array<unsigned char, 32> d{};
        crypto_generichash_final(&st, d.data(), d.size());
        digests.push_back(d);
    }
    // After sorting, only the set of rows decides the total, and a duplicated row still counts
    // once per copy.
    std::sort(digests.begin(), digests.end());
    unsigned char total[32];
    // The sorted digests lie back to back in the vector, so one call hashes all of them; an empty
    // table hashes zero bytes and still gets a fixed checksum.
    crypto_generichash(total, sizeof total, digests.empty() ? nullptr : digests.front().data(),
                       digests.size() * 32, nullptr, 0);
    // 64 hex digits plus the terminating NUL.
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, total, sizeof total);
    summary.rows = static_cast<long long>(r.rows.size());
    summary.checksum = hex;
    return true;
}

bool copy_table(const Table& table, SqlConnection& from, SqlConnection& to, long long& copied,
                std::string& error) {
    // The whole table is read into memory before anything is written; for play_history, rowid is
    // read in the place of id.
    const SqlResult rows = from.exec(std::string("SELECT ") + table.source_columns + " FROM " + table.name);
    if (!rows.ok()) {
        error = rows.error;
        return false;
    }
    // Only app_passwords has a byte column, sealed, at index 3 of its column list.
    const bool has_bytes = std::string(table.name) == "app_passwords";
    copied = 0;
    // Example: 1200 rows go in batches of rows 0–499, 500–999 and 1000–1199.
    for (size_t start = 0; start < rows.rows.size(); start += ROWS_PER_INSERT) {
        const size_t end = std::min(rows.rows.size(), start + ROWS_PER_INSERT);
        std::string sql =
            std::string("INSERT INTO ") + table.name + " (" + table.target_columns + ") VALUES ";
        SqlParams params;
        params.reserve((end - start) * static_cast<size_t>(table.columns));
        for (size_t r = start; r < end; ++r) {
            sql += r == start ? "(" : ", (";
            // Placeholders are numbered across the whole batch by the count of parameters so far,
            // so the second row of a plays batch takes ?5 to ?8.
            for (int c = 0; c < table.columns; ++c) {
                params.push_back(value_of(rows.rows[r], static_cast<size_t>(c), has_bytes && c == 3));
                // Typed by the column they go to; text parameters become numbers there.
                sql += (c ? ", ?" : "?") + std::to_string(params.size());
            }
            sql += ")";
        }
        // Rows whose key is already in the target are skipped, never updated, so a repeated run
        // inserts only the missing rows.
        sql += std::string(" ON CONFLICT ") + table.conflict + " DO NOTHING";
        const SqlResult inserted = to.exec(sql, params);
        if (!inserted.ok()) {
            error = inserted.error;
            return false;
        }
        // changes counts only the rows actually inserted, so rows skipped by ON CONFLICT are not
        // reported as copied.
        copied += inserted.changes;
    }
    return true;
}

} // namespace

// Exit codes: 2 when the target is not a PostgreSQL address, 1 for every other failure (including
// a mismatch found by the final check), and 0 when every table matches.
int migrate_command(const std::filesystem::path& data_dir, const std::string& target_url, std::ostream& out,
                    std::ostream& err) {
    if (sodium_init() < 0) {
        err << "tavrin-server: libsodium could not be initialised" << std::endl;
        return 1;
    }
    if (!SqlDatabase::is_postgresql_url(target_url)) {
        err << "tavrin-server: --to takes a postgresql:// address" << std::endl;
        return 2;
    }
    const std::filesystem::path source_file = data_dir / "accounts.sqlite3";
    std::error_code ec;
    // The error_code overload keeps a filesystem error from throwing; such an error is reported
    // the same way as a missing file.
    if (!std::filesystem::is_regular_file(source_file, ec)) {
        err << "tavrin-server: no account database in " << data_dir.string() << std::endl;
        return 1;
    }
    std::string error;
    const auto source = SqlDatabase::open(source_file.string(), error);
    // The target is opened only after the source opened, so `error` holds the first failure.
    const auto target = source ? SqlDatabase::open(target_url, error) : nullptr;
    if (!source || !target) {
        err << "tavrin-server: " << error << std::endl;
        return 1;
    }
    // Both sides in the current form: the source as this server would leave it on starting.
    for (SqlDatabase* db : {source.get(), target.get()}) {
        // Both sides are brought to the same schema so that every column named in TABLES exists on
        // each; DatabaseThrottle is prepared on the target only.
        if (!upgrade_schema(*db, "accounts", AccountStore::schema(db->dialect()), error) ||
            !upgrade_schema(*db, "app_passwords", AppPasswords::schema(db->dialect()), error) ||
            !upgrade_schema(*db, "subsonic", SubsonicStore::schema(db->dialect()), error) ||
            !upgrade_schema(*db, "playlists", PlaylistStore::schema(db->dialect()), error) ||
            (db == target.get() && !DatabaseThrottle::prepare(*db, error))) {
            err << "tavrin-server: " << error << std::endl;
            return 1;
        }
    }

    bool copied_all = false;
    source->with_connection([&](SqlConnection& from) {
        // One read transaction: the copy is of one moment of the source.
        from.exec("BEGIN");
        // copied_all is what transaction reports. The callback returns false on the first failing
        // table copy or sequence update, with `error` set for the message below.
        copied_all = target->transaction(
            [&](SqlConnection& to) {
                for (const Table& table : TABLES) {
                    long long copied = 0;
                    if (!copy_table(table, from, to, copied, error)) {
                        error = std::string(table.name) + ": " + error;
                        return false;
                    }
                    // This counts newly inserted rows, so a repeated run prints 0 for tables that
                    // were already copied.
                    out << table.name << ": " << copied << " rows copied" << std::endl;
                }
                // New numbers continue after the highest ever given: SQLite remembers those of
                // deleted rows too.
                for (const Table& table : TABLES) {
                    if (!table.identity) continue;
                    long long highest = 0;
                    // sqlite_sequence holds rows only for AUTOINCREMENT tables that have had an
                    // insert; without such a row, or if the read fails, highest stays 0.
                    const SqlResult seq = from.exec("SELECT seq FROM sqlite_sequence WHERE name = ?1",
                                                    {std::string(table.name)});
                    if (seq.ok() && !seq.rows.empty()) highest = seq.rows.front().integer(0);
                    // The sequence is set to the largest of SQLite's counter, the highest id now
                    // in the target, and 1, because a default PostgreSQL sequence cannot be set
                    // below 1. Example: a counter of 42 after rows 41 and 42 were deleted, with
                    // max(id) 40, sets 42, so the next id is 43.
                    const SqlResult set =
                        to.exec(std::string("SELECT setval(pg_get_serial_sequence('") + table.name +
                                    "', 'id'),"
                                    " GREATEST(?1::bigint, (SELECT COALESCE(max(id), 0) FROM " +
                                    table.name + "), 1))",
                                {highest});
                    if (!set.ok()) {
                        error = set.error;
                        return false;
                    }
                }
                return true;
            },
            &error);
        // The read transaction ends only after the target transaction is done, so the source is
        // read from one snapshot throughout.
        from.exec("COMMIT");
    });
    if (!copied_all) {
        err << "tavrin-server: the migration failed, nothing was changed in the target: " << error
            << std::endl;
        return 1;
    }

    // Checked after the commit, from what each database gives back.
    bool same = true;
    // Each side is summarized on a connection of its own, outside the copy's transactions, so rows
    // written after the copy show up as differences.
    for (const Table& table : TABLES) {
        Summary from, to;
        bool read = false;
        source->with_connection([&](SqlConnection& c) {
            // The source is read with its own column list (rowid for play_history) and the target
            // with its own, so the same values are compared.
            read = summarize(c, std::string("SELECT ") + table.source_columns + " FROM " + table.name, from,
                             error);
        });
        // The target is read only if the source read succeeded, and `read` then takes the target's
        // result.
        if (read)
            target->with_connection([&](SqlConnection& c) {
                read = summarize(c, std::string("SELECT ") + table.target_columns + " FROM " + table.name, to,
                                 error);
            });
        if (!read) {
            err << "tavrin-server: cannot check " << table.name << ": " << error << std::endl;
            return 1;
        }
        const bool match = from.rows == to.rows && from.checksum == to.checksum;
        // Only the first 16 hex digits are printed; the comparison uses all 64.
        out << table.name << ": " << from.rows << " rows, checksum " << from.checksum.substr(0, 16)
            << (match ? " (same in the target)" : "") << std::endl;
        if (!match) {
            err << "tavrin-server: " << table.name << " differs in the target: " << to.rows
                << " rows, checksum " << to.checksum.substr(0, 16)
                << " (rows written there since, or rows of the same key that differ; none were overwritten)"
                << std::endl;
            same = false;
        }
    }
    if (!same) return 1;
    out << "migrated " << data_dir.string() << " to " << redact_postgres_url(target_url)
        << ". Each server needs this data folder's app-passwords.key in its own data folder." << std::endl;
    return 0;
}

} // namespace tavrin::server
