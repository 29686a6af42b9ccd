// ListenBrainz against a stand-in on 127.0.0.1 that speaks its published API (a token in
// "Authorization: Token", /1/validate-token, /1/submit-listens with "single", "import" and
// "playing_now", 400 for an invalid listen, 429 with X-RateLimit-Reset-In): the token checked,
// now playing and listens arriving with the right fields, a service away for a while and the
// queue sent in order after, the rate limit honoured, an invalid listen dropped and the rest
// kept, and listens left waiting by one submitter sent by the next.

#include "core/accounts/account_manager.h"
#include "core/accounts/credential_store.h"
#include "core/history/listen_submitter.h"
#include "core/history/listenbrainz.h"
#include "core/history/listenbrainz_connection.h"
#include "core/history/listening_history.h"
#include "core/player/now_playing.h"
#include "core/settings/settings_store.h"
#include "support/accounts.h"
#include "support/http_test_server.h"
#include "support/json_compare.h"
#include "support/server_process.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// What the stand-in received: each accepted listen's metadata, and every request's type.
class StandIn {
public:
    // Read once per request into a local; it is checked only after the token, so a wrong token
    // still gets 401 while this is set, and a nonzero value ends the request before the rate limit
    // or any body check.
    std::atomic<int> refuse_with{0};  // answer every submission with this status while not 0
    // Each 429 answered takes one off, so setting it to 1 refuses exactly the next valid-token
    // submission that is not already refused by refuse_with.
    std::atomic<int> rate_limited{0}; // answer this many submissions 429 first

    // Both handlers are registered before start() and run on the HTTP server's threads, which is
    // why the counters are atomic and the recorded vectors sit behind the mutex.
    StandIn() {
        // Only the exact header value "Token good" is valid; anything else, an absent header
        // included, gets 401 with valid false and the message that the connection test looks for
        // in its error text.
        _http.server().Get("/1/validate-token", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") == "Token good") {
                res.set_content(
                    R"({"code": 200, "message": "Token valid.", "valid": true, "user_name": "listener"})",
                    "application/json");
                return;
            }
            res.status = 401;
            res.set_content(R"({"code": 401, "message": "Invalid authorization token.", "valid": false})",
                            "application/json");
        });
        // Checks run in a fixed order: arrival time, token, refuse_with, rate limit, then the
        // body. Only a request that passes every check is added to types and to listens or
        // playing.
        _http.server().Post("/1/submit-listens", [this](const httplib::Request& req, httplib::Response& res) {
            // These headers go on every answer, errors included; "Reset-In: 1" is the one second
            // that the rate-limit test expects the next request to wait out.
            res.set_header("X-RateLimit-Remaining", "10");
            res.set_header("X-RateLimit-Reset-In", "1");
            const auto now = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(mutex);
                // Recorded before any check, so refused and rate-limited attempts count too; the
                // rate-limit test expects two arrivals, the 429 and its retry.
                arrivals.push_back(now);
            }
            if (req.get_header_value("Authorization") != "Token good") return fail(res, 401, "Invalid token");
            if (const int status = refuse_with) return fail(res, status, "unavailable");
            if (rate_limited > 0) {
                --rate_limited;
                res.set_header("X-RateLimit-Remaining", "0");
                return fail(res, 429, "Too many requests");
            }
            // With exceptions turned off, a malformed body parses to a discarded value that is not
            // an object, so the type is empty and the request gets 400.
            const Json body = Json::parse(req.body, nullptr, false);
            const std::string type = body.is_object() ? body.value("listen_type", "") : "";
            if (type != "single" && type != "import" && type != "playing_now")
                return fail(res, 400, "listen_type missing or invalid");
            const Json& payload = body["payload"];
            // An import may carry several listens; single and playing_now must carry exactly one.
            if (!payload.is_array() || payload.empty() || (type != "import" && payload.size() != 1))
                return fail(res, 400, "payload wrong");
            for (const Json& listen : payload) {
                const Json& meta = listen.value("track_metadata", Json::object());
                // One bad listen refuses the whole request. The away test's listen with an empty
                // artist lands here, and the titles it expects show that the other queued listens
                // still arrive.
                if (meta.value("artist_name", "").empty() || meta.value("track_name", "").empty())
                    return fail(res, 400, "artist_name and track_name are required");
                // Comparing the two booleans refuses both a playing_now that has listened_at and a
                // single or import without it.
                if ((type == "playing_now") == listen.contains("listened_at"))
                    return fail(res, 400, "listened_at wrong for this type");
            }
            // Storage happens only after every listen in the payload has passed, so a refused
            // import leaves nothing partly stored.
            std::lock_guard lock(mutex);
            types.push_back(type);
            for (const Json& listen : payload)
                (type == "playing_now" ? playing : listens).push_back(listen);
            res.set_content(R"({"status": "ok"})", "application/json");
        });
    }
    bool start() { return _http.start(); }
    QString url() const { return _http.url(); }

    std::vector<Json> listens, playing;
    std::vector<std::string> types;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    mutable std::mutex mutex;

    // Only accepted listens are included, not now-playing entries; the lock is needed because
    // handler threads append to listens.
    QStringList titles() const {
        std::lock_guard lock(mutex);
        QStringList out;
        for (const Json& listen : listens)
            out << QString::fromStdString(listen["track_metadata"].value("track_name", ""));
        return out;
    }

private:
    static void fail(httplib::Response& res, int status, const std::string& why) {
        res.status = status;
        res.set_content(Json{{"code", status}, {"error", why}}.dump(), "application/json");
    }
    HttpTestServer _http;
};

// at_s is in seconds and is stored as milliseconds; the service then gets listened_at back in
// seconds, e.g. 1700000000 for 1700000000000. The 215000 is the duration in milliseconds that the
// test reads back as duration_ms.
Listen listen_of(const QString& title, qint64 at_s,
                 const QString& artist = QStringLiteral("Северный Ветер")) {
    return Listen{QStringLiteral("/stream/x.mp3"), title,  artist,
                  QStringLiteral("Первый снег"),   215000, at_s * 1000};
}

std::unique_ptr<ListenSubmitter> submitter(const StandIn& service, const QString& file,
                                           const QString& token = "good") {
    auto out = std::make_unique<ListenSubmitter>(
        QStringLiteral("listenbrainz"), listenbrainz::submit(service.url(), token),
        listenbrainz::announce(service.url(), token), listenbrainz::MAX_LISTENS_PER_REQUEST, file);
    out->set_retry_delays(100, 400);
    return out;
}

// Both conditions are needed: an empty queue with a request still in flight is not yet settled.
// Gives up after 15000 ms and returns false.
bool settled(ListenSubmitter& s) {
    return QTest::qWaitFor([&] { return s.waiting() == 0 && !s.sending(); }, 15000);
}

} // namespace

class TestListenBrainz : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    int _files = 0;
    // Each call yields a fresh name (queue1.json, queue2.json, …), so no two submitters share a
    // queue file unless a test reuses one on purpose.
    QString file() { return _dir.filePath(QStringLiteral("queue%1.json").arg(++_files)); }

private slots:
    void the_token_is_checked() {
        StandIn service;
        QVERIFY(service.start());
        // A trailing slash on the base URL must still reach /1/validate-token.
        auto check = listenbrainz::validate_token(service.url() + "/", QStringLiteral("good"));
        QVERIFY(check.answered && check.valid);
        QCOMPARE(check.user_name, QStringLiteral("listener"));
        check = listenbrainz::validate_token(service.url(), QStringLiteral("bad"));
        QVERIFY(check.answered && !check.valid);
        QCOMPARE(check.error, QStringLiteral("Invalid authorization token."));
        // Nothing listens on port 1, so there is no answer at all, which is a different result
        // from a refused token.
        check = listenbrainz::validate_token(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("good"));
        QVERIFY(!check.answered);
    }

    void now_playing_and_listens_arrive_whole() {
        StandIn service;
        QVERIFY(service.start());
        auto lb = submitter(service, file());
        lb->now_playing(listen_of(QStringLiteral("Первый"), 1700000000));
        lb->add(listen_of(QStringLiteral("Первый"), 1700000000));
        QVERIFY(settled(*lb));
        // settled covers only the listen queue; the now-playing announcement is a separate
        // request, so its arrival is polled for.
        QTRY_COMPARE(int(service.playing.size()), 1);
        // Held until the end of the test, so the handler cannot change the vectors while they are
        // read.
        std::lock_guard lock(service.mutex);
        QCOMPARE(service.types, (std::vector<std::string>{"playing_now", "single"}));
        const Json& listen = service.listens.at(0);
        COMPARE_JSON(listen["listened_at"], Json(1700000000));
        const Json& meta = listen["track_metadata"];
        COMPARE_JSON(meta["artist_name"], Json("Северный Ветер"));
        COMPARE_JSON(meta["track_name"], Json("Первый"));
        COMPARE_JSON(meta["release_name"], Json("Первый снег"));
        COMPARE_JSON(meta["additional_info"]["duration_ms"], Json(215000));
        COMPARE_JSON(meta["additional_info"]["submission_client"], Json("Tavrin"));
        QVERIFY(!service.playing.at(0).contains("listened_at"));
    }

    // Away (503), the listens wait; back, they go in order as one import. An invalid one among
    // them is dropped alone. A 429 is waited out before the next request.
    void away_rate_limited_and_invalid() {
        StandIn service;
        QVERIFY(service.start());
        auto lb = submitter(service, file());
        QSignalSpy failed(lb.get(), &ListenSubmitter::failed);
        // Set before the first add, so that attempt fails and emits failed while the listen stays
        // queued.
        service.refuse_with = 503;
        lb->add(listen_of(QStringLiteral("Один"), 1700000001));
        QVERIFY(failed.wait(10000));
        lb->add(listen_of(QStringLiteral("Два"), 1700000002, QString()));
        lb->add(listen_of(QStringLiteral("Три"), 1700000003));
        service.refuse_with = 0;
        QVERIFY(settled(*lb));
        QCOMPARE(service.titles(), QStringList({"Один", "Три"}));

        service.rate_limited = 1;
        // Arrivals counted before the 429, so the following comparison counts only this listen's
        // requests.
        const size_t before = service.arrivals.size();
        lb->add(listen_of(QStringLiteral("Четыре"), 1700000004));
        QVERIFY(settled(*lb));
        QCOMPARE(service.titles().last(), QStringLiteral("Четыре"));
        std::lock_guard lock(service.mutex);
        QCOMPARE(service.arrivals.size(), before + 2);
        // The service said "in 1 s": the next request came no sooner.
        QVERIFY(service.arrivals.back() - service.arrivals[before] >= std::chrono::milliseconds(900));
    }

    // The connection: a refused token is not kept; a good one is checked, kept in the
    // credential store (and found again by the next session), and the listens go to the
    // service; disconnecting forgets it.
    void the_connection_keeps_a_checked_token() {
        TAVRIN_REQUIRE_KEYRING();
        ServerProcess server(QString(), QString(), account_server_args());
        QVERIFY2(server.start(), qPrintable(server.error()));
        StandIn service;
        QVERIFY(service.start());
        auto accounts = std::make_shared<AccountManager>(account_options(server.url(), {}));
        QVERIFY(accounts->register_account(unique_login(), QStringLiteral("pw"), false));
        // Tokens are kept under the account store's service name plus " ListenBrainz" and keyed by
        // the active login.
        const CredentialStore tokens(accounts->credential_store().service() +
                                     QStringLiteral(" ListenBrainz"));
        const QString login = *accounts->active_login();
        SettingsStore settings{QString()};
        ListeningHistory history(nullptr, nullptr);
        {
            ListenBrainzConnection connection(accounts, &history, &settings, _dir.path());
            QTRY_VERIFY(!connection.state().busy);
            QVERIFY(!connection.state().connected);
            connection.connect_token(QStringLiteral("bad"), service.url());
            QTRY_VERIFY(!connection.state().busy);
            QVERIFY(!connection.state().connected);
            QVERIFY(connection.state().error.contains(QStringLiteral("Invalid authorization token.")));
            QVERIFY(tokens.read(login).not_found);

            // Surrounding spaces are dropped: the stored token is compared with plain "good".
            connection.connect_token(QStringLiteral(" good "), service.url());
            QTRY_VERIFY(connection.state().connected);
            QCOMPARE(connection.state().user_name, QStringLiteral("listener"));
            QCOMPARE(tokens.read(login).password, QStringLiteral("good"));
        }
        ListenBrainzConnection again(accounts, &history, &settings, _dir.path());
        QTRY_VERIFY(again.state().connected);
        QCOMPARE(again.server(), service.url());
        PlayingTrack playing;
        playing.track = track_from_json({{"title", "Через сессию"}, {"url", "/stream/a.mp3"}});
        playing.artist_name = QStringLiteral("Северный Ветер");
        // The track starts at 1700000000000 ms, lasts 60000 ms and is played to 31000 ms in 500 ms
        // steps; the test expects this to produce one now-playing entry and one listen through the
        // reconnected connection.
        history.track_started(playing, 1700000000000);
        history.duration_known(60000);
        for (qint64 p = 500; p <= 31000; p += 500)
            history.position(p);
        QTRY_COMPARE(service.titles(), QStringList({"Через сессию"}));
        QTRY_COMPARE(int(service.playing.size()), 1);
        // Disconnecting also deletes the stored token, as the not_found check that follows shows.
        again.disconnect_service();
        QVERIFY(!again.state().connected);
        QVERIFY(tokens.read(login).not_found);
        server.stop();
    }

    // A submitter that ends with listens waiting (a refused token, a crash) leaves them in its
    // file; the next one sends them.
    void listens_left_waiting_go_with_the_next() {
        StandIn service;
        QVERIFY(service.start());
        const QString queue = file();
        {
            auto lb = submitter(service, queue, QStringLiteral("expired"));
            QSignalSpy failed(lb.get(), &ListenSubmitter::failed);
            lb->add(listen_of(QStringLiteral("Сохранён"), 1700000005));
            QVERIFY(failed.wait(10000));
            QVERIFY(!lb->drain(QDeadlineTimer(500)));
        }
        // A new submitter on the same queue file starts with one listen waiting, read from that
        // file; send() makes it go out with the good token.
        auto lb = submitter(service, queue);
        QCOMPARE(int(lb->waiting()), 1);
        lb->send();
        QVERIFY(settled(*lb));
        QCOMPARE(service.titles(), QStringList({"Сохранён"}));
    }
};

QTEST_MAIN(TestListenBrainz)
#include "test_listenbrainz.moc"
