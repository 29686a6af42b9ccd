#include "support/supysonic.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace tavrin::test {

namespace {

int free_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

} // namespace

SupysonicServer::~SupysonicServer() {
    stop();
}

bool SupysonicServer::available() {
    return !QStandardPaths::findExecutable(QStringLiteral("supysonic-server")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("supysonic-cli")).isEmpty();
}

bool SupysonicServer::_cli(const QStringList& arguments) {
    QProcess cli;
    cli.setWorkingDirectory(_dir->path());
    cli.setProcessChannelMode(QProcess::MergedChannels);
    cli.start(QStringLiteral("supysonic-cli"), arguments);
    if (!cli.waitForFinished(120000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        _error = QStringLiteral("supysonic-cli %1: %2")
                     .arg(arguments.join(u' '), QString::fromUtf8(cli.readAll()));
        return false;
    }
    return true;
}

bool SupysonicServer::start(const QString& music_dir, const QString& user, const QString& password) {
    if (!available()) {
        _error = QStringLiteral("supysonic is not installed");
        return false;
    }
    _dir = std::make_unique<QTemporaryDir>();
    const QString root = _dir->path();
    // supysonic reads "supysonic.conf" from the folder it runs in.
    QFile conf(root + QStringLiteral("/supysonic.conf"));
    if (!conf.open(QIODevice::WriteOnly)) return false;
    conf.write(QStringLiteral("[base]\ndatabase_uri = sqlite:///%1/supysonic.db\n"
                              "[webapp]\ncache_dir = %1/cache\nmount_webui = no\n"
                              "[daemon]\nsocket = %1/daemon.sock\nrun_watcher = no\n")
                   .arg(root)
                   .toUtf8());
    conf.close();
    if (!_cli({QStringLiteral("user"), QStringLiteral("add"), user, QStringLiteral("-p"), password}) ||
        !_cli({QStringLiteral("folder"), QStringLiteral("add"), QStringLiteral("music"), music_dir}) ||
        !rescan())
        return false;

    _port = free_port();
    return _serve();
}

bool SupysonicServer::start_again() {
    stop();
    return _serve();
}

bool SupysonicServer::_serve() {
    const int port = _port;
    _server.setWorkingDirectory(_dir->path());
    _server.setProcessChannelMode(QProcess::MergedChannels);
    _server.start(QStringLiteral("supysonic-server"),
                  {QStringLiteral("-S"), QStringLiteral("waitress"), QStringLiteral("-h"),
                   QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
                   QStringLiteral("--threads"), QStringLiteral("8")});
    if (!_server.waitForStarted(10000)) {
        _error = QStringLiteral("supysonic-server did not start");
        return false;
    }
    // Ready once it accepts connections.
    const bool ready = QTest::qWaitFor(
        [&] {
            if (_server.state() != QProcess::Running) return true;
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, quint16(port));
            return socket.waitForConnected(200);
        },
        30000);
    if (!ready || _server.state() != QProcess::Running) {
        _error = QStringLiteral("supysonic-server did not listen: ") + QString::fromUtf8(_server.readAll());
        stop();
        return false;
    }
    _url = QStringLiteral("http://127.0.0.1:%1").arg(port);
    return true;
}

bool SupysonicServer::rescan() {
    return _cli(
        {QStringLiteral("folder"), QStringLiteral("scan"), QStringLiteral("-f"), QStringLiteral("music")});
}

void SupysonicServer::stop() {
    if (_server.state() == QProcess::NotRunning) return;
    _server.terminate();
    if (!_server.waitForFinished(5000)) {
        _server.kill();
        _server.waitForFinished(5000);
    }
}

} // namespace tavrin::test
