// Requests that no client of ours sends, over raw loopback connections: bodies the server cannot
// bound, a body that hides a second request, oversized request heads, idle and slow clients that
// try to hold every request thread (slow heads, slow uploads, slow readers of a stream), the
// memory for large bodies, and the caps on open connections. Each exchange is bounded in time
// and size.

#include "server_test_util.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace tavrin::test;

namespace {

constexpr int TRACK_SIZE = 200000;

std::string post_head(const std::string& path, const std::string& extra_headers) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           extra_headers + "\r\n";
}

} // namespace

class HostileRequestsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServerProcess> _server;
    std::unique_ptr<httplib::Client> _client;

    void check_still_serving() {
        const Reply r = post(*_client, "/auth/exists", {{"login", "someone"}});
        QCOMPARE(r.status, 200);
    }

private slots:
    void initTestCase() {
        _server = std::make_unique<ServerProcess>();
        QVERIFY(write_file(_server->music_dir() + "/A/B/01.mp3", QByteArray(TRACK_SIZE, 'm')));
        QVERIFY2(_server->start(), qPrintable(_server->error()));
        _client = make_client(*_server);
    }

    void cleanupTestCase() {
        _client.reset();
        _server->stop();
    }

    void unbounded_bodies_are_refused_before_reading_data() {
        QTest::addColumn<std::string>("request");
        QTest::addColumn<int>("status");
        const std::string json = "{\"login\":\"abc\"}";
        const std::string length = "Content-Length: " + std::to_string(json.size()) + "\r\n";
        // A chunked body that would go on for ever: a megabyte is sent, none of it is kept.
        std::string chunks;
        for (int i = 0; i < 16; ++i)
            chunks += "10000\r\n" + std::string(0x10000, '[') + "\r\n";
        QTest::newRow("chunked") << post_head("/auth/exists", "Transfer-Encoding: chunked\r\n") + chunks
                                 << 411;
        QTest::newRow("gzip") << post_head("/auth/exists", length + "Content-Encoding: gzip\r\n") + json
                              << 415;
        QTest::newRow("br") << post_head("/auth/exists", length + "Content-Encoding: br\r\n") + json << 415;
        QTest::newRow("no length") << post_head("/auth/exists", "") + json << 411;
        QTest::newRow("over the limit, not yet sent")
            << post_head("/player/save", "Content-Length: 17000000\r\n") << 413;
        QTest::newRow("length not a number")
            << post_head("/auth/exists", "Content-Length: 12abc\r\n") + json << 400;
        QTest::newRow("two lengths") << post_head("/auth/exists", length + "Content-Length: 999\r\n") + json
                                     << 400;
    }
    void unbounded_bodies_are_refused_before_reading() {
        QFETCH(std::string, request);
        QFETCH(int, status);
        RawConnection c(_server->port());
        QVERIFY(c.connected());
        c.send(request);
        c.finish_sending();
        bool closed = false;
        const std::string answer = c.read_all(5000, &closed);
        QCOMPARE(raw_status(answer), status);
        QVERIFY2(answer.find("{\"error\"") != std::string::npos, answer.c_str());
        QVERIFY(closed);
        check_still_serving();
    }

    void a_body_on_a_get_does_not_smuggle_a_request() {
        const std::string hidden_body = "{\"login\":\"smuggled\",\"password\":\"pw\"}";
        const std::string hidden =
            post_head("/auth/register", "Content-Length: " + std::to_string(hidden_body.size()) + "\r\n") +
            hidden_body;
        const std::string request = "GET /music/library HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                    std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
        RawConnection c(_server->port());
        c.send(request);
        bool closed = false;
        const std::string answer = c.read_all(5000, &closed);
        QCOMPARE(raw_status(answer), 200);
        QVERIFY(closed);
        // One answer only, and the hidden request never ran.
        QCOMPARE(answer.find("HTTP/1.1", 1), std::string::npos);
        QCOMPARE(post(*_client, "/auth/exists", {{"login", "smuggled"}}).json["exists"],
                 nlohmann::ordered_json(false));
    }

    void request_heads_are_bounded_data() {
        QTest::addColumn<std::string>("request");
        std::string many_lines = "GET /music/library HTTP/1.1\r\n";
        for (int i = 0; i < 200; ++i)
            many_lines += "X-Line-" + std::to_string(i) + ": 1\r\n";
        QTest::newRow("too many header lines") << many_lines + "\r\n";
        QTest::newRow("one long header line")
            << "GET /music/library HTTP/1.1\r\nX-Long: " + std::string(40000, 'x') + "\r\n\r\n";
        // Never ends its line: the server stops reading long before the end.
        QTest::newRow("endless request line") << "GET /" + std::string(4 * 1024 * 1024, 'a');
    }
    void request_heads_are_bounded() {
        QFETCH(std::string, request);
        RawConnection c(_server->port());
        c.send(request); // may stop early: the server closes once it has refused
        c.finish_sending();
        bool closed = false;
        const std::string answer = c.read_all(5000, &closed);
        QCOMPARE(raw_status(answer), 431);
        QVERIFY(closed);
        check_still_serving();
    }

    void idle_and_slow_clients_do_not_starve_streams() {
        // Far more idle connections, and more slow clients, than the server has request threads:
        // the idle ones send nothing, the slow ones a header line every two seconds, never
        // finishing their heads.
        constexpr int IDLE = 100, SLOW = 40;
        std::vector<std::unique_ptr<RawConnection>> idle, slow;
        for (int i = 0; i < IDLE; ++i) {
            idle.push_back(std::make_unique<RawConnection>(_server->port()));
            QVERIFY(idle.back()->connected());
        }
        for (int i = 0; i < SLOW; ++i) {
            slow.push_back(std::make_unique<RawConnection>(_server->port()));
            QVERIFY(slow.back()->connected());
            slow.back()->send("GET /music/library HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        }
        std::atomic<bool> done{false};
        std::thread trickle([&] {
            for (int round = 0; round < 10 && !done; ++round) {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                for (auto& c : slow)
                    c->send("X-Slow: " + std::to_string(round) + "\r\n");
            }
        });

        // A stream and the library are served while every one of them is still held open,
        // unanswered: none of them holds a request thread.
        auto client = make_client(*_server);
        const Reply stream = get(*client, "/stream/A/B/01.mp3");
        const Reply library = get(*client, "/music/library");
        int still_held = 0;
        for (const auto* group : {&idle, &slow})
            for (auto& c : *group)
                still_held += c->silent() ? 1 : 0;
        QCOMPARE(stream.status, 200);
        QCOMPARE(int(stream.raw.size()), TRACK_SIZE);
        QCOMPARE(library.status, 200);
        QCOMPARE(still_held, IDLE + SLOW);

        // Each slow client was given a bounded time for its head, then answered and closed.
        for (auto& c : slow) {
            bool closed = false;
            const std::string answer = c->read_all(15000, &closed);
            QCOMPARE(raw_status(answer), 408);
            QVERIFY(closed);
        }
        done = true;
        trickle.join();
    }

    void slow_readers_do_not_hold_stream_threads() {
        // More listeners than the server has stream threads, each taking nothing of a track far
        // larger than what the sockets hold: a new listener's stream still starts at once, and
        // each slow listener still gets its whole track, byte for byte, when it reads on.
        constexpr int STREAM_THREADS = 2, SLOW = 4;
        constexpr int BIG = 16 * 1024 * 1024;
        ServerProcess server({}, {}, {"--stream-threads", QString::number(STREAM_THREADS)});
        QByteArray track(BIG, '\0');
        for (int i = 0; i < BIG; ++i)
            track[i] = char(i % 251);
        QVERIFY(write_file(server.music_dir() + "/A/B/big.mp3", track));
        QVERIFY2(server.start(), qPrintable(server.error()));
        const std::string request =
            "GET /stream/A/B/big.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < SLOW; ++i) {
            slow.push_back(std::make_unique<RawConnection>(server.port(), nullptr, 16 * 1024));
            QVERIFY(slow.back()->send(request));
            QCOMPARE(raw_status(slow.back()->read_all(10000, nullptr, 12)), 200);
        }

        auto client = make_client(server);
        client->set_read_timeout(10);
        const Reply start = get(*client, "/stream/A/B/big.mp3", {{"Range", "bytes=1000-1999"}});
        QCOMPARE(start.status, 206);
        QCOMPARE(to_bytes(start.raw), track.mid(1000, 1000));

        for (auto& c : slow) {
            const std::string answer = c->read_all(30000, nullptr);
            const size_t head_end = answer.find("\r\n\r\n");
            QVERIFY(head_end != std::string::npos);
            const QByteArray body = to_bytes(answer.substr(head_end + 4));
            QCOMPARE(body.size(), qsizetype(BIG));
            QVERIFY(body == track);
        }
        server.stop();
    }

    void slow_uploads_do_not_hold_request_threads() {
        // More clients than the server has request threads, each sending the head of a large
        // body and then nothing: other requests are still answered at once, and an upload that
        // goes on is served when its body is complete.
        constexpr int REQUEST_THREADS = 2, SLOW = 4;
        ServerProcess server({}, {}, {"--request-threads", QString::number(REQUEST_THREADS)});
        QVERIFY(server.write_manifest("[]"));
        QVERIFY2(server.start(), qPrintable(server.error()));
        std::string body = "{\"login\":\"nobody\",\"password\":\"secret\",\"app_settings\":{\"note\":\"";
        body += std::string(200 * 1024, 'n') + "\"}}";
        const std::string head =
            post_head("/player/save", "Content-Length: " + std::to_string(body.size()) + "\r\n");
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < SLOW; ++i) {
            slow.push_back(std::make_unique<RawConnection>(server.port()));
            QVERIFY(slow.back()->send(head + body.substr(0, 100 * 1024)));
        }

        auto client = make_client(server);
        client->set_read_timeout(10);
        QCOMPARE(post(*client, "/auth/exists", {{"login", "someone"}}).status, 200);
        QCOMPARE(get(*client, "/music/library").status, 200);
        for (auto& c : slow)
            QVERIFY(c->silent());

        // The rest of one body: that request is served (the login is unknown).
        QVERIFY(slow.front()->send(body.substr(100 * 1024)));
        QCOMPARE(raw_status(slow.front()->read_all(10000, nullptr, 12)), 401);
        server.stop();
    }

    void large_bodies_share_a_bounded_memory() {
        // Uploads announcing the largest body there is, each held after its head: as many as
        // the server's memory for bodies holds are taken, the next is refused with a time to
        // come back, and small requests go on as usual.
        constexpr size_t MAX_BODY = 16u * 1024u * 1024u, BODY_MEMORY = 128u * 1024u * 1024u;
        const std::string head =
            post_head("/player/save", "Content-Length: " + std::to_string(MAX_BODY) + "\r\n");
        std::vector<std::unique_ptr<RawConnection>> held;
        for (size_t i = 0; i < BODY_MEMORY / MAX_BODY; ++i) {
            held.push_back(std::make_unique<RawConnection>(_server->port()));
            QVERIFY(held.back()->send(head + "{"));
        }
        // The server reads ready connections in the order they became ready: once a later small
        // request is answered, every held head has been read and its body's memory taken.
        check_still_serving();
        RawConnection over(_server->port());
        QVERIFY(over.send(head));
        bool closed = false;
        const std::string answer = over.read_all(5000, &closed);
        QCOMPARE(raw_status(answer), 503);
        QVERIFY2(answer.find("\r\nRetry-After: ") != std::string::npos, answer.c_str());
        for (auto& c : held)
            QVERIFY(c->silent());
        check_still_serving();
    }

    void connections_are_capped_per_address_and_in_total() {
        ServerProcess server({}, {}, {"--max-connections-per-address", "3", "--max-connections", "5"});
        QVERIFY(server.write_manifest("[]"));
        QVERIFY2(server.start(), qPrintable(server.error()));
        const std::string request =
            "GET /music/library HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        const auto expect_refused = [&](const char* from) {
            RawConnection c(server.port(), from);
            c.send(request);
            c.finish_sending();
            bool closed = false;
            const std::string answer = c.read_all(5000, &closed);
            QCOMPARE(raw_status(answer), 503);
            QVERIFY2(answer.find("\r\nRetry-After: ") != std::string::npos, answer.c_str());
            QVERIFY(closed);
        };

        // Connections are counted from their accept, in order: three held from one address...
        std::vector<std::unique_ptr<RawConnection>> first, second;
        for (int i = 0; i < 3; ++i)
            first.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.1"));
        expect_refused("127.0.0.1");
        if (QTest::currentTestFailed()) return;
        // ...and two from another fill the server.
        for (int i = 0; i < 2; ++i)
            second.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.2"));
        expect_refused("127.0.0.3");
        if (QTest::currentTestFailed()) return;

        // The held connections are served as usual; one that closes gives its place back.
        second.front()->send(request);
        bool closed = false;
        QCOMPARE(raw_status(second.front()->read_all(5000, &closed)), 200);
        QVERIFY(closed);
        RawConnection third(server.port(), "127.0.0.3");
        third.send(request);
        QCOMPARE(raw_status(third.read_all(5000)), 200);
        server.stop();
    }
};

QTEST_GUILESS_MAIN(HostileRequestsTest)
#include "test_hostile_requests.moc"
