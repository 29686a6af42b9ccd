#pragma once

// A prepared SQLite statement that finalises itself, shared by the server's stores.

#include <sqlite3.h>

#include <optional>
#include <string>

namespace tavrin::server {

// Opens (or creates) the database at `path` for use from several threads, waiting up to 5 s for
// another writer's lock. A handle is set even on failure, for the caller to close.
inline bool open_shared_database(const std::string& path, sqlite3** db, std::string& error) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), db, flags, nullptr) != SQLITE_OK) {
        error = "cannot open " + path;
        return false;
    }
    sqlite3_busy_timeout(*db, 5000);
    return true;
}

// Runs statements that return no rows (a schema, a pragma); on failure `error` says why.
inline bool exec_sql(sqlite3* db, const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : "unknown database error";
    sqlite3_free(message);
    return false;
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &_stmt, nullptr) != SQLITE_OK) _stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool valid() const { return _stmt != nullptr; }
    // Ready to run again with new values.
    void reset() {
        sqlite3_reset(_stmt);
        sqlite3_clear_bindings(_stmt);
    }
    void bind(int index, const std::string& text) {
        sqlite3_bind_text(_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    // Bytes that need not be UTF-8, such as file names.
    void bind_blob(int index, const std::string& bytes) {
        sqlite3_bind_blob(_stmt, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, long long value) { sqlite3_bind_int64(_stmt, index, value); }
    // NULL when absent.
    void bind(int index, const std::optional<double>& value) {
        if (value)
            sqlite3_bind_double(_stmt, index, *value);
        else
            sqlite3_bind_null(_stmt, index);
    }
    int step() { return sqlite3_step(_stmt); }
    std::string text(int column) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(_stmt, column))) : std::string();
    }
    std::string blob(int column) const {
        const void* p = sqlite3_column_blob(_stmt, column);
        return p ? std::string(static_cast<const char*>(p),
                               static_cast<size_t>(sqlite3_column_bytes(_stmt, column)))
                 : std::string();
    }
    long long integer(int column) const { return sqlite3_column_int64(_stmt, column); }
    bool is_null(int column) const { return sqlite3_column_type(_stmt, column) == SQLITE_NULL; }
    std::optional<double> optional_real(int column) const {
        if (sqlite3_column_type(_stmt, column) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_double(_stmt, column);
    }

private:
    sqlite3_stmt* _stmt = nullptr;
};

} // namespace tavrin::server
