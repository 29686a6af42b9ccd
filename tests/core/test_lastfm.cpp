// Last.fm against a stand-in on 127.0.0.1 that speaks its web API: form posts whose api_sig it
// checks by the published rule (MD5 of the parameters sorted by name, each name then its value,
// "format" and "callback" left out, then the secret); the desktop authentication (a token, not
// approved, approved, a session); now playing; scrobbles in batches of at most 50 with their
// indexed parameters; "service offline" tried again; an invalid batch dropped; a bad signature
// refused by the service.

#include "core/accounts/account_manager.h"
#include "core/accounts/credential_store.h"
#include "core/history/lastfm.h"
#include "core/history/lastfm_connection.h"
#include "core/history/listen_submitter.h"
#include "support/accounts.h"
#include "support/http_test_server.h"
#include "support/server_process.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <map>
#include <mutex>

using namespace tavrin;
using namespace tavrin::test;

namespace {

const QString KEY = QStringLiteral("k3y");
const QString SECRET = QStringLiteral("s3cret");

class StandIn {
public:
    std::atomic<int> fail_with{0}; // Last.fm error code for every scrobble while not 0
    std::atomic<bool> approved{false};

    StandIn() {
        _http.server().Post("/2.0/", [this](const httplib::Request& req, httplib::Response& res) {
            std::map<std::string, std::string> params;
            for (const auto& [name, value] : req.params)
                params[name] = value;
            std::string text;
            for (const auto& [name, value] : params)
                if (name != "api_sig" && name != "format" && name != "callback") text += name + value;
            text += SECRET.toStdString();
            const std::string expected =
                QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
                    .toHex()
                    .toStdString();
            if (params["api_key"] != KEY.toStdString()) return error(res, 10, "Invalid API key");
            if (params["api_sig"] != expected) return error(res, 13, "Invalid method signature supplied");
            if (params["format"] != "json") return error(res, 6, "format");
            const std::string method = params["method"];
            std::lock_guard lock(mutex);
            calls.push_back(method);
            if (method == "auth.getToken") return ok(res, {{"token", "t0ken"}});
            if (method == "auth.getSession") {
                if (params["token"] != "t0ken") return error(res, 4, "Invalid authentication token");
                if (!approved) return error(res, 14, "This token has not been authorized");
                return ok(res, {{"session", {{"name", "listener"}, {"key", "s3ss10n"}, {"subscriber", 0}}}});
            }
            if (params["sk"] != "s3ss10n") return error(res, 9, "Invalid session key");
            if (method == "track.updateNowPlaying") {
                playing.push_back(params);
                return ok(res, {{"nowplaying", Json::object()}});
            }
            if (method == "track.scrobble") {
                if (const int code = fail_with) return error(res, code, "failing");
                int count = 0;
                while (params.count("track[" + std::to_string(count) + "]"))
                    ++count;
                if (count == 0 || count > 50) return error(res, 6, "Invalid parameters");
                for (int i = 0; i < count; ++i) {
                    const std::string n = "[" + std::to_string(i) + "]";
                    if (params["artist" + n].empty()) return error(res, 6, "artist required");
                    scrobbles.push_back({params["artist" + n], params["track" + n], params["timestamp" + n],
                                         params["album" + n], params["duration" + n]});
                }
                batches.push_back(count);
                return ok(res, {{"scrobbles", {{"@attr", {{"accepted", count}, {"ignored", 0}}}}}});
            }
            error(res, 3, "Invalid Method");
        });
    }
    bool start() { return _http.start(); }
    lastfm::Application app() const {
        return {KEY, SECRET, _http.url() + QStringLiteral("/2.0/"), _http.url() + QStringLiteral("/auth/")};
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::map<std::string, std::string>> playing;
    std::vector<std::vector<std::string>> scrobbles; // artist, track, timestamp, album, duration
    std::vector<int> batches;

private:
    static void ok(httplib::Response& res, const Json& body) {
        res.set_content(body.dump(), "application/json");
    }
    static void error(httplib::Response& res, int code, const std::string& message) {
        res.status = code == 11 || code == 16 ? 503 : 400;
        res.set_content(Json{{"error", code}, {"message", message}}.dump(), "application/json");
    }
    HttpTestServer _http;
};

Listen listen_of(const QString& title, qint64 at_s,
                 const QString& artist = QStringLiteral("Oskar Lind & Мира")) {
    return Listen{QStringLiteral("/stream/x.mp3"), title,  artist,
                  QStringLiteral("Море + ветер"),  215000, at_s * 1000};
}

} // namespace

class TestLastfm : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;

private slots:
    void the_published_signature_rule() {
        // The rule as Last.fm documents it, on its own example's shape.
        const lastfm::Params params{
            {"method", "auth.getSession"}, {"api_key", "xxx"}, {"token", "yyy"}, {"format", "json"}};
        const std::string expected =
            QCryptographicHash::hash("api_keyxxxmethodauth.getSessiontokenyyyilovecher",
                                     QCryptographicHash::Md5)
                .toHex()
                .toStdString();
        QCOMPARE(lastfm::signature(params, "ilovecher"), expected);
        QVERIFY(!lastfm::Application{}.configured());
    }

    void desktop_authentication() {
        StandIn service;
        QVERIFY(service.start());
        const lastfm::Answer token = lastfm::get_token(service.app());
        QVERIFY(token.answered && token.error == 0);
        const QString value = QString::fromStdString(token.body.value("token", ""));
        QCOMPARE(value, QStringLiteral("t0ken"));
        QVERIFY(
            lastfm::approval_page(service.app(), value).endsWith(QStringLiteral("?api_key=k3y&token=t0ken")));
        lastfm::Session session;
        QCOMPARE(lastfm::get_session(service.app(), value, &session).error, 14);
        service.approved = true;
        QCOMPARE(lastfm::get_session(service.app(), value, &session).error, 0);
        QCOMPARE(session.key, QStringLiteral("s3ss10n"));
        QCOMPARE(session.user_name, QStringLiteral("listener"));
        lastfm::Application wrong = service.app();
        wrong.secret = QStringLiteral("other");
        QCOMPARE(lastfm::get_token(wrong).error, 13);
    }

    // The connection: without the application's key nothing is offered; with it, the approval
    // page is given, the session asked for until approved, kept, and found by the next session.
    void the_connection_waits_for_the_approval() {
        TAVRIN_REQUIRE_KEYRING();
        ServerProcess server(QString(), QString(), account_server_args());
        QVERIFY2(server.start(), qPrintable(server.error()));
        StandIn service;
        QVERIFY(service.start());
        auto accounts = std::make_shared<AccountManager>(account_options(server.url(), {}));
        QVERIFY(accounts->register_account(unique_login(), QStringLiteral("pw"), false));
        const CredentialStore keys(accounts->credential_store().service() + QStringLiteral(" Last.fm"));
        const QString login = *accounts->active_login();

        LastfmConnection unconfigured(accounts, nullptr, _dir.path(), lastfm::Application{});
        QVERIFY(!unconfigured.state().configured);
        unconfigured.begin_authorization();
        QVERIFY(!unconfigured.state().busy);
        {
            LastfmConnection connection(accounts, nullptr, _dir.path(), service.app());
            connection.set_poll_interval(50);
            QTRY_VERIFY(!connection.state().busy);
            QSignalSpy page(&connection, &LastfmConnection::approval_page_ready);
            connection.begin_authorization();
            QVERIFY(page.wait(10000));
            QVERIFY(page.first().first().toString().contains(QStringLiteral("token=t0ken")));
            QVERIFY(!connection.state().note.isEmpty());
            // Asked again and again while the listener has not approved.
            const auto session_asks = [&] {
                std::lock_guard lock(service.mutex);
                return std::count(service.calls.begin(), service.calls.end(), "auth.getSession");
            };
            QTRY_VERIFY(session_asks() >= 2);
            QVERIFY(!connection.state().connected);
            service.approved = true;
            QTRY_VERIFY(connection.state().connected);
            QCOMPARE(connection.state().user_name, QStringLiteral("listener"));
            QCOMPARE(keys.read(login).password, QStringLiteral("s3ss10n"));
        }
        LastfmConnection again(accounts, nullptr, _dir.path(), service.app());
        QTRY_VERIFY(again.state().connected);
        again.disconnect_service();
        QVERIFY(keys.read(login).not_found);
        server.stop();
    }

    // Now playing and scrobbles with every field; 120 listens go as 50, 50 and 20; a service
    // offline keeps them for later; an invalid batch is dropped.
    void now_playing_and_scrobbles() {
        StandIn service;
        QVERIFY(service.start());
        ListenSubmitter fm(QStringLiteral("lastfm"), lastfm::submit(service.app(), QStringLiteral("s3ss10n")),
                           lastfm::announce(service.app(), QStringLiteral("s3ss10n")),
                           lastfm::MAX_SCROBBLES_PER_REQUEST, _dir.filePath(QStringLiteral("fm.json")));
        fm.set_retry_delays(100, 400);
        QSignalSpy failed(&fm, &ListenSubmitter::failed);
        fm.now_playing(listen_of(QStringLiteral("Сейчас"), 1700000000));
        service.fail_with = 11;
        // Short words: the stand-in's HTTP library takes forms of at most 8 KiB (Last.fm takes more).
        for (int i = 0; i < 120; ++i)
            fm.add(Listen{QStringLiteral("/x"), QStringLiteral("T%1").arg(i), QStringLiteral("A"),
                          QStringLiteral("B"), 215000, (1700000000 + i) * 1000LL});
        QVERIFY(failed.wait(10000));
        service.fail_with = 0;
        QTRY_VERIFY_WITH_TIMEOUT(fm.waiting() == 0 && !fm.sending(), 15000);
        {
            std::lock_guard lock(service.mutex);
            QCOMPARE(service.batches, (std::vector<int>{50, 50, 20}));
            QCOMPARE(int(service.scrobbles.size()), 120);
            QCOMPARE(service.scrobbles[0], (std::vector<std::string>{"A", "T0", "1700000000", "B", "215"}));
            QCOMPARE(service.scrobbles[119][1], std::string("T119"));
            QCOMPARE(int(service.playing.size()), 1);
            QCOMPARE(service.playing[0]["track"], std::string("Сейчас"));
            QCOMPARE(service.playing[0]["duration"], std::string("215"));
        }
        fm.add(listen_of(QStringLiteral("Без исполнителя"), 1700000500, QString()));
        fm.add(listen_of(QStringLiteral("После"), 1700000501));
        QTRY_VERIFY_WITH_TIMEOUT(fm.waiting() == 0 && !fm.sending(), 15000);
        std::lock_guard lock(service.mutex);
        // The batch with the invalid listen was dropped whole; the next one went, its words whole.
        QCOMPARE(service.scrobbles.back(), (std::vector<std::string>{"Oskar Lind & Мира", "После",
                                                                     "1700000501", "Море + ветер", "215"}));
    }
};

QTEST_MAIN(TestLastfm)
#include "test_lastfm.moc"
