// Several servers on one PostgreSQL database behind a real nginx: one server killed while
// clients stream and save, the database restarted under load. The clients retry what failed, as
// the Tavrin client does; every save a server acknowledged must be there at the end.

#include "server_test_util.h"
#include "support/audio_fixture.h"
#include "support/files.h"
#include "support/postgres_server.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace tavrin::test;
using json = nlohmann::ordered_json;

namespace {

// Runs two Tavrin servers on one PostgreSQL database behind an nginx this test writes a config for
// and starts, and checks that logins, lockouts, saves and scans behave as one service.
// initTestCase builds that shared state: database, server A, server B with A's music folder and
// key, then nginx on a free loopback port, and one stream path read from the library. The later
// slots use that state in declaration order; the kill test restarts A before it ends so the
// database test still has both servers. Load comes from one thread per Listener running
// listen_and_save, and verify_nothing_lost then checks its counters against the stored records.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    // The port field is left zero by the value-initialisation, so bind lets the kernel pick any
    // free port and getsockname reads back which one; if either call fails the result stays -1.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// An album of WAV files named as the scan reads them: Artist/Album/NN - Title.wav.
void write_album(const QString& music, const QString& album, int tracks) {
    // Both %3 markers take the same padded number, so track 3 becomes "03 - Track 03.wav", and
    // each track gets its own tone (330 + 20·i, 350 for track 1, 570 for track 12).
    for (int i = 1; i <= tracks; ++i)
        write_file(QStringLiteral("%1/Scanned Artist/%2/%3 - Track %3.wav")
                       .arg(music, album)
                       .arg(i, 2, 10, QLatin1Char('0')),
                   wav_tone(200, 330.0 + 20 * i));
}

// Returns the library body only for a 200 answer, and an empty string for any other status or no
// answer.
std::string library_of(int port) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30);
    const auto r = c.Get("/music/library");
    return r && r->status == 200 ? r->body : std::string();
}

// Any answer counts, whatever its status, so this only tells whether something listens; the
// one-second connect timeout keeps polling loops short.
bool accepts(int port) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(1);
    return static_cast<bool>(c.Get("/"));
}

// A listener that saves its record again and again, each save holding every key saved before,
// and streams a track between saves. A failed request is tried again until it is answered.
struct Listener {
    std::string login;
    // Read by verify_nothing_lost as the least number of keys the stored record must hold.
    std::atomic<int> acknowledged{0}; // saves answered 200
    std::atomic<int> failed{0};       // answers other than 200 (and no answer at all)
    // A stream is counted in streams only on a 200 answer, in failed_streams otherwise.
    std::atomic<int> failed_streams{0}, streams{0};
};

// stop is checked only at the top of the loop, so a round already sent finishes (up to the client
// timeouts) before the thread can be joined.
void listen_and_save(int port, const std::string& stream_path, Listener& l, std::atomic<bool>& stop) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(5);
    c.set_read_timeout(30);
    json settings = json::object();
    while (!stop) {
        // The new key is named after the acknowledged count, so a failed save just sets the same
        // key again. Trace: k0 saved and acknowledged (1), k1 added and saved (2); when the nth
        // acknowledgement arrives the record sent held n keys.
        settings["k" + std::to_string(l.acknowledged.load())] = true;
        const json body = {{"login", l.login}, {"password", "password one"}, {"app_settings", settings}};
        const auto r = c.Post("/player/save", body.dump(), "application/json");
        if (r && r->status == 200)
            ++l.acknowledged;
        else
            ++l.failed;
        // Streams are requested after every save, answered or not, so streaming keeps going while
        // saves fail.
        const auto s = c.Get(stream_path.c_str());
        if (s && s->status == 200)
            ++l.streams;
        else
            ++l.failed_streams;
    }
}

} // namespace

// Holds the shared cluster for all slots; the servers and database live in unique_ptrs so
// cleanupTestCase can stop them in a chosen order.
class ClusterTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PostgresServer> _pg;
    // Connection URL of the shared database, passed to both servers.
    QString _url;
    std::unique_ptr<ServerProcess> _a, _b;
    // _nginx_dir holds nginx's config, temp folders, pid and log; _data_b is server B's data
    // folder.
    QTemporaryDir _nginx_dir, _data_b;
    QProcess _nginx;
    // The loopback port nginx listens on, the one every Listener talks to.
    int _port = 0;
    // Path of the one stream found in the library, requested by every Listener.
    std::string _stream;

    // Needs _a and _b started and _port set, since their ports go into the config. nginx runs in
    // the foreground without a master so QProcess owns its only process, and every temp path lies
    // under _nginx_dir. max_fails=1 with fail_timeout=10s passes a server over for ten seconds
    // after one failure. Returns false if the file cannot be opened or nothing is written.
    bool write_nginx_config() {
        const QString d = _nginx_dir.path();
        // A server that fails is passed over. Requests it never received go to the other one;
        // a save or a listen it may have received is not sent twice (a listen would count
        // twice): the client sees the failure and tries again itself.
        const QString config = QStringLiteral(R"(daemon off;
master_process off;
pid %1/nginx.pid;
error_log %1/error.log notice;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path %1/body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    client_max_body_size 16m;
    upstream tavrin {
        server 127.0.0.1:%2 max_fails=1 fail_timeout=10s;
        server 127.0.0.1:%3 max_fails=1 fail_timeout=10s;
        keepalive 32;
    }
    server {
        listen 127.0.0.1:%4;
        location / {
            proxy_pass http://tavrin;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
            proxy_next_upstream error timeout http_502;
            proxy_connect_timeout 2s;
            proxy_read_timeout 60s;
        }
    }
}
)")
                                   .arg(d)
                                   .arg(_a->port())
                                   .arg(_b->port())
                                   .arg(_port);
        QFile f(d + "/nginx.conf");
        return f.open(QIODevice::WriteOnly) && f.write(config.toUtf8()) > 0;
    }

    // Registers count accounts named prefix plus index (killed0, killed1, ...) through nginx, all
    // with the password listen_and_save sends.
    void register_listeners(std::vector<std::unique_ptr<Listener>>& listeners, const char* prefix,
                            int count) {
        httplib::Client c("127.0.0.1", _port);
        c.set_read_timeout(30);
        for (int i = 0; i < count; ++i) {
            auto l = std::make_unique<Listener>();
            l->login = prefix + std::to_string(i);
            const json body = {{"login", l->login}, {"password", "password one"}};
            const auto r = c.Post("/auth/register", body.dump(), "application/json");
            QVERIFY2(r && r->status == 200, r ? r->body.c_str() : "no answer");
            listeners.push_back(std::move(l));
        }
    }

    // Every acknowledged save is in the record: the last one held all keys before it.
    void verify_nothing_lost(const std::vector<std::unique_ptr<Listener>>& listeners) {
        httplib::Client c("127.0.0.1", _port);
        c.set_read_timeout(30);
        for (const auto& l : listeners) {
            const json body = {{"login", l->login}, {"password", "password one"}};
            const auto r = c.Post("/player/load", body.dump(), "application/json");
            QVERIFY2(r && r->status == 200,
                     r ? (std::to_string(r->status) + " " + r->body).c_str() : "no answer");
            // Parsing with exceptions on; the status check above has already confirmed a 200
            // answer.
            const json record = json::parse(r->body);
            QVERIFY2(static_cast<int>(record["app_settings"].size()) >= l->acknowledged.load(),
                     qPrintable(QStringLiteral("%1: %2 keys stored, %3 saves acknowledged")
                                    .arg(QString::fromStdString(l->login))
                                    .arg(record["app_settings"].size())
                                    .arg(l->acknowledged.load())));
        }
    }

private slots:
    void initTestCase() {
        const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
        if (nginx.isEmpty() || !PostgresServer::available()) {
            // Fails rather than skips when audio_expected() says the tools should be present.
            if (audio_expected())
                QFAIL("nginx or PostgreSQL is not installed (scripts/install.sh installs them)");
            QSKIP("nginx or PostgreSQL is not installed");
        }
        _pg = std::make_unique<PostgresServer>();
        QVERIFY2(_pg->start(), qPrintable(_pg->error()));
        _url = _pg->create_database("cluster");
        QVERIFY(!_url.isEmpty());

        // One music folder and one database; each server its own data folder with the same key.
        const QStringList args = {
            "--database", _url, "--trust-proxy", "127.0.0.1", "--registrations-per-hour", "1000"};
        _a = std::make_unique<ServerProcess>(QString(), QString(), args);
        write_fixture_album(*_a, {1500});
        QVERIFY2(_a->start(), qPrintable(_a->error()));
        // Copied before B starts, so B begins with A's key file.
        QVERIFY(QFile::copy(_a->data_dir() + "/app-passwords.key", _data_b.filePath("app-passwords.key")));
        _b = std::make_unique<ServerProcess>(_a->music_dir(), _data_b.path(), args);
        QVERIFY2(_b->start(), qPrintable(_b->error()));

        // Chosen before the config is written, because the config embeds it.
        _port = free_port();
        QVERIFY(write_nginx_config());
        _nginx.setProcessChannelMode(QProcess::MergedChannels);
        // -p makes nginx resolve paths under the temp folder; -e sends even startup errors to its
        // log there.
        _nginx.start(nginx, {"-p", _nginx_dir.path(), "-c", _nginx_dir.path() + "/nginx.conf", "-e",
                             _nginx_dir.path() + "/error.log"});
        QVERIFY(_nginx.waitForStarted(10000));
        // The wait also ends early if nginx exits, leaving that failure to the library request
        // below.
        QVERIFY2(
            QTest::qWaitFor([&] { return _nginx.state() != QProcess::Running || accepts(_port); }, 20000),
            "nginx did not start listening");

        httplib::Client c("127.0.0.1", _port);
        const auto library = c.Get("/music/library");
        QVERIFY(library && library->status == 200);
        // Takes the first quoted string beginning with /stream/ from the library body.
        static const QRegularExpression stream(QStringLiteral("\"(/stream/[^\"]+)\""));
        const auto m = stream.match(QString::fromStdString(library->body));
        QVERIFY2(m.hasMatch(), library->body.c_str());
        _stream = m.captured(1).toStdString();
    }

    // nginx goes first, then the servers, and the database last, after nothing uses it.
    void cleanupTestCase() {
        if (_nginx.state() != QProcess::NotRunning) {
            _nginx.terminate();
            if (!_nginx.waitForFinished(5000)) {
                _nginx.kill();
                _nginx.waitForFinished(5000);
            }
        }
        _a.reset();
        _b.reset();
        _pg.reset();
    }

    // Both servers answer one account: a save through one is read through the other.
    void servers_share_the_accounts() {
        // These clients bypass nginx, so each request reaches the named server.
        httplib::Client a("127.0.0.1", _a->port()), b("127.0.0.1", _b->port());
        const json creds = {{"login", "shared"}, {"password", "password one"}};
        QCOMPARE(a.Post("/auth/register", creds.dump(), "application/json")->status, 200);
        json save = creds;
        save["display_name"] = "Общий";
        QCOMPARE(a.Post("/player/save", save.dump(), "application/json")->status, 200);
        const auto loaded = b.Post("/player/load", creds.dump(), "application/json");
        QCOMPARE(loaded->status, 200);
        QCOMPARE(json::parse(loaded->body)["display_name"], json("Общий"));
        // The 409 from B shows the account A created is visible to B.
        QCOMPARE(b.Post("/auth/register", creds.dump(), "application/json")->status, 409);
    }

    // Guesses spread over both servers lock the login as guesses at one would.
    void guesses_are_counted_across_servers() {
        httplib::Client a("127.0.0.1", _a->port()), b("127.0.0.1", _b->port());
        const json creds = {{"login", "guarded"}, {"password", "password one"}};
        QCOMPARE(a.Post("/auth/register", creds.dump(), "application/json")->status, 200);
        const json wrong = {{"login", "guarded"}, {"password", "not it"}};
        for (int i = 0; i < 5; ++i)
            QCOMPARE((i % 2 ? b : a).Post("/auth/verify", wrong.dump(), "application/json")->status, 401);
        // The right password is refused with 429 on both servers, so the lock is held where both
        // can see it.
        QCOMPARE(a.Post("/auth/verify", creds.dump(), "application/json")->status, 429);
        QCOMPARE(b.Post("/auth/verify", creds.dump(), "application/json")->status, 429);
    }

    void a_server_killed_under_load_loses_no_save() {
        std::vector<std::unique_ptr<Listener>> listeners;
        // Six listeners; the wait below divides the acknowledged count by the same six.
        register_listeners(listeners, "killed", 6);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (auto& l : listeners)
            threads.emplace_back([&, l = l.get()] { listen_and_save(_port, _stream, *l, stop); });
        const auto total = [&] {
            int n = 0;
            for (const auto& l : listeners)
                n += l->acknowledged;
            return n;
        };
        // Waits for at least 60 acknowledged saves in total before SIGKILL, so A dies mid-load
        // with no chance to shut down.
        QVERIFY(QTest::qWaitFor([&] { return total() >= 60; }, 60000));
        ::kill(static_cast<pid_t>(_a->pid()), SIGKILL);
        const int at_kill = total();
        // Every listener goes on saving and streaming through the server that is left.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const auto& l : listeners)
                    if (l->acknowledged < at_kill / 6 + 15) return false;
                return true;
            },
            60000));
        stop = true;
        for (auto& t : threads)
            t.join();
        verify_nothing_lost(listeners);
        int streams = 0;
        for (const auto& l : listeners)
            streams += l->streams;
        QVERIFY(streams > 0);
        // A is stopped and started again so the database test still has both servers behind nginx.
        _a->stop();
        QVERIFY2(_a->start_again(), qPrintable(_a->error()));
    }

    // One server scans the shared folder; the other serves what it published, reloaded at each
    // new library without a restart; when the scanner dies in a scan, the other is elected and
    // finishes it.
    void one_scans_for_all_and_another_takes_over() {
        // A separate database, so this scan does not touch the library the shared cluster serves.
        const QString url = _pg->create_database("scanned");
        QVERIFY(!url.isEmpty());
        QTemporaryDir music;
        write_album(music.path(), "First Album", 12);
        const QStringList args = {"--database", url};
        ServerProcess scanner(music.path(), QString(), args);
        QVERIFY2(scanner.start(), qPrintable(scanner.error()));
        QVERIFY(QTest::qWaitFor(
            [&] { return library_of(scanner.port()).find("First Album") != std::string::npos; }, 60000));
        QTemporaryDir data;
        QVERIFY(QFile::copy(scanner.data_dir() + "/app-passwords.key", data.filePath("app-passwords.key")));
        ServerProcess other(music.path(), data.path(), args);
        QVERIFY2(other.start(), qPrintable(other.error()));
        QVERIFY(
            QTest::qWaitFor([&] { return library_of(other.port()) == library_of(scanner.port()); }, 30000));

        write_album(music.path(), "Second Album", 12);
        QVERIFY(QTest::qWaitFor(
            [&] { return library_of(other.port()).find("Second Album") != std::string::npos; }, 60000));
        QCOMPARE(library_of(other.port()), library_of(scanner.port()));

        // New files, and the scanner dies as it reads them.
        write_album(music.path(), "Third Album", 40);
        ::kill(static_cast<pid_t>(scanner.pid()), SIGKILL);
        QVERIFY(QTest::qWaitFor(
            [&] { return library_of(other.port()).find("Third Album") != std::string::npos; }, 60000));
        const std::string library = library_of(other.port());
        for (const char* album : {"First Album", "Second Album", "Third Album"})
            QVERIFY(library.find(album) != std::string::npos);
        other.stop();
        // After the scanner's death, the remaining server's output must show it took over the
        // scan.
        QVERIFY(other.output().contains("elected to scan"));
    }

    void the_database_restarted_under_load() {
        std::vector<std::unique_ptr<Listener>> listeners;
        // Four listeners; the sums below cover all of them.
        register_listeners(listeners, "restart", 4);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (auto& l : listeners)
            threads.emplace_back([&, l = l.get()] { listen_and_save(_port, _stream, *l, stop); });
        // member is a pointer to one of Listener's atomic counters, so one helper sums any of
        // them.
        const auto sum = [&](auto member) {
            int n = 0;
            for (const auto& l : listeners)
                n += ((*l).*member).load();
            return n;
        };
        QVERIFY(QTest::qWaitFor([&] { return sum(&Listener::acknowledged) >= 20; }, 60000));
        // The database stops while the four threads keep saving through nginx.
        QVERIFY2(_pg->stop(), qPrintable(_pg->error()));
        // While it is down, saves fail with an answer (not a hang) and the streams go on.
        const int failed_before = sum(&Listener::failed), streams_before = sum(&Listener::streams);
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Saves must fail at least eight more times and streams succeed more than eight
                // more times: failures come back as answers, and streaming does not need the
                // database.
                return sum(&Listener::failed) >= failed_before + 8 &&
                       sum(&Listener::streams) > streams_before + 8;
            },
            60000));
        httplib::Client direct("127.0.0.1", _b->port());
        const json body = {{"login", "restart0"}, {"password", "password one"}};
        // Sent straight to B so nginx cannot pass the request to A.
        const auto down = direct.Post("/player/load", body.dump(), "application/json");
        QVERIFY(down);
        QCOMPARE(down->status, 500);
        // Parsing without exceptions gives a discarded value on bad JSON, and that value does not
        // contain "error".
        QVERIFY(json::parse(down->body, nullptr, false).contains("error"));

        QVERIFY2(_pg->start_again(), qPrintable(_pg->error()));
        const int acknowledged = sum(&Listener::acknowledged);
        // Twenty more acknowledged saves after the restart show the servers reconnect without
        // being restarted.
        QVERIFY(QTest::qWaitFor([&] { return sum(&Listener::acknowledged) >= acknowledged + 20; }, 60000));
        stop = true;
        for (auto& t : threads)
            t.join();
        verify_nothing_lost(listeners);
        QCOMPARE(_b->pid() != 0, true);
    }
};

// Provides main without a GUI application; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(ClusterTest)
#include "test_cluster.moc"
