#pragma once

// Debian's supysonic, a Subsonic server none of us wrote, run for the length of a test on
// 127.0.0.1 at a free port with a private database, one music folder scanned by its own
// command-line tool and one user made by it.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tavrin::test {

class SupysonicServer {
public:
    SupysonicServer() = default;
    ~SupysonicServer();
    SupysonicServer(const SupysonicServer&) = delete;
    SupysonicServer& operator=(const SupysonicServer&) = delete;

    // Whether supysonic is installed (scripts/install.sh installs it).
    static bool available();

    // Makes the database, the user and the folder, scans it and starts the server. False with
    // a reason in error().
    bool start(const QString& music_dir, const QString& user, const QString& password);
    void stop();
    // The stopped server started again on the port it had, as a server that comes back does.
    bool start_again();
    // Scans the folder again (after files were added or removed).
    bool rescan();

    QString url() const { return _url; }
    QString error() const { return _error; }

private:
    bool _cli(const QStringList& arguments);
    bool _serve();

    std::unique_ptr<QTemporaryDir> _dir;
    QProcess _server;
    QString _url, _error;
    int _port = 0;
};

} // namespace tavrin::test
