// The account's playlists over the Tavrin API, against the real server: made, read, renamed,
// added to, reordered, emptied and deleted; names checked; another account's playlist never
// shown; two machines editing one playlist (a change based on an old revision answered with the
// stored playlist, a removal sent twice harmless); and tracks that leave the library kept,
// marked missing, and playable again when they return. With TAVRIN_TEST_DATABASE=postgresql
// the server keeps its accounts and playlists in a real PostgreSQL of the test's own.

#include "server_test_util.h"
#include "support/accounts.h"
#include "support/audio_fixture.h"
#include "support/postgres_server.h"

#include <QtTest>

using namespace tavrin::test;
using json = nlohmann::ordered_json;

namespace {

// A manifest library of `count` tracks by one artist; `skip` leaves one out.
QByteArray manifest(int count, int skip = -1) {
    json tracks = json::array();
    for (int i = 0; i < count; ++i)
        if (i != skip)
            tracks.push_back({{"title", "Track " + std::to_string(i)},
                              {"url", "/stream/A/" + std::to_string(i) + ".mp3"},
                              {"duration", 100}});
    const json library = json::array(
        {{{"artist", "Artist"}, {"albums", json::array({{{"title", "Album"}, {"tracks", tracks}}})}}});
    return to_bytes(library.dump());
}

std::string track(int i) {
    return "/stream/A/" + std::to_string(i) + ".mp3";
}

std::vector<std::string> urls_of(const json& playlist) {
    std::vector<std::string> out;
    for (const auto& t : playlist["tracks"])
        out.push_back(t["url"]);
    return out;
}

std::vector<long long> entries_of(const json& playlist) {
    std::vector<long long> out;
    for (const auto& t : playlist["tracks"])
        out.push_back(t["entry"]);
    return out;
}

} // namespace

class PlaylistsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PostgresServer> _pg;
    std::unique_ptr<ServerProcess> _server;
    std::unique_ptr<httplib::Client> _client;
    int _logins = 0;

    json account() {
        const json creds = {{"login", "pl" + std::to_string(++_logins)}, {"password", "pw"}};
        post(*_client, "/auth/register", creds);
        return creds;
    }
    static json with(json body, const json& creds) {
        for (const auto& [k, v] : creds.items())
            body[k] = v;
        return body;
    }
    Reply call(const char* route, const json& body, const json& creds) {
        return post(*_client, std::string("/playlists/") + route, with(body, creds));
    }
    json made(const json& creds, const std::vector<std::string>& tracks, const std::string& name = "Вечер") {
        const Reply r = call("create", {{"name", name}, {"tracks", tracks}}, creds);
        return r.status == 200 ? r.json : json();
    }

private slots:
    void initTestCase() {
        QStringList args = account_server_args();
        if (qgetenv("TAVRIN_TEST_DATABASE") == "postgresql") {
            if (!PostgresServer::available()) {
                if (audio_expected()) QFAIL("PostgreSQL is not installed (scripts/install.sh installs it)");
                QSKIP("PostgreSQL is not installed");
            }
            _pg = std::make_unique<PostgresServer>();
            QVERIFY2(_pg->start(), qPrintable(_pg->error()));
            const QString url = _pg->create_database("playlists");
            QVERIFY(!url.isEmpty());
            args << "--database" << url;
        }
        _server = std::make_unique<ServerProcess>(QString(), QString(), args);
        QVERIFY(_server->write_manifest(manifest(6)));
        QVERIFY2(_server->start(), qPrintable(_server->error()));
        _client = make_client(*_server);
    }

    void cleanupTestCase() {
        _client.reset();
        if (_server) _server->stop();
        _pg.reset();
    }

    void every_route_changes_what_it_says() {
        const json me = account();
        Reply r = call("create",
                       {{"name", "  Вечер  "},
                        {"comment", "для дороги"},
                        {"tracks", {track(0), _server->url().toStdString() + track(1), "/stream/none.mp3"}}},
                       me);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["name"], json("Вечер"));
        QCOMPARE(r.json["comment"], json("для дороги"));
        QCOMPARE(r.json["unknown"], json(1));
        QCOMPARE(urls_of(r.json), (std::vector<std::string>{track(0), track(1)}));
        QCOMPARE(r.json["tracks"][0]["title"], json("Track 0"));
        QCOMPARE(r.json["tracks"][0]["missing"], json(false));
        const long long id = r.json["id"];
        long long revision = r.json["revision"];

        r = call("add", {{"id", id}, {"tracks", {track(2), track(3)}}, {"base_revision", revision}}, me);
        QCOMPARE(r.status, 200);
        QVERIFY(r.json["revision"].get<long long>() > revision);
        auto entries = entries_of(r.json);
        // Before a given entry.
        r = call("add", {{"id", id}, {"tracks", {track(4)}}, {"before", entries[1]}}, me);
        QCOMPARE(urls_of(r.json),
                 (std::vector<std::string>{track(0), track(4), track(1), track(2), track(3)}));
        entries = entries_of(r.json);

        // The last two to the front, in the order named.
        r = call("reorder", {{"id", id}, {"entries", {entries[4], entries[3]}}, {"before", entries[0]}}, me);
        QCOMPARE(r.status, 200);
        QCOMPARE(urls_of(r.json),
                 (std::vector<std::string>{track(3), track(2), track(0), track(4), track(1)}));
        // To the end, when no entry is named.
        r = call("reorder", {{"id", id}, {"entries", {entries[4]}}}, me);
        QCOMPARE(urls_of(r.json),
                 (std::vector<std::string>{track(2), track(0), track(4), track(1), track(3)}));

        r = call("remove", {{"id", id}, {"entries", {entries[0], entries[2]}}}, me);
        QCOMPARE(r.status, 200);
        QCOMPARE(urls_of(r.json), (std::vector<std::string>{track(2), track(4), track(3)}));
        QCOMPARE(r.json["track_count"], json(3));

        r = call("rename", {{"id", id}, {"name", "Ночь"}}, me);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["name"], json("Ночь"));
        QCOMPARE(r.json["comment"], json("для дороги"));
        revision = r.json["revision"];

        r = call("list", {}, me);
        QCOMPARE(r.status, 200);
        QCOMPARE(int(r.json["playlists"].size()), 1);
        QCOMPARE(r.json["playlists"][0]["name"], json("Ночь"));
        QCOMPARE(r.json["playlists"][0]["track_count"], json(3));
        QCOMPARE(r.json["playlists"][0]["revision"], json(revision));
        QVERIFY(!r.json["playlists"][0].contains("tracks"));
        QCOMPARE(call("get", {{"id", id}}, me).json["tracks"].size(), size_t(3));

        QCOMPARE(call("delete", {{"id", id}}, me).status, 200);
        QCOMPARE(call("get", {{"id", id}}, me).status, 404);
        QCOMPARE(call("delete", {{"id", id}}, me).status, 404);
        QCOMPARE(call("list", {}, me).json["playlists"], json::array());
    }

    void names_are_checked() {
        QFETCH(QByteArray, name_json);
        QFETCH(int, status);
        QFETCH(QString, stored);
        const json name = json::parse(name_json.toStdString());
        const json me = account();
        Reply r = call("create", {{"name", name}}, me);
        QCOMPARE(r.status, status);
        if (status == 200) QCOMPARE(r.json["name"], json(stored.toStdString()));
        // A rename follows the same rules.
        const json playlist = made(me, {});
        r = call("rename", {{"id", playlist["id"]}, {"name", name}}, me);
        QCOMPARE(r.status, status);
        if (status != 200) QCOMPARE(call("get", {{"id", playlist["id"]}}, me).json["name"], json("Вечер"));
    }
    void names_are_checked_data() {
        QTest::addColumn<QByteArray>("name_json");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stored");
        const auto row = [](const char* tag, const json& name, int status, const std::string& stored = {}) {
            QTest::newRow(tag) << to_bytes(name.dump()) << status << QString::fromStdString(stored);
        };
        row("trimmed", "\u00a0 Дорога\t", 200, "Дорога");
        row("200 characters", std::string(200, 'a'), 200, std::string(200, 'a'));
        std::string cyrillic;
        for (int i = 0; i < 200; ++i)
            cyrillic += "ж";
        row("200 two-byte characters", cyrillic, 200, cyrillic);
        row("201 characters", std::string(201, 'a'), 400);
        row("empty", "", 400);
        row("only spaces", "   \u3000 ", 400);
        row("10 000 characters", std::string(10000, 'x'), 400);
        row("control characters", "a\x01\x02\x1b[31m", 400);
        row("a line break inside", "one\ntwo", 400);
        row("C1 control", "a\u0085b\u009b", 400);
        row("not a string", 5, 400);
    }

    void another_accounts_playlist_is_not_there() {
        const json me = account();
        const json them = account();
        const json theirs = made(them, {track(0)});
        const long long id = theirs["id"];
        const std::pair<const char*, json> routes[] = {
            {"get", {{"id", id}}},
            {"rename", {{"id", id}, {"name", "Мой"}}},
            {"add", {{"id", id}, {"tracks", {track(1)}}}},
            {"remove", {{"id", id}, {"entries", {theirs["tracks"][0]["entry"]}}}},
            {"reorder", {{"id", id}, {"entries", {theirs["tracks"][0]["entry"]}}}},
            {"delete", {{"id", id}}},
        };
        for (const auto& [route, body] : routes) {
            const Reply r = call(route, body, me);
            QCOMPARE(r.status, 404);
            // Worded as for an id nobody has.
            QCOMPARE(r.raw, call(route, with(body, {{"id", 999999}}), me).raw);
        }
        QCOMPARE(call("list", {}, me).json["playlists"], json::array());
        // Untouched.
        const Reply r = call("get", {{"id", id}}, them);
        QCOMPARE(r.json["name"], json("Вечер"));
        QCOMPARE(urls_of(r.json), std::vector<std::string>{track(0)});
    }

    void sign_in_and_limits() {
        const json me = account();
        const json playlist = made(me, {});
        const long long id = playlist["id"];
        for (const char* route : {"list", "get", "create", "rename", "add", "remove", "reorder", "delete"}) {
            // A login of its own each time: failed passwords are throttled per login.
            const json wrong = {{"login", account()["login"]}, {"password", "wrong"}};
            const Reply r = call(route, {{"id", id}, {"name", "x"}, {"entries", json::array()}}, wrong);
            QVERIFY2(r.status == 401, route);
            QVERIFY2(post(*_client, std::string("/playlists/") + route, {{"id", id}}).status == 400, route);
        }
        QCOMPARE(call("get", {{"id", "1"}}, me).status, 400);
        QCOMPARE(call("add", {{"id", id}, {"tracks", {5}}}, me).status, 400);
        QCOMPARE(call("add", {{"id", id}, {"tracks", {track(0)}}, {"base_revision", -1}}, me).status, 400);
        QCOMPARE(call("remove", {{"id", id}, {"entries", {"a"}}}, me).status, 400);
        QCOMPARE(call("rename", {{"id", id}}, me).status, 400);

        // Ten thousand tracks fit; one more does not, in one request or added later.
        std::vector<std::string> many(10000, track(1));
        Reply r = call("add", {{"id", id}, {"tracks", many}}, me);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["track_count"], json(10000));
        QCOMPARE(call("add", {{"id", id}, {"tracks", {track(2)}}}, me).status, 413);
        many.push_back(track(2));
        QCOMPARE(call("create", {{"name", "Много"}, {"tracks", many}}, me).status, 413);
        QCOMPARE(call("get", {{"id", id}}, me).json["track_count"], json(10000));
        // A body beyond the routes' limit is refused before it is read as JSON.
        const std::string huge(5 * 1024 * 1024, ' ');
        QCOMPARE(post_raw(*_client, "/playlists/add", huge).status, 413);
    }

    void two_machines_edit_one_playlist() {
        const json me = account();
        const json playlist = made(me, {track(0), track(1), track(2)});
        const long long id = playlist["id"];
        const long long base = playlist["revision"];
        const auto entries = entries_of(playlist);

        // The first machine removes a track; the second, still at the old revision, is refused
        // with what is stored now, and lays its change over it.
        Reply first = call("remove", {{"id", id}, {"entries", {entries[0]}}, {"base_revision", base}}, me);
        QCOMPARE(first.status, 200);
        Reply second = call("add", {{"id", id}, {"tracks", {track(3)}}, {"base_revision", base}}, me);
        QCOMPARE(second.status, 409);
        QCOMPARE(second.json["revision"], first.json["revision"]);
        QCOMPARE(urls_of(second.json["playlist"]), (std::vector<std::string>{track(1), track(2)}));
        second =
            call("add", {{"id", id}, {"tracks", {track(3)}}, {"base_revision", second.json["revision"]}}, me);
        QCOMPARE(second.status, 200);
        QCOMPARE(urls_of(second.json), (std::vector<std::string>{track(1), track(2), track(3)}));

        // A removal that arrives twice (its answer was lost) takes nothing else with it, nor does
        // a move of an entry that is gone.
        const long long after = second.json["revision"];
        Reply again = call("remove", {{"id", id}, {"entries", {entries[0]}}}, me);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.json["revision"], json(after));
        QCOMPARE(call("reorder", {{"id", id}, {"entries", {entries[0]}}}, me).json["revision"], json(after));
        // An entry that another machine removed is passed over as the place to add before.
        again = call("add", {{"id", id}, {"tracks", {track(4)}}, {"before", entries[0]}}, me);
        QCOMPARE(urls_of(again.json).back(), track(4));
    }

    void tracks_that_leave_the_library_stay() {
        const json me = account();
        const json playlist = made(me, {track(0), track(5), track(1)});
        const long long id = playlist["id"];
        QVERIFY(_server->write_manifest(manifest(6, 5)));
        Reply r;
        QVERIFY(QTest::qWaitFor([&] {
            r = call("get", {{"id", id}}, me);
            return r.status == 200 && r.json["tracks"][1]["missing"] == json(true);
        }));
        // Kept with what was known of it.
        QCOMPARE(urls_of(r.json), (std::vector<std::string>{track(0), track(5), track(1)}));
        QCOMPARE(r.json["tracks"][1]["title"], json("Track 5"));
        QCOMPARE(r.json["tracks"][0]["missing"], json(false));
        // And playable again when it returns.
        QVERIFY(_server->write_manifest(manifest(6)));
        QVERIFY(QTest::qWaitFor([&] {
            r = call("get", {{"id", id}}, me);
            return r.status == 200 && r.json["tracks"][1]["missing"] == json(false);
        }));
    }
};

QTEST_GUILESS_MAIN(PlaylistsTest)
#include "test_playlists.moc"
