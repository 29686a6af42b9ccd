#include "server/sql_database.h"

#include "server/postgres_database.h"

#include <sqlite3.h>

#include <charconv>
#include <iostream>
#include <mutex>

namespace tavrin::server {

long long SqlRow::integer(size_t i) const {
    if (is_null(i)) return 0;
    const std::string& t = *columns[i];
    long long value = 0;
    std::from_chars(t.data(), t.data() + t.size(), value);
    return value;
}

std::optional<double> SqlRow::real(size_t i) const {
    if (is_null(i)) return std::nullopt;
    try {
        return std::stod(*columns[i]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

SqlResult SqlDatabase::exec(std::string_view sql, const SqlParams& params) {
    SqlResult result;
    with_connection([&](SqlConnection& c) { result = c.exec(sql, params); });
    return result;
}

bool SqlDatabase::transaction(const std::function<bool(SqlConnection&)>& work, std::string* error) {
    bool landed = false;
    with_connection([&](SqlConnection& c) {
        SqlResult begun = c.exec(_begin());
        if (!begun.ok()) {
            if (error) *error = begun.error;
            return;
        }
        if (!work(c)) {
            c.exec("ROLLBACK");
            return;
        }
        SqlResult committed = c.exec("COMMIT");
        if (!committed.ok()) {
            if (error) *error = committed.error;
            c.exec("ROLLBACK");
            return;
        }
        landed = true;
    });
    return landed;
}

namespace {

class SqliteConnection final : public SqlConnection {
public:
    explicit SqliteConnection(sqlite3* db) : _db(db) {}

    SqlResult exec(std::string_view sql, const SqlParams& params) override {
        SqlResult result;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(_db, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
            result.error = sqlite3_errmsg(_db);
            return result;
        }
        for (size_t i = 0; i < params.size(); ++i) {
            const int index = static_cast<int>(i + 1);
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::nullptr_t>)
                        sqlite3_bind_null(st, index);
                    else if constexpr (std::is_same_v<T, long long>)
                        sqlite3_bind_int64(st, index, v);
                    else if constexpr (std::is_same_v<T, double>)
                        sqlite3_bind_double(st, index, v);
                    else if constexpr (std::is_same_v<T, std::string>)
                        sqlite3_bind_text(st, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
                    else
                        sqlite3_bind_blob(st, index, v.bytes.data(), static_cast<int>(v.bytes.size()),
                                          SQLITE_TRANSIENT);
                },
                params[i]);
        }
        int rc = SQLITE_ROW;
        const int columns = sqlite3_column_count(st);
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            SqlRow row;
            row.columns.reserve(static_cast<size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                const int type = sqlite3_column_type(st, c);
                if (type == SQLITE_NULL) {
                    row.columns.emplace_back();
                } else if (type == SQLITE_BLOB) {
                    const void* p = sqlite3_column_blob(st, c);
                    row.columns.emplace_back(std::string(static_cast<const char*>(p),
                                                         static_cast<size_t>(sqlite3_column_bytes(st, c))));
                } else {
                    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    row.columns.emplace_back(
                        std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, c))));
                }
            }
            result.rows.push_back(std::move(row));
        }
        if (rc == SQLITE_DONE) {
            result.status = SqlResult::Status::ok;
            result.changes = sqlite3_stmt_readonly(st) ? 0 : sqlite3_changes(_db);
        } else {
            result.status =
                (rc & 0xff) == SQLITE_CONSTRAINT ? SqlResult::Status::constraint : SqlResult::Status::failed;
            result.error = sqlite3_errmsg(_db);
            result.rows.clear();
        }
        sqlite3_finalize(st);
        return result;
    }

private:
    sqlite3* _db;
};

// One connection behind one lock: SQLite writes one transaction at a time whatever the number of
// connections, and the statements of the stores are short.
class SqliteDatabase final : public SqlDatabase {
public:
    ~SqliteDatabase() override {
        if (_db) sqlite3_close(_db);
    }

    bool open(const std::string& path, std::string& error) {
        _path = path;
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
        if (sqlite3_open_v2(path.c_str(), &_db, flags, nullptr) != SQLITE_OK) {
            error = "cannot open " + path + ": " + (_db ? sqlite3_errmsg(_db) : "out of memory");
            return false;
        }
        sqlite3_busy_timeout(_db, 5000);
        SqliteConnection c(_db);
        for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON"}) {
            const SqlResult r = c.exec(pragma, {});
            if (!r.ok()) {
                error = "cannot prepare " + path + ": " + r.error;
                return false;
            }
        }
        return true;
    }

    SqlDialect dialect() const override { return SqlDialect::sqlite; }
    std::string description() const override { return _path; }

    void with_connection(const std::function<void(SqlConnection&)>& work) override {
        std::lock_guard lock(_mutex);
        SqliteConnection c(_db);
        work(c);
    }

protected:
    std::string_view _begin() const override { return "BEGIN IMMEDIATE"; }

private:
    sqlite3* _db = nullptr;
    std::string _path;
    std::mutex _mutex;
};

} // namespace

bool SqlDatabase::is_postgresql_url(std::string_view where) {
    return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

std::unique_ptr<SqlDatabase> SqlDatabase::open(const std::string& where, std::string& error) {
    if (is_postgresql_url(where)) return open_postgres_database(where, error);
    auto db = std::make_unique<SqliteDatabase>();
    if (!db->open(where, error)) return nullptr;
    return db;
}

SchemaStep sql_step(std::vector<std::string> statements) {
    return [statements = std::move(statements)](SqlConnection& c, std::string& error) {
        for (const auto& s : statements) {
            const SqlResult r = c.exec(s);
            if (!r.ok()) {
                error = r.error;
                return false;
            }
        }
        return true;
    };
}

bool upgrade_schema(SqlDatabase& db, const std::string& part, const std::vector<SchemaStep>& steps,
                    std::string& error) {
    std::string step_error;
    bool too_new = false;
    const bool landed = db.transaction(
        [&](SqlConnection& c) {
            // Servers that start at once take turns: creating one table twice at the same moment
            // fails on PostgreSQL even with IF NOT EXISTS.
            if (db.dialect() == SqlDialect::postgresql &&
                !c.exec("SELECT pg_advisory_xact_lock(7305364517215911009)").ok())
                return false;
            SqlResult r = c.exec("CREATE TABLE IF NOT EXISTS schema_versions ("
                                 " part TEXT PRIMARY KEY, version INTEGER NOT NULL)");
            if (!r.ok()) {
                step_error = r.error;
                return false;
            }
            r = c.exec("SELECT version FROM schema_versions WHERE part = ?1", {part});
            if (!r.ok()) {
                step_error = r.error;
                return false;
            }
            const long long version = r.rows.empty() ? 0 : r.rows.front().integer(0);
            if (version > static_cast<long long>(steps.size())) {
                too_new = true;
                return false;
            }
            if (version == static_cast<long long>(steps.size())) return true;
            for (size_t i = static_cast<size_t>(version); i < steps.size(); ++i)
                if (!steps[i](c, step_error)) return false;
            r = c.exec("INSERT INTO schema_versions (part, version) VALUES (?1, ?2)"
                       " ON CONFLICT (part) DO UPDATE SET version = excluded.version",
                       {part, static_cast<long long>(steps.size())});
            if (!r.ok()) step_error = r.error;
            return r.ok();
        },
        &step_error);
    if (too_new) {
        error = "the database's " + part + " tables are of a newer server version";
        return false;
    }
    if (!landed) {
        error = "cannot prepare the " + part + " tables in " + db.description() + ": " +
                (step_error.empty() ? std::string("the database failed") : step_error);
        return false;
    }
    return true;
}

} // namespace tavrin::server
