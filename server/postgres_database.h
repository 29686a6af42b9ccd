#pragma once

// The PostgreSQL side of SqlDatabase, through libpq: a pool of connections made on demand, each
// lent to one caller at a time. A connection the server closed (a restart of the database) is
// noticed before it is lent again and made anew, so that requests after a restart find the
// database again without failing first.

#include "server/sql_database.h"

#include <chrono>
#include <memory>
#include <string>

typedef struct pg_conn PGconn;

namespace tavrin::server {

std::unique_ptr<SqlDatabase> open_postgres_database(const std::string& url, std::string& error);

// The URL with its password replaced by "***", for messages.
std::string redact_postgres_url(const std::string& url);

// A connection of its own, outside the pool, for what holds a connection open: a session lock
// (the scanner's election) and LISTEN.
class PgSession {
public:
    explicit PgSession(std::string url) : _url(std::move(url)) {}
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    // Connects (again) when not connected. False with a reason on failure.
    bool connect(std::string& error);
    bool connected() const;
    void close();
    SqlResult exec(std::string_view sql, const SqlParams& params = {});
    // Waits up to `timeout` for notifications; gives the payloads of those of `channel`. False
    // when the connection broke.
    bool wait_for_notifications(const std::string& channel, std::chrono::milliseconds timeout,
                                std::vector<std::string>& payloads);

private:
    std::string _url;
    PGconn* _conn = nullptr;
};

} // namespace tavrin::server
