#pragma once

// The database under the server's stores: SQLite in the data folder (one machine, the default)
// or a PostgreSQL server (several servers on one database). Stores write their statements once,
// with numbered parameters (?1, ?2 ...) that are always bound, never spliced into the text; where
// the two speak differently, a store picks its text by `dialect()`.
//
// Every method is safe to call from several threads at once. A call runs on one connection,
// alone; `transaction` runs its statements as one step that lands whole or not at all.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin::server {

enum class SqlDialect { sqlite, postgresql };

// Bytes that need not be text (sealed secrets), bound as a BLOB or a bytea.
struct SqlBytes {
    std::string bytes;
};

using SqlValue = std::variant<std::nullptr_t, long long, double, std::string, SqlBytes>;
using SqlParams = std::vector<SqlValue>;

struct SqlRow {
    std::vector<std::optional<std::string>> columns; // blobs and bytea as their bytes; NULL as nullopt

    bool is_null(size_t i) const { return i >= columns.size() || !columns[i]; }
    std::string text(size_t i) const { return is_null(i) ? std::string() : *columns[i]; }
    long long integer(size_t i) const;
    std::optional<double> real(size_t i) const;
};

struct SqlResult {
    enum class Status {
        ok,
        constraint, // a unique key or a reference refused the change
        failed,     // the database failed (or could not be reached)
    };
    Status status = Status::failed;
    std::vector<SqlRow> rows;
    long long changes = 0; // rows an INSERT, UPDATE or DELETE touched
    std::string error;

    bool ok() const { return status == Status::ok; }
};

// One connection, lent to a caller for the length of a call.
class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    virtual SqlResult exec(std::string_view sql, const SqlParams& params = {}) = 0;
};

class SqlDatabase {
public:
    virtual ~SqlDatabase() = default;

    // "postgresql://..." or "postgres://...": a PostgreSQL server; anything else is the path of
    // a SQLite file, created where missing. Nothing (with a reason) when it cannot be opened.
    static std::unique_ptr<SqlDatabase> open(const std::string& where, std::string& error);
    static bool is_postgresql_url(std::string_view where);

    virtual SqlDialect dialect() const = 0;
    // Where it is, for messages: the file, or the server without its password.
    virtual std::string description() const = 0;

    // One statement, outside any transaction.
    SqlResult exec(std::string_view sql, const SqlParams& params = {});
    // The text for this database's dialect.
    std::string_view pick(std::string_view sqlite, std::string_view postgresql) const {
        return dialect() == SqlDialect::sqlite ? sqlite : postgresql;
    }

    // Runs `work` on one connection inside a transaction: committed when it returns true,
    // rolled back otherwise (and when the commit fails). False when the transaction did not land;
    // `error` then says why when the database failed.
    bool transaction(const std::function<bool(SqlConnection&)>& work, std::string* error = nullptr);
    // Runs `work` on one connection, alone, without a transaction.
    virtual void with_connection(const std::function<void(SqlConnection&)>& work) = 0;

protected:
    // The statement that opens a transaction that writes (SQLite takes its write lock at once,
    // so that two transactions never deadlock on upgrading their locks).
    virtual std::string_view _begin() const = 0;
};

// Brings one store's part of the schema up to date: runs the steps after the version recorded
// for `part` in "schema_versions", each in the same transaction as the new version, so that a
// failed upgrade leaves the schema as it was. Servers starting at once on one PostgreSQL
// database take turns. A database newer than these steps is refused.
using SchemaStep = std::function<bool(SqlConnection&, std::string& error)>;
bool upgrade_schema(SqlDatabase& db, const std::string& part, const std::vector<SchemaStep>& steps,
                    std::string& error);
// A step of plain statements, run one after another.
SchemaStep sql_step(std::vector<std::string> statements);

} // namespace tavrin::server
