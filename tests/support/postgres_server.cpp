#include "support/postgres_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

namespace tavrin::test {
namespace {

QString bin_dir() {
    const QString overridden = qEnvironmentVariable("TAVRIN_PG_BIN");
    return overridden.isEmpty() ? QStringLiteral("/usr/lib/postgresql/15/bin") : overridden;
}

// As root, the user the cluster runs as.
const passwd* cluster_user() {
    return ::geteuid() == 0 ? ::getpwnam("postgres") : nullptr;
}

int free_port() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace

PostgresServer::PostgresServer() = default;

PostgresServer::~PostgresServer() {
    stop();
}

bool PostgresServer::available() {
    return QFile::exists(bin_dir() + "/initdb") && QFile::exists(bin_dir() + "/pg_ctl") &&
           (::geteuid() != 0 || ::getpwnam("postgres") != nullptr);
}

QString PostgresServer::_bin(const QString& name) const {
    return bin_dir() + "/" + name;
}

bool PostgresServer::_run(const QString& program, const QStringList& args, int timeout_ms) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (const passwd* user = cluster_user()) {
        // runuser keeps this process's environment apart from the user's own; the folder is the
        // cluster's, so the commands start there.
        p.setWorkingDirectory(_dir->path());
        p.start(QStringLiteral("runuser"),
                QStringList{"-u", QString::fromLocal8Bit(user->pw_name), "--", program} + args);
    } else {
        p.start(program, args);
    }
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(5000);
        _error = program + " did not finish";
        return false;
    }
    _last_output = QString::fromUtf8(p.readAll());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        _error = program + " failed: " + _last_output;
        return false;
    }
    return true;
}

bool PostgresServer::start() {
    _dir = std::make_unique<QTemporaryDir>();
    if (!_dir->isValid()) {
        _error = "no temporary folder";
        return false;
    }
    if (const passwd* user = cluster_user())
        if (::chown(QFile::encodeName(_dir->path()).constData(), user->pw_uid, user->pw_gid) != 0) {
            _error = "cannot give the folder to " + QString::fromLocal8Bit(user->pw_name);
            return false;
        }
    _data = _dir->path() + "/data";
    if (!_run(_bin("initdb"),
              {"-D", _data, "-U", "tavrin", "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"}))
        return false;
    _port = free_port();
    return start_again();
}

bool PostgresServer::start_again() {
    if (_running) return true;
    // No fsync: a test cluster is thrown away, and the database restart the tests make is a
    // stop of the server process, not of the machine.
    const QString options =
        QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                       "-c synchronous_commit=off -c full_page_writes=off -c max_connections=200")
            .arg(_port)
            .arg(_dir->path());
    if (!_run(_bin("pg_ctl"),
              {"-D", _data, "-o", options, "-l", _dir->path() + "/server.log", "-w", "-t", "60", "start"}))
        return false;
    _running = true;
    return true;
}

bool PostgresServer::stop() {
    if (!_running) return true;
    _running = false;
    return _run(_bin("pg_ctl"), {"-D", _data, "-m", "immediate", "-w", "stop"});
}

QString PostgresServer::psql(const QString& database, const QString& sql) {
    if (!_run(_bin("psql"), {"-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-h", _dir->path(), "-p",
                             QString::number(_port), "-U", "tavrin", "-d", database, "-c", sql}))
        return {};
    return _last_output.trimmed();
}

QString PostgresServer::create_database(const QString& name) {
    if (!_run(_bin("createdb"), {"-h", _dir->path(), "-p", QString::number(_port), "-U", "tavrin", name}))
        return {};
    return QStringLiteral("postgresql://tavrin@127.0.0.1:%1/%2").arg(_port).arg(name);
}

} // namespace tavrin::test
