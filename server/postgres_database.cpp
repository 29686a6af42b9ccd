#include "server/postgres_database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tavrin::server {
namespace {

constexpr unsigned BYTEA_OID = 17;
// Connections per server: requests beyond them wait for one. PostgreSQL's default allows 100 in
// all, shared by every server on the database.
constexpr size_t POOL_SIZE = 8;

// The stores number their parameters ?1, ?2 ... as SQLite does; PostgreSQL wants $1, $2 ...
std::string to_postgres_parameters(std::string_view sql) {
    std::string out(sql);
    bool quoted = false;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\'')
            quoted = !quoted;
        else if (!quoted && out[i] == '?' && i + 1 < out.size() && out[i + 1] >= '0' && out[i + 1] <= '9')
            out[i] = '$';
    }
    return out;
}

SqlResult pg_exec(PGconn* conn, std::string_view sql, const SqlParams& params) {
    SqlResult result;
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        result.error = conn ? PQerrorMessage(conn) : "not connected";
        return result;
    }
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    std::vector<int> lengths(params.size(), 0), formats(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>) {
                    return;
                } else if constexpr (std::is_same_v<T, long long>) {
                    texts[i] = std::to_string(v);
                } else if constexpr (std::is_same_v<T, double>) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "%.17g", v);
                    texts[i] = buf;
                } else if constexpr (std::is_same_v<T, std::string>) {
                    texts[i] = v;
                } else {
                    texts[i] = v.bytes;
                    formats[i] = 1; // bytes as they are
                }
                values[i] = texts[i].data();
                lengths[i] = static_cast<int>(texts[i].size());
            },
            params[i]);
    }
    const std::string text = to_postgres_parameters(sql);
    PGresult* res = PQexecParams(conn, text.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                 lengths.data(), formats.data(), 0);
    const ExecStatusType status = PQresultStatus(res);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        result.status = SqlResult::Status::ok;
        const int rows = PQntuples(res), columns = PQnfields(res);
        result.rows.reserve(static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            SqlRow row;
            row.columns.reserve(static_cast<size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(res, r, c)) {
                    row.columns.emplace_back();
                } else if (PQftype(res, c) == BYTEA_OID) {
                    size_t length = 0;
                    unsigned char* bytes = PQunescapeBytea(
                        reinterpret_cast<const unsigned char*>(PQgetvalue(res, r, c)), &length);
                    row.columns.emplace_back(std::string(reinterpret_cast<const char*>(bytes), length));
                    PQfreemem(bytes);
                } else {
                    row.columns.emplace_back(
                        std::string(PQgetvalue(res, r, c), static_cast<size_t>(PQgetlength(res, r, c))));
                }
            }
            result.rows.push_back(std::move(row));
        }
        const char* touched = PQcmdTuples(res);
        result.changes = touched && *touched ? std::atoll(touched) : 0;
    } else {
        const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        result.status = state && state[0] == '2' && state[1] == '3' ? SqlResult::Status::constraint
                                                                    : SqlResult::Status::failed;
        result.error = res ? PQresultErrorMessage(res) : PQerrorMessage(conn);
        while (!result.error.empty() && (result.error.back() == '\n' || result.error.back() == ' '))
            result.error.pop_back();
    }
    PQclear(res);
    return result;
}

PGconn* pg_connect(const std::string& url, std::string& error) {
    // The URL's own settings come after these and win over them.
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"5", "tavrin-server", url.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    if (!conn) {
        error = "out of memory";
        return nullptr;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
        while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
            error.pop_back();
        PQfinish(conn);
        return nullptr;
    }
    // Notices (a table that already exists) are not the log's business.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    return conn;
}

// True when an idle connection still stands: the server writes to an idle connection only when
// it closes it (a restart, an administrator) or to notify it.
bool still_connected(PGconn* conn) {
    if (PQstatus(conn) != CONNECTION_OK) return false;
    pollfd p{PQsocket(conn), POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return true;
    if (!PQconsumeInput(conn)) return false;
    return PQstatus(conn) == CONNECTION_OK;
}

class PooledConnection final : public SqlConnection {
public:
    explicit PooledConnection(PGconn* conn, std::string connect_error)
        : _conn(conn), _connect_error(std::move(connect_error)) {}
    SqlResult exec(std::string_view sql, const SqlParams& params) override {
        if (!_conn) {
            SqlResult r;
            r.error = "cannot connect to the database: " + _connect_error;
            return r;
        }
        return pg_exec(_conn, sql, params);
    }

private:
    PGconn* _conn;
    std::string _connect_error;
};

class PostgresDatabase final : public SqlDatabase {
public:
    explicit PostgresDatabase(std::string url) : _url(std::move(url)) {}
    ~PostgresDatabase() override {
        for (PGconn* c : _idle)
            PQfinish(c);
    }

    bool open(std::string& error) {
        PGconn* conn = pg_connect(_url, error);
        if (!conn) {
            error = "cannot connect to " + redact_postgres_url(_url) + ": " + error;
            return false;
        }
        std::lock_guard lock(_mutex);
        ++_open;
        _idle.push_back(conn);
        return true;
    }

    SqlDialect dialect() const override { return SqlDialect::postgresql; }
    std::string description() const override { return redact_postgres_url(_url); }

    void with_connection(const std::function<void(SqlConnection&)>& work) override {
        std::string error;
        PGconn* conn = _acquire(error);
        PooledConnection c(conn, error);
        work(c);
        _release(conn);
    }

protected:
    std::string_view _begin() const override { return "BEGIN"; }

private:
    PGconn* _acquire(std::string& error) {
        std::unique_lock lock(_mutex);
        _available.wait(lock, [&] { return !_idle.empty() || _open < POOL_SIZE; });
        while (!_idle.empty()) {
            PGconn* conn = _idle.back();
            _idle.pop_back();
            if (still_connected(conn)) return conn;
            PQfinish(conn);
            --_open;
        }
        ++_open; // counted while connecting, so that the pool never exceeds its size
        lock.unlock();
        PGconn* conn = pg_connect(_url, error);
        if (!conn) {
            lock.lock();
            --_open;
            _available.notify_one();
        }
        return conn;
    }

    void _release(PGconn* conn) {
        if (!conn) return;
        // A connection left inside a transaction (a caller that failed half way) is no use to
        // the next one.
        const bool reusable = PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE;
        if (!reusable) PQfinish(conn);
        std::lock_guard lock(_mutex);
        if (reusable)
            _idle.push_back(conn);
        else
            --_open;
        _available.notify_one();
    }

    const std::string _url;
    std::mutex _mutex;
    std::condition_variable _available;
    std::vector<PGconn*> _idle;
    size_t _open = 0;
};

} // namespace

std::string redact_postgres_url(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const size_t at = url.find('@', scheme + 3);
    const size_t slash = url.find('/', scheme + 3);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) {
        // A password may also come as a parameter.
        const size_t password = url.find("password=");
        if (password == std::string::npos) return url;
        const size_t end = url.find('&', password);
        return url.substr(0, password + 9) + "***" + (end == std::string::npos ? "" : url.substr(end));
    }
    const size_t colon = url.find(':', scheme + 3);
    std::string out =
        colon != std::string::npos && colon < at ? url.substr(0, colon + 1) + "***" + url.substr(at) : url;
    const size_t password = out.find("password=");
    if (password != std::string::npos) {
        const size_t end = out.find('&', password);
        out = out.substr(0, password + 9) + "***" + (end == std::string::npos ? "" : out.substr(end));
    }
    return out;
}

std::unique_ptr<SqlDatabase> open_postgres_database(const std::string& url, std::string& error) {
    auto db = std::make_unique<PostgresDatabase>(url);
    if (!db->open(error)) return nullptr;
    return db;
}

PgSession::~PgSession() {
    close();
}

bool PgSession::connect(std::string& error) {
    if (connected()) return true;
    close();
    _conn = pg_connect(_url, error);
    return _conn != nullptr;
}

bool PgSession::connected() const {
    return _conn && PQstatus(_conn) == CONNECTION_OK;
}

void PgSession::close() {
    if (_conn) PQfinish(_conn);
    _conn = nullptr;
}

SqlResult PgSession::exec(std::string_view sql, const SqlParams& params) {
    return pg_exec(_conn, sql, params);
}

bool PgSession::wait_for_notifications(const std::string& channel, std::chrono::milliseconds timeout,
                                       std::vector<std::string>& payloads) {
    if (!connected()) return false;
    pollfd p{PQsocket(_conn), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) < 0) return true;
    if (!PQconsumeInput(_conn)) return false;
    while (PGnotify* n = PQnotifies(_conn)) {
        if (channel == n->relname) payloads.emplace_back(n->extra ? n->extra : "");
        PQfreemem(n);
    }
    return PQstatus(_conn) == CONNECTION_OK;
}

} // namespace tavrin::server
