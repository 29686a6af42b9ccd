// The listening history over the Tavrin API, against the real server and the demo library:
// listens recorded in batches (addresses in both forms, a track the library does not have,
// times in the future), the history read back newest first in pages, the most played tracks and
// the albums played last, each account seeing only its own, and bad requests refused whole.

#include "server_test_util.h"
#include "support/accounts.h"
#include "support/demo_library.h"

#include <QtTest>

using namespace tavrin::test;
using json = nlohmann::ordered_json;

// Starts the server with account support on the demo library, picks six track addresses from its
// manifest, and posts listens and history queries as fresh accounts, checking counts, order,
// paging and that failed requests store nothing.
class HistoryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> _server;
    std::unique_ptr<httplib::Client> _client;
    std::vector<std::string> _tracks; // stream addresses, two albums' worth
    // Counts accounts made so far, so each login is new.
    int _logins = 0;

    // Registers a new login and returns its credentials for merging into request bodies; the
    // register reply is not checked here.
    json account() {
        const json creds = {{"login", "listener" + std::to_string(++_logins)}, {"password", "pw"}};
        post(*_client, "/auth/register", creds);
        return creds;
    }
    // Takes body by value and copies every credential key into it, replacing any key of the same
    // name.
    static json with(json body, const json& creds) {
        for (const auto& [k, v] : creds.items())
            body[k] = v;
        return body;
    }

private slots:
    void initTestCase() {
        QString error;
        // Finds or builds the demo library folder; an empty result means it failed and error says
        // why.
        const QString music = demo_library_dir(&error);
        QVERIFY2(!music.isEmpty(), qPrintable(error));
        _server = std::make_unique<ServerProcess>(music, QString(), account_server_args());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
        _client = make_client(*_server);
        const Reply library = get(*_client, "/music/library");
        QCOMPARE(library.status, 200);
        // Takes the first six tracks that have a URL, in manifest order.
        for (const auto& artist : library.json)
            for (const auto& album : artist.value("albums", json::array()))
                for (const auto& track : album.value("tracks", json::array()))
                    if (_tracks.size() < 6 && track.contains("url")) _tracks.push_back(track["url"]);
        QCOMPARE(int(_tracks.size()), 6);
    }

    void cleanupTestCase() {
        _client.reset();
        _server->stop();
    }

    void listens_are_kept_counted_and_paged() {
        const json me = account();
        // Track 1 is sent as a full address with the server's scheme and host; the list later
        // returns it as the bare path.
        const std::string full = _server->url().toStdString() + _tracks[1];
        // Five listens: one names a file the library lacks and one lies far in the future, so 4
        // are recorded and 1 is unknown.
        Reply r = post(*_client, "/history/record",
                       with({{"listens",
                              {{{"url", _tracks[0]}, {"played_at", 1000}},
                               {{"url", full}, {"played_at", 2000}},
                               {{"url", _tracks[0]}, {"played_at", 3000}},
                               {{"url", "/stream/nowhere.mp3"}, {"played_at", 4000}},
                               {{"url", _tracks[5]}, {"played_at", 99999999999999}}}}},
                            me));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["recorded"], json(4));
        QCOMPARE(r.json["unknown"], json(1));

        // Newest first with limit 2: track 5 at its arrival time, then track 0 at 3000, while
        // total still counts all 4.
        r = post(*_client, "/history/list", with({{"limit", 2}}, me));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["total"], json(4));
        QCOMPARE(int(r.json["listens"].size()), 2);
        // A time in the future is taken as the time it arrived: newest of all.
        QCOMPARE(r.json["listens"][0]["url"], json(_tracks[5]));
        QVERIFY(r.json["listens"][0]["played_at"].get<long long>() < 99999999999999);
        QCOMPARE(r.json["listens"][1]["url"], json(_tracks[0]));
        QCOMPARE(r.json["listens"][1]["played_at"], json(3000));
        QVERIFY(!r.json["listens"][1]["title"].get<std::string>().empty());
        // Offset 2 leaves the two oldest: track 1 at 2000, then track 0 at 1000.
        r = post(*_client, "/history/list", with({{"offset", 2}, {"limit", 10}}, me));
        QCOMPARE(int(r.json["listens"].size()), 2);
        QCOMPARE(r.json["listens"][0]["url"], json(_tracks[1]));
        QCOMPARE(r.json["listens"][1]["played_at"], json(1000));

        // Track 0 was played twice; 3 distinct tracks were recorded, and the album play counts sum
        // to the 4 stored listens.
        r = post(*_client, "/history/top", with({}, me));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["tracks"][0]["url"], json(_tracks[0]));
        QCOMPARE(r.json["tracks"][0]["count"], json(2));
        QCOMPARE(int(r.json["tracks"].size()), 3);
        QVERIFY(!r.json["albums"].empty());
        QVERIFY(!r.json["albums"][0]["album"].get<std::string>().empty());
        long long plays = 0;
        for (const auto& album : r.json["albums"])
            plays += album["plays"].get<long long>();
        QCOMPARE(plays, 4LL);

        // Another account has a history of its own.
        const json other = account();
        r = post(*_client, "/history/list", with({}, other));
        QCOMPARE(r.json["total"], json(0));
        QCOMPARE(post(*_client, "/history/top", with({}, other)).json["tracks"], json::array());
    }

    // Rows expecting 401 send the account's login with a wrong password; every other row sends
    // valid credentials, so the refusal comes from the body.
    void bad_requests_store_nothing() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const json me = account();
        json request = json::parse(body.toStdString());
        if (status != 401)
            request = with(request, me);
        else
            request = with(request, {{"login", me["login"]}, {"password", "wrong"}});
        QCOMPARE(post(*_client, "/history/record", request).status, status);
        // Total 0 shows a refused batch stores none of its listens, even the valid ones.
        QCOMPARE(post(*_client, "/history/list", with({}, me)).json["total"], json(0));
    }
    void bad_requests_store_nothing_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("no listens") << QByteArray("{}") << 400;
        QTest::newRow("listens not a list") << QByteArray(R"({"listens": {"url": "/a"}})") << 400;
        QTest::newRow("one bad among good")
            << QByteArray(
                   R"({"listens": [{"url": "/stream/a.mp3", "played_at": 1}, {"url": 5, "played_at": 1}]})")
            << 400;
        QTest::newRow("negative time")
            << QByteArray(R"({"listens": [{"url": "/a", "played_at": -1}]})") << 400;
        QTest::newRow("wrong password") << QByteArray(R"({"listens": []})") << 401;
        // Builds 1001 otherwise valid listens, one more than the batch allows, expecting 413.
        std::string many = R"({"listens": [)";
        for (int i = 0; i < 1001; ++i)
            many += std::string(i ? "," : "") + R"({"url": "/a", "played_at": 1})";
        many += "]}";
        QTest::newRow("over a thousand") << QByteArray::fromStdString(many) << 413;
    }

    // Negative offsets, a limit given as a string and a fractional limit are refused; a very large
    // limit is accepted.
    void paging_rules() {
        const json me = account();
        QCOMPARE(post(*_client, "/history/list", with({{"offset", -1}}, me)).status, 400);
        QCOMPARE(post(*_client, "/history/list", with({{"limit", "10"}}, me)).status, 400);
        QCOMPARE(post(*_client, "/history/top", with({{"limit", 1.5}}, me)).status, 400);
        QCOMPARE(post(*_client, "/history/list", with({{"limit", 100000}}, me)).status, 200);
    }
};

QTEST_GUILESS_MAIN(HistoryTest)
#include "test_history.moc"
