// Answers kept ready (covers) are sent by the event thread that read the request, so they come at
// once while every request thread is busy; requests that ask for anything else than the whole
// kept answer still wait for a request thread. The guarded server runs in this process with one
// request thread, which a route holds until the test lets it go.

#include "server/guarded_http_server.h"
#include "server_test_util.h"
#include "support/gate.h"

#include <QtTest>

#include <future>
#include <thread>

using namespace tavrin::test;
using tavrin::server::GuardedHttpServer;

namespace {

const std::string PICTURE(100 * 1024, 'p');

std::string get_head(const std::string& path, const std::string& extra_headers = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
}

// One whole answer (head and body, as long as its Content-Length says); empty if it does not come.
std::string read_answer(RawConnection& c) {
    std::string answer;
    while (answer.find("\r\n\r\n") == std::string::npos) {
        const std::string byte = c.read_all(10000, nullptr, 1);
        if (byte.empty()) return {};
        answer += byte;
    }
    const size_t at = answer.find("\r\nContent-Length: ");
    if (at == std::string::npos) return answer;
    const size_t length = std::stoul(answer.substr(at + 18));
    return answer + c.read_all(10000, nullptr, length);
}

// Listens on a port of its own until it goes.
class Listening {
public:
    explicit Listening(GuardedHttpServer& server) : _server(server) {
        _port = server.bind_to_any_port("127.0.0.1");
        if (_port > 0) _thread = std::thread([this] { _server.listen_after_bind(); });
    }
    ~Listening() {
        _server.stop();
        if (_thread.joinable()) _thread.join();
    }
    int port() const { return _port; }

private:
    GuardedHttpServer& _server;
    int _port = -1;
    std::thread _thread;
};

} // namespace

class ReadyAnswersTest : public QObject {
    Q_OBJECT

private slots:
    void kept_answer_is_sent_while_every_request_thread_is_busy() {
        tavrin::server::RequestLimits limits;
        limits.threads = 1;
        limits.stream_threads = 1;
        GuardedHttpServer server(limits);
        server.Get("/cover.png", [&server](const httplib::Request& req, httplib::Response& res) {
            server.keep_ready_answer(req.target, "image/png", PICTURE);
            res.set_header("Accept-Ranges", "bytes");
            res.set_content(PICTURE, "image/png");
        });
        std::promise<void> holding;
        auto held = holding.get_future();
        const Gate gate;
        server.Get("/hold",
                   [&holding, wait = gate.waiter()](const httplib::Request&, httplib::Response& res) {
                       holding.set_value();
                       wait();
                       res.set_content("{}", "application/json");
                   });
        Listening listening(server);
        QVERIFY(listening.port() > 0);
        // The held request thread is let go before the server stops, on any way out.
        const struct OpenOnExit {
            const Gate& gate;
            ~OpenOnExit() { gate.open(); }
        } open_on_exit{gate};

        // Served the usual way once, then kept.
        RawConnection kept_alive(listening.port());
        QVERIFY(kept_alive.send(get_head("/cover.png")));
        const std::string first = read_answer(kept_alive);
        QCOMPARE(raw_status(first), 200);
        QCOMPARE(first.substr(first.find("\r\n\r\n") + 4), PICTURE);

        // The only request thread is held from here on.
        RawConnection holder(listening.port());
        QVERIFY(holder.send(get_head("/hold")));
        QVERIFY(held.wait_for(std::chrono::seconds(10)) == std::future_status::ready);

        // The same answer, byte for byte, on the kept-alive connection, and again after it.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(kept_alive.send(get_head("/cover.png")));
            QCOMPARE(read_answer(kept_alive), first);
        }
        // A client that closes after it: told so, and closed.
        RawConnection closing(listening.port());
        QVERIFY(closing.send(get_head("/cover.png", "Connection: close\r\n")));
        bool closed = false;
        const std::string once = closing.read_all(10000, &closed);
        QVERIFY(closed);
        QVERIFY2(once.find("\r\nConnection: close\r\n") < once.find("\r\n\r\n"), once.substr(0, 200).c_str());
        QCOMPARE(once.substr(once.find("\r\n\r\n") + 4), PICTURE);

        // What asks for another answer waits for the request thread: part of it, a target that
        // was never kept, a HEAD.
        const std::vector<std::string> others = {get_head("/cover.png", "Range: bytes=0-9\r\n"),
                                                 get_head("/cover.png?size=small"),
                                                 "HEAD /cover.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"};
        std::vector<std::unique_ptr<RawConnection>> waiting;
        for (const auto& request : others) {
            waiting.push_back(std::make_unique<RawConnection>(listening.port()));
            QVERIFY(waiting.back()->send(request));
        }
        // Once this one is answered, the event thread has read the requests sent before it.
        QVERIFY(kept_alive.send(get_head("/cover.png")));
        QCOMPARE(read_answer(kept_alive), first);
        for (const auto& c : waiting)
            QVERIFY(c->silent());

        gate.open();
        QCOMPARE(raw_status(holder.read_all(10000, nullptr, 12)), 200);
        for (const auto& c : waiting)
            QCOMPARE(raw_status(c->read_all(10000, nullptr, 12)), 200);
    }
};

QTEST_GUILESS_MAIN(ReadyAnswersTest)
#include "test_ready_answers.moc"
