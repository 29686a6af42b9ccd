// Tavrin against a Subsonic server none of us wrote: Debian's supysonic on 127.0.0.1 with the
// demo library, a user made by its own tool. Sign-in (falling back from a token to the
// password), the whole library, search, a track played to the sink, stars both ways, a change
// made while the server was away; and the protocol's bad answers from a stand-in.

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_operations.h"
#include "core/accounts/account_manager.h"
#include "core/library/library_manager.h"
#include "core/library/search_index.h"
#include "core/library/subsonic_library_source.h"
#include "core/net/server_address.h"
#include "core/net/subsonic.h"
#include "core/player/player_controller.h"
#include "support/demo_library.h"
#include "support/http_test_server.h"
#include "support/server_process.h"
#include "support/supysonic.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <set>

using namespace tavrin;
using namespace tavrin::test;

namespace {

const QString USER = QStringLiteral("alice");
const QString PASSWORD = QStringLiteral("s3cret pass");

size_t track_count(const ArtistList& library) {
    size_t count = 0;
    for (const ArtistPtr& artist : library)
        for (const AlbumPtr& album : artist->albums)
            count += album->tracks.size();
    return count;
}

} // namespace

class TestSubsonicServer : public QObject {
    Q_OBJECT

    SupysonicServer _server;
    QTemporaryDir _data;

    std::shared_ptr<AccountManager> signed_in() {
        AccountManager::Options options;
        options.login_file = _data.filePath(QStringLiteral("login.json"));
        options.local_record_dir = _data.path();
        auto accounts = std::make_shared<AccountManager>(options);
        accounts->use_server(_server.url(), ServerKind::subsonic);
        const AccountManager::Outcome outcome = accounts->login_with_outcome(USER, PASSWORD, false);
        if (!outcome.ok) qWarning() << "sign-in failed:" << outcome.error;
        return outcome.ok ? accounts : nullptr;
    }

    static std::shared_ptr<const SubsonicServerConnection> subsonic_of(const AccountManager& accounts) {
        return std::static_pointer_cast<const SubsonicServerConnection>(accounts.server());
    }

    static Json starred(const SubsonicServerConnection& server) {
        const subsonic::Answer answer = subsonic::call(server, QStringLiteral("getStarred2"), {}, {});
        return answer.ok() ? answer.body.value("starred2", Json::object()) : Json();
    }

private slots:
    void initTestCase() {
        if (!SupysonicServer::available())
            QSKIP("supysonic is not installed (scripts/install.sh installs it)");
        QString error;
        const QString music = demo_library_dir(&error);
        QVERIFY2(!music.isEmpty(), qPrintable(error));
        QVERIFY2(_server.start(music, USER, PASSWORD), qPrintable(_server.error()));
    }

    void probe_tells_the_kinds_apart() {
        QCOMPARE(probe_server(_server.url()).outcome, ServerProbe::Outcome::subsonic);

        ServerProcess tavrin;
        QVERIFY2(tavrin.start(), qPrintable(tavrin.error()));
        QCOMPARE(probe_server(tavrin.url()).outcome, ServerProbe::Outcome::tavrin);

        HttpTestServer portal; // a captive portal answers every address with its page
        portal.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>Sign in to the Wi-Fi</body></html>", "text/html");
        });
        portal.server().Post(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html></html>", "text/html");
        });
        QVERIFY(portal.start());
        QCOMPARE(probe_server(portal.url()).outcome, ServerProbe::Outcome::neither);
        const QString closed = portal.url();
        portal.stop();
        QCOMPARE(probe_server(closed).outcome, ServerProbe::Outcome::unreachable);
    }

    void signs_in_with_the_password_where_tokens_are_refused() {
        auto accounts = signed_in();
        QVERIFY(accounts);
        QCOMPARE(accounts->server_kind(), ServerKind::subsonic);
        // supysonic speaks an API older than tokens.
        QCOMPARE(subsonic_of(*accounts)->auth().mode, SubsonicAuth::Mode::password);

        AccountManager::Options options;
        auto wrong = std::make_shared<AccountManager>(options);
        wrong->use_server(_server.url(), ServerKind::subsonic);
        QCOMPARE(wrong->login_with_outcome(USER, QStringLiteral("nope"), false).error,
                 QStringLiteral("invalid_credentials"));
        QCOMPARE(wrong->register_with_outcome(USER, PASSWORD, false).error,
                 QStringLiteral("registration_unsupported"));
    }

    void whole_library_equals_what_the_server_lists() {
        auto accounts = signed_in();
        QVERIFY(accounts);
        const auto server = subsonic_of(*accounts);
        SubsonicLibrarySource source(server, _data.filePath(QStringLiteral("stamp")));
        const ArtistList library = source.fetch({});

        // What the server lists, song by song, through its own search.
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("query"), QString());
        query.addQueryItem(QStringLiteral("songCount"), QStringLiteral("1000"));
        const subsonic::Answer all = subsonic::call(*server, QStringLiteral("search3"), query, {});
        QVERIFY(all.ok());
        std::set<QString> listed, read;
        int covered = 0;
        for (const Json& song : all.body["searchResult3"]["song"])
            listed.insert(QStringLiteral("/rest/stream.view?id=") +
                          QString::fromStdString(song["id"].get<std::string>()));
        for (const ArtistPtr& artist : library)
            for (const AlbumPtr& album : artist->albums) {
                QVERIFY(!album->album_id.isEmpty());
                // Albums with a picture in their folder have a cover; the others none.
                if (!album->cover.isEmpty()) {
                    QVERIFY(album->cover.startsWith(QLatin1String("/rest/getCoverArt.view?id=")));
                    ++covered;
                }
                for (const TrackPtr& track : album->tracks) {
                    read.insert(track->url);
                    QVERIFY(track->duration > 0);
                }
            }
        QVERIFY(!listed.empty());
        QVERIFY(covered > 0);
        QCOMPARE(read, listed);
        QCOMPARE(track_count(library), listed.size());

        // Nothing changed since: the next refresh is one small call.
        QVERIFY(source.unchanged({}));
        SubsonicLibrarySource after_restart(server, _data.filePath(QStringLiteral("stamp")));
        QVERIFY(after_restart.unchanged({}));

        // Searched like any library.
        LibraryManager::Options options{server, {}, {}};
        options.source = std::make_shared<const SubsonicLibrarySource>(server, QString());
        LibraryManager manager(options);
        QVERIFY(!manager.load_library().empty());
        const auto results = manager.fast_search(QStringLiteral("Северный"));
        QVERIFY(!results.empty());
    }

    void plays_a_track_to_the_sink() {
        auto accounts = signed_in();
        QVERIFY(accounts);
        SubsonicLibrarySource source(subsonic_of(*accounts), {});
        const ArtistList library = source.fetch({});
        QVERIFY(!library.empty());
        PlayerController::Options options;
        options.server = accounts->server();
        options.timing.step_guard_ms = 50;
        options.timing.warmup_ms = 100;
        PlayerController player(options);
        player.setup_connections();
        player.set_album(library.front()->albums.front(), library.front());
        QVERIFY(player.play_track(0));
        QVERIFY(QTest::qWaitFor([&] { return player.get_current_position() > 200; }, 20000));
        // Seeking asks for a byte range in the middle of the stream.
        player.stop();
    }

    void stars_and_unstars_reach_the_server() {
        auto accounts = signed_in();
        QVERIFY(accounts);
        const auto server = subsonic_of(*accounts);
        SubsonicLibrarySource source(server, {});
        const ArtistList library = source.fetch({});
        QVERIFY(!library.empty());
        const ArtistPtr artist = library.front();
        const AlbumPtr album = artist->albums.front();
        const TrackPtr track = album->tracks.front();

        AccountManager::PlayerRecord loaded = accounts->load_player_record();
        QCOMPARE(loaded.status, AccountManager::PlayerRecord::Status::ok);
        QVERIFY(!loaded.revision);
        Json record = loaded.record;
        record["liked_tracks"] = Json::array({subsonic_account_entry(*track, *album, *artist)});
        record["subscriptions"] = Json::array({artist->artist.toStdString()});
        record["album_subscriptions"] =
            Json::array({artist->artist.toStdString() + "||" + album->title.toStdString()});
        record["app_settings"] = Json{{"volume", 33}};
        const AccountManager::PlayerRecord saved = accounts->save_player_record(record, std::nullopt);
        QCOMPARE(saved.status, AccountManager::PlayerRecord::Status::ok);

        Json on_server = starred(*server);
        QCOMPARE(on_server["song"].size(), size_t(1));
        QCOMPARE(QString::fromStdString(on_server["song"][0]["id"].get<std::string>()),
                 subsonic::id_of(track->url));
        QCOMPARE(on_server["artist"].size(), size_t(1));
        QCOMPARE(on_server["album"].size(), size_t(1));
        // The settings stay on this machine, and come back with the next load.
        QCOMPARE(accounts->load_player_record().record["app_settings"]["volume"].get<int>(), 33);

        Json none = saved.record;
        none["liked_tracks"] = Json::array();
        none["subscriptions"] = Json::array();
        none["album_subscriptions"] = Json::array();
        QCOMPARE(accounts->save_player_record(none, std::nullopt).status,
                 AccountManager::PlayerRecord::Status::ok);
        on_server = starred(*server);
        QVERIFY(!on_server.contains("song") || on_server["song"].empty());
        QVERIFY(!on_server.contains("artist") || on_server["artist"].empty());
    }

    void a_change_made_offline_reaches_the_server_later() {
        auto accounts = signed_in();
        QVERIFY(accounts);
        const auto server = subsonic_of(*accounts);
        SubsonicLibrarySource source(server, {});
        const ArtistList library = source.fetch({});
        QVERIFY(!library.empty());
        const ArtistPtr artist = library.back();

        AccountDataStore store(accounts, _data.filePath(QStringLiteral("copies")), nullptr);
        store.set_retry_delays(100, 400);
        QSignalSpy loaded(&store, &AccountDataStore::loaded);
        store.fetch();
        QVERIFY(loaded.wait(10000));

        _server.stop();
        QSignalSpy saved(&store, &AccountDataStore::saved);
        store.change(account_ops::follow(artist->artist, true));
        QVERIFY(saved.wait(10000));
        QCOMPARE(saved.last().at(0).toBool(), false);
        QCOMPARE(store.waiting_changes(), 1);

        QVERIFY2(_server.start_again(), qPrintable(_server.error()));
        QVERIFY(QTest::qWaitFor([&] { return store.waiting_changes() == 0; }, 20000));
        const Json on_server = starred(*server);
        QCOMPARE(on_server["artist"].size(), size_t(1));
        QCOMPARE(QString::fromStdString(on_server["artist"][0]["name"].get<std::string>()), artist->artist);
        // Left as the next test found it.
        store.change(account_ops::follow(artist->artist, false));
        QVERIFY(QTest::qWaitFor([&] { return store.waiting_changes() == 0; }, 20000));
    }

    // The protocol's answers a server may give instead of a library.
    void bad_answers() {
        QCOMPARE(subsonic::read_answer(200, "<html>portal</html>").status,
                 subsonic::Answer::Status::not_subsonic);
        QCOMPARE(subsonic::read_answer(200, R"({"other": 1})").status,
                 subsonic::Answer::Status::not_subsonic);
        const subsonic::Answer failed = subsonic::read_answer(
            200, R"({"subsonic-response": {"status": "failed", "error": {"code": 41, "message": "no"}}})");
        QCOMPARE(failed.status, subsonic::Answer::Status::failed);
        QCOMPARE(failed.code, 41);

        // Songs without album or artist, a duplicate id, an album the list named but that has
        // no songs any more.
        const Json albums =
            Json::parse(R"([{"id": "a1", "name": "Альбом", "artist": "Группа", "coverArt": "c1"},
                                            {"id": "gone", "name": "Пропавший", "artist": "Группа"}])");
        const Json songs = Json::parse(
            R"([{"id": "s1", "title": "Один", "albumId": "a1", "artist": "Группа", "track": 2, "duration": 100},
                                           {"id": "s2", "title": "Два", "albumId": "a1", "artist": "Гость", "track": 1},
                                           {"id": "s1", "title": "Один снова", "albumId": "a1"},
                                           {"id": "s3", "title": "Без всего"}])");
        const ArtistList library = SubsonicLibrarySource::build(albums, songs);
        QCOMPARE(library.size(), size_t(2));
        QCOMPARE(library[0]->artist, QStringLiteral("Группа"));
        QCOMPARE(library[0]->albums.size(), size_t(1));
        const AlbumPtr album = library[0]->albums[0];
        QCOMPARE(album->tracks.size(), size_t(2));
        QCOMPARE(album->tracks[0]->title, QStringLiteral("Два")); // in track order
        QCOMPARE(album->tracks[0]->artist_name, QStringLiteral("Гость"));
        QCOMPARE(album->tracks[1]->duration, 100000);
        QCOMPARE(album->cover, QStringLiteral("/rest/getCoverArt.view?id=c1"));
        QCOMPARE(library[1]->artist, QStringLiteral("Неизвестный исполнитель"));
        QCOMPARE(library[1]->albums[0]->title, QStringLiteral("Без альбома"));
        QVERIFY(SubsonicLibrarySource::build(Json::array(), Json::array()).empty());
    }

    void addresses_as_typed_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("base");
        QTest::newRow("bare host") << "music.example.org"
                                   << "https://music.example.org";
        QTest::newRow("host and port") << "192.168.1.5:4533"
                                       << "https://192.168.1.5:4533";
        QTest::newRow("http kept") << " http://nas.local:5050/ "
                                   << "http://nas.local:5050";
        QTest::newRow("path prefix") << "https://host/music/"
                                     << "https://host/music";
        QTest::newRow("another scheme") << "ftp://host"
                                        << "";
        QTest::newRow("a user in it") << "https://bob@host"
                                      << "";
        QTest::newRow("a query") << "host/?a=1"
                                 << "";
        QTest::newRow("spaces") << "my host"
                                << "";
        QTest::newRow("empty") << "  "
                               << "";
    }
    void addresses_as_typed() {
        QFETCH(QString, typed);
        QFETCH(QString, base);
        QCOMPARE(server_base_from_input(typed).value_or(QString()), base);
    }

    void credentials_stay_out_of_what_is_shown() {
        const SubsonicServerConnection server(
            QStringLiteral("https://host/music"),
            {QStringLiteral("bob"), QStringLiteral("pw"), SubsonicAuth::Mode::token});
        const QString signed_url = server.media_url(QStringLiteral("/rest/stream.view?id=7"));
        QVERIFY(signed_url.startsWith(QLatin1String("https://host/music/rest/stream.view?")));
        QVERIFY(signed_url.contains(QLatin1String("t=")));
        QCOMPARE(subsonic::loggable(signed_url).contains(QLatin1String("t=")), false);
        QCOMPARE(subsonic::loggable(signed_url).contains(QLatin1String("u=bob")), false);
        QCOMPARE(subsonic::id_of(QStringLiteral("/rest/stream.view?id=a%2Fb")), QStringLiteral("a/b"));
    }

private:
    static Json subsonic_account_entry(const TrackRecord& track, const AlbumRecord& album,
                                       const ArtistRecord& artist) {
        return Json{{"url", track.url.toStdString()},
                    {"artist_name", artist.artist.toStdString()},
                    {"album_title", album.title.toStdString()},
                    {"track_title", track.title.toStdString()},
                    {"album_id", album.album_id.toStdString()}};
    }
};

QTEST_GUILESS_MAIN(TestSubsonicServer)
#include "test_subsonic_server.moc"
