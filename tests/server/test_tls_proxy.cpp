// The server as it is deployed beyond a home network: Debian's nginx terminates TLS in front of
// tavrin-server, with a certificate from an authority made for the test. The client's own parts
// go through it over https: sign-in, the library, covers, player data, the update check, and a
// stream played by GStreamer. A certificate for another name or from an unknown authority is
// refused, with words that say so.
//
// GStreamer's TLS (GnuTLS) trusts only the system's file of authorities, so the test runs in a
// mount namespace of its own, where the test's authority is bound over that file; the client's
// HTTP module (OpenSSL) is pointed at it through SSL_CERT_FILE.

#include "server_test_util.h"
#include "support/audio_fixture.h"

#include "core/accounts/account_manager.h"
#include "core/library/library_manager.h"
#include "core/net/http_client.h"

#include <QAudioOutput>
#include <QDir>
#include <QMediaPlayer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

using namespace tavrin::test;

namespace {

// Set only in the copy of this program that main starts again under unshare. initTestCase tries
// the bind mount only when it is set, so the mount is attempted only inside that private mount
// namespace.
constexpr const char* NAMESPACE_ENV = "TAVRIN_TLS_TEST_OWN_MOUNTS";
// The authority file that GnuTLS under GStreamer reads. The test's ca.pem is bind-mounted over it
// and unmounted again in cleanupTestCase.
constexpr const char* SYSTEM_AUTHORITIES = "/etc/ssl/certs/ca-certificates.crt";

// A port on 127.0.0.1 that nobody listens on now (bound, then released).
int free_port() {
    // sin_port stays 0, so bind lets the kernel choose a free port and getsockname reads back
    // which one it chose. If bind or getsockname fails, the function returns -1.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Makes only a TCP connection, with no TLS handshake. initTestCase polls it until nginx is
// listening.
bool accepts(int port) {
    RawConnection c(port);
    return c.connected();
}

// Runs the openssl command line inside one directory, so the relative key, certificate and request
// names are all created there.
class Openssl {
public:
    explicit Openssl(QString dir) : _dir(std::move(dir)) {}

    // Returns true only when openssl exits normally with code 0 within 60 seconds. On failure it
    // keeps the merged stdout and stderr for error(), which the failing QVERIFY2 prints.
    bool run(const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(_dir);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        const bool ok =
            p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok) _error = QString::fromUtf8(p.readAll());
        return ok;
    }

    // A certificate authority: NAME.key and NAME.pem.
    bool authority(const QString& name, const QString& subject) {
        // Makes a self-signed P-256 key and certificate valid for two days. CA:TRUE and
        // keyCertSign let it sign the server certificates below, and -nodes leaves the key
        // unencrypted so nginx can load it without a passphrase.
        return run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + subject,
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"});
    }

    // A server certificate for `san` signed by the authority `ca`: NAME.key and NAME.pem.
    bool server(const QString& name, const QString& ca, const QString& san) {
        QFile ext(_dir + "/" + name + ".ext");
        if (!ext.open(QIODevice::WriteOnly)) return false;
        ext.write(("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                   san + "\n")
                      .toUtf8());
        ext.close();
        // First makes a key and a CSR, then signs the CSR with ca.pem and ca.key. -CAcreateserial
        // creates the authority's serial file on first use, and && stops at the first step that
        // fails.
        return run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}) &&
               run({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                    "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"});
    }

    QString error() const { return _error; }

private:
    // _error holds the output of the most recent failed run; a later successful run does not clear
    // it.
    QString _dir, _error;
};

} // namespace

class TlsProxyTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<ServerProcess> _server;
    QProcess _nginx;
    FixtureAlbum _album;
    // Chosen by free_port in initTestCase and 0 until then.
    int _good_port = 0, _other_name_port = 0, _stranger_port = 0;
    // True only when the bind mount succeeded. It gates the GStreamer case and the umount in
    // cleanupTestCase.
    bool _own_mounts = false;

    // The URL uses an IP address, not a host name, so a certificate matches only if its
    // subjectAltName contains IP:127.0.0.1.
    QString https(int port) const { return QStringLiteral("https://127.0.0.1:%1").arg(port); }

    // Writes one server block per port into nginx.conf, and every block proxies over plain http to
    // the same server port. So _server must already be started and the three ports chosen before
    // this is called.
    bool write_nginx_config() {
        const QString d = _dir.path();
        QString servers;
        // proxy_buffering off and a one-hour read timeout pass a stream through as it is produced.
        // X-Forwarded-For carries the client address that the server's --trust-proxy option relies
        // on.
        const auto server = [&](int port, const QString& cert) {
            servers += QStringLiteral(R"(
    server {
        listen 127.0.0.1:%1 ssl;
        ssl_certificate %2/%3.pem;
        ssl_certificate_key %2/%3.key;
        location / {
            proxy_pass http://127.0.0.1:%4;
            proxy_http_version 1.1;
            proxy_set_header Host $host;
            proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
            proxy_set_header X-Forwarded-Proto $scheme;
            proxy_buffering off;
            proxy_read_timeout 1h;
        }
    })")
                           .arg(port)
                           .arg(d, cert)
                           .arg(_server->port());
        };
        server(_good_port, "good");
        server(_other_name_port, "elsewhere");
        server(_stranger_port, "stranger-signed");
        // daemon off and master_process off keep nginx as the QProcess child, so terminate()
        // reaches it directly. The pid file, logs and temporary paths all point into the temporary
        // directory instead of the default locations.
        const QString config = QStringLiteral(R"(daemon off;
master_process off;
pid %1/nginx.pid;
error_log %1/error.log notice;
events { worker_connections 512; }
http {
    access_log off;
    client_body_temp_path %1/body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    client_max_body_size 16m;
%2
}
)")
                                   .arg(d, servers);
        QFile f(d + "/nginx.conf");
        // Fails if the file cannot be opened or nothing is written.
        return f.open(QIODevice::WriteOnly) && f.write(config.toUtf8()) > 0;
    }

private slots:
    // The order of steps is required. Certificates come first, then SSL_CERT_FILE and the mount,
    // then the server, and finally the ports, the nginx configuration (which needs the server's
    // port) and nginx itself.
    void initTestCase() {
        const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
        if (nginx.isEmpty()) {
            // When audio_expected() is true, a missing nginx fails the run instead of skipping it.
            if (audio_expected()) QFAIL("nginx is not installed (scripts/install.sh installs it)");
            QSKIP("nginx is not installed");
        }
        QVERIFY(_dir.isValid());
        Openssl ssl(_dir.path());
        // Two authorities: the client is pointed at ca, and stranger is never trusted.
        QVERIFY2(ssl.authority("ca", "Tavrin Test Authority"), qPrintable(ssl.error()));
        QVERIFY2(ssl.authority("stranger", "Unknown Authority"), qPrintable(ssl.error()));
        QVERIFY2(ssl.server("good", "ca", "IP:127.0.0.1,DNS:localhost"), qPrintable(ssl.error()));
        QVERIFY2(ssl.server("elsewhere", "ca", "DNS:elsewhere.example"), qPrintable(ssl.error()));
        QVERIFY2(ssl.server("stranger-signed", "stranger", "IP:127.0.0.1,DNS:localhost"),
                 qPrintable(ssl.error()));

        // The client's HTTP module reads the authorities from here; GStreamer from the system's
        // file, which only this process sees replaced.
        const QByteArray authorities = QFile::encodeName(_dir.path() + "/ca.pem");
        // Set before this process makes any HTTPS request.
        qputenv("SSL_CERT_FILE", authorities);
        // When the variable is unset no mount is tried. A failed mount also leaves _own_mounts
        // false, and then only the GStreamer case is skipped.
        _own_mounts = qEnvironmentVariableIsSet(NAMESPACE_ENV) &&
                      ::mount(authorities.constData(), SYSTEM_AUTHORITIES, nullptr, MS_BIND, nullptr) == 0;

        // The server trusts the proxy's X-Forwarded-For, and lets one account be made per
        // client address and hour.
        _server = std::make_unique<ServerProcess>(
            QString(), QString(), QStringList{"--trust-proxy", "127.0.0.1", "--registrations-per-hour", "1"});
        _album = write_fixture_album(*_server, {1500});
        // The file holds just the 8-byte PNG signature; the cover check compares its first 4
        // bytes.
        QVERIFY(write_file(_server->music_dir() + "/Fixture/Album/cover.png",
                           QByteArray("\x89PNG\r\n\x1a\n", 8)));
        QVERIFY2(_server->start(), qPrintable(_server->error()));

        _good_port = free_port();
        _other_name_port = free_port();
        _stranger_port = free_port();
        QVERIFY(write_nginx_config());
        _nginx.setProcessChannelMode(QProcess::MergedChannels);
        _nginx.start(
            nginx, {"-p", _dir.path(), "-c", _dir.path() + "/nginx.conf", "-e", _dir.path() + "/error.log"});
        QVERIFY(_nginx.waitForStarted(10000));
        // Stops waiting as soon as nginx exits, so a bad configuration is reported by the next
        // check with nginx's merged output instead of after a 20-second timeout.
        QVERIFY2(
            wait_until([&] { return _nginx.state() != QProcess::Running || accepts(_stranger_port); }, 20000),
            "nginx did not start listening");
        QVERIFY2(_nginx.state() == QProcess::Running, _nginx.readAll().constData());
    }

    // Sends SIGTERM to nginx first and falls back to kill after 5 seconds. The umount then puts
    // the system authority file back inside the namespace.
    void cleanupTestCase() {
        if (_nginx.state() != QProcess::NotRunning) {
            _nginx.terminate();
            if (!_nginx.waitForFinished(5000)) {
                _nginx.kill();
                _nginx.waitForFinished(5000);
            }
        }
        if (_server) _server->stop();
        if (_own_mounts) ::umount(SYSTEM_AUTHORITIES);
    }

    void the_client_works_over_https() {
        const QString url = https(_good_port);
        using namespace tavrin;

        AccountManager::Options options;
        options.server = tavrin_server(url);
        options.login_file = _dir.path() + "/login.json";
        AccountManager accounts(options);
        QVERIFY2(accounts.register_account("tlsuser", "secret-pw", false), qPrintable(accounts.last_error()));
        QVERIFY2(accounts.login("tlsuser", "secret-pw", false), qPrintable(accounts.last_error()));
        Json liked = Json::array({"/stream/Fixture/Album/01.wav"});
        QVERIFY(accounts.save_player_data({{"liked_tracks", liked}}));
        QCOMPARE(accounts.fetch_player_data()["liked_tracks"], liked);

        LibraryManager library({tavrin_server(url), {}, nullptr, true});
        const ArtistList artists = library.refresh_from_network();
        // The fixture holds a single album, so exactly one artist is expected.
        QCOMPARE(artists.size(), size_t(1));

        const net::Response cover = net::get(url + "/cover/Fixture/Album/cover.png");
        QVERIFY2(cover.is_2xx(), cover.error.c_str());
        QCOMPARE(cover.body.substr(0, 4), std::string("\x89PNG"));

        const net::Response update = net::get(url + "/app/update_check?platform=linux&version=0.0.1");
        QVERIFY2(update.is_2xx(), update.error.c_str());
        QCOMPARE(nlohmann::json::parse(update.body)["update_available"], nlohmann::json(false));
    }

    // A position above 200 ms means sound is being decoded. The errorOccurred handler replaces
    // empty text with "error", so the wait predicate still notices the failure.
    void gstreamer_plays_a_stream_over_https() {
        if (!_own_mounts)
            QSKIP("no mount namespace of our own, so GStreamer cannot be given the test authority");
        TAVRIN_REQUIRE_AUDIO();
        QMediaPlayer player;
        QAudioOutput output;
        player.setAudioOutput(&output);
        QString error;
        connect(&player, &QMediaPlayer::errorOccurred, this,
                [&](QMediaPlayer::Error, const QString& text) { error = text.isEmpty() ? "error" : text; });
        player.setSource(QUrl(https(_good_port) + "/stream/Fixture/Album/01.wav"));
        player.play();
        QVERIFY2(wait_until([&] { return !error.isEmpty() || player.position() > 200; }, 20000),
                 "the stream did not start playing");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        player.stop();

        // An unknown authority is an error, not a stream.
        error.clear();
        // This certificate carries the right name but an unknown issuer, so only the authority
        // check can refuse it.
        player.setSource(QUrl(https(_stranger_port) + "/stream/Fixture/Album/01.wav"));
        player.play();
        QVERIFY2(wait_until([&] { return !error.isEmpty() || player.position() > 200; }, 20000),
                 "neither an error nor sound");
        QVERIFY(!error.isEmpty());
    }

    // which 0 selects the other-name port and 1 the stranger port. The texts are the exact error
    // lines net::get must return.
    void wrong_certificates_are_refused_with_a_clear_line_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("says");
        QTest::newRow("another name")
            << 0 << "the server's certificate was refused: it is for another host name";
        QTest::newRow("unknown authority") << 1
                                           << "the server's certificate was refused: unable to get local "
                                              "issuer certificate";
    }
    void wrong_certificates_are_refused_with_a_clear_line() {
        QFETCH(int, which);
        QFETCH(QString, says);
        const QString url = https(which == 0 ? _other_name_port : _stranger_port);
        const tavrin::net::Response r = tavrin::net::get(url + "/music/library");
        // Status 0 means no HTTP response arrived at all.
        QCOMPARE(r.status, 0);
        QCOMPARE(QString::fromStdString(r.error), says);
        tavrin::AccountManager::Options options;
        options.server = tavrin::tavrin_server(url);
        options.login_file = _dir.path() + "/login.json";
        tavrin::AccountManager accounts(options);
        // The login is refused at the TLS step even though tlsuser exists from the earlier case.
        QVERIFY(!accounts.login("tlsuser", "secret-pw", false));
    }

    // set_interface binds each outgoing connection to a different loopback address, so nginx sees
    // a distinct client address for each one.
    void limits_per_address_see_the_forwarded_address() {
        // One account an hour per client address: behind the proxy, each client has its own.
        const auto register_from = [&](const char* from, const std::string& login) {
            httplib::SSLClient client("127.0.0.1", _good_port);
            client.set_ca_cert_path((_dir.path() + "/ca.pem").toStdString());
            client.set_interface(from);
            client.set_read_timeout(30);
            const nlohmann::json body = {{"login", login}, {"password", "pw"}};
            // What a client claims itself is not believed.
            const auto r = client.Post("/auth/register", {{"X-Forwarded-For", "10.9.8.7"}}, body.dump(),
                                       "application/json");
            // -1 when no response arrives at all.
            return r ? r->status : -1;
        };
        QCOMPARE(register_from("127.0.0.2", "fromtwo"), 200);
        QCOMPARE(register_from("127.0.0.2", "fromtwoagain"), 429);
        QCOMPARE(register_from("127.0.0.3", "fromthree"), 200);
    }
};

// If re-executing fails, the tests run in this process without the mount, and only the GStreamer
// case is skipped.
int main(int argc, char** argv) {
    // Runs itself again in a mount namespace of its own (see the top of this file); where that
    // cannot be done, the GStreamer case is skipped.
    if (!std::getenv(NAMESPACE_ENV) && ::access("/usr/bin/unshare", X_OK) == 0 &&
        std::system("/usr/bin/unshare --mount --propagation private true >/dev/null 2>&1") == 0) {
        ::setenv(NAMESPACE_ENV, "1", 1);
        std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("--mount"),
                                const_cast<char*>("--propagation"), const_cast<char*>("private"),
                                const_cast<char*>("--")};
        // The buffer is static so the path is still valid when execv reads it. readlink adds no
        // terminator, hence self[n] = '\0'.
        static char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        // If readlink fails or execv returns, the variable is unset again, so initTestCase tries
        // no mount.
        if (n > 0) {
            self[n] = '\0';
            args.push_back(self);
            for (int i = 1; i < argc; ++i)
                args.push_back(argv[i]);
            args.push_back(nullptr);
            ::execv("/usr/bin/unshare", args.data());
        }
        ::unsetenv(NAMESPACE_ENV);
    }
    // The same argc and argv reach qExec, so test selection and options on the command line pass
    // through the unshare re-run unchanged.
    QCoreApplication app(argc, argv);
    TlsProxyTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_tls_proxy.moc"
