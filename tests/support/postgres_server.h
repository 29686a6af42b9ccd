#pragma once

// A private PostgreSQL 15 for the length of a test: a fresh cluster (initdb) in a temporary
// folder, listening on 127.0.0.1 at a free port with its socket in that folder, stopped
// (immediately) and removed with the object. PostgreSQL refuses to run as root: as root the
// cluster belongs to and runs as the "postgres" user that Debian's package makes.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tavrin::test {

class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // True when PostgreSQL's programs are installed (the tests skip without them, but not where
    // the test environment is expected: there they fail).
    static bool available();

    // Makes the cluster and starts it. False on failure (see error()).
    bool start();
    // Stops it at once (as a crash would) and starts it again on the same port, the data kept.
    bool stop();
    bool start_again();
    // Makes an empty database and gives its URL ("postgresql://tavrin@127.0.0.1:PORT/NAME").
    QString create_database(const QString& name);
    // Runs one SQL command through psql on `database`; its output, or nothing on failure.
    QString psql(const QString& database, const QString& sql);

    int port() const { return _port; }
    QString error() const { return _error; }

private:
    bool _run(const QString& program, const QStringList& args, int timeout_ms = 60000);
    QString _bin(const QString& name) const;

    std::unique_ptr<QTemporaryDir> _dir;
    QString _data, _error, _last_output;
    int _port = 0;
    bool _running = false;
};

} // namespace tavrin::test
