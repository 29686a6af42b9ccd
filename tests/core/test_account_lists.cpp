// The account's lists against the reference server with a small library in memory: likes,
// follows and saves made and taken back (each reaching the server), the panel's rows from an
// order full of junk, the liked tracks resolved as one album, lists that arrive from elsewhere,
// and a session without an account.

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_lists.h"
#include "core/accounts/account_manager.h"
#include "core/library/library_manager.h"
#include "core/library/liked_album.h"
#include "support/accounts.h"
#include "support/json_compare.h"
#include "support/server_process.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavrin;
using namespace tavrin::test;

namespace {

TrackPtr track(const QString& title, const QString& url, const QString& album_id) {
    return track_from_json(
        {{"title", title.toStdString()}, {"url", url.toStdString()}, {"album_id", album_id.toStdString()}});
}

// Aria: "One" (two tracks) and "Two"; Boris: "Three".
ArtistList small_library() {
    auto one = std::make_shared<AlbumRecord>();
    one->title = QStringLiteral("One");
    one->cover = QStringLiteral("/cover/aria/one.jpg");
    one->album_id = QStringLiteral("1");
    one->tracks = {
        track(QStringLiteral("First"), QStringLiteral("/stream/aria/one/1.mp3"), QStringLiteral("1")),
        track(QStringLiteral("Second"), QStringLiteral("/stream/aria/one/2.mp3"), QStringLiteral("1"))};
    auto two = std::make_shared<AlbumRecord>();
    two->title = QStringLiteral("Two");
    auto aria = std::make_shared<ArtistRecord>();
    aria->artist = QStringLiteral("Aria");
    aria->albums = {one, two};
    auto three = std::make_shared<AlbumRecord>();
    three->title = QStringLiteral("Three");
    auto boris = std::make_shared<ArtistRecord>();
    boris->artist = QStringLiteral("Boris");
    boris->albums = {three};
    return {aria, boris};
}

} // namespace

class TestAccountLists : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> _server;
    QTemporaryDir _dir;
    int _folders = 0;

    struct Session {
        std::shared_ptr<AccountManager> accounts;
        std::shared_ptr<LibraryManager> library;
        std::unique_ptr<AccountDataStore> store;
        std::unique_ptr<AccountLists> lists;
    };

    // A new account signed in, with its store and lists over the small library.
    Session session(bool keeps_lists = true) {
        Session s;
        s.accounts = std::make_shared<AccountManager>(account_options(_server->url(), {}));
        if (!s.accounts->register_account(unique_login(), QStringLiteral("pw"), false)) return {};
        s.library = std::make_shared<LibraryManager>(LibraryManager::Options{});
        s.library->set_library(small_library());
        s.store = std::make_unique<AccountDataStore>(keeps_lists ? s.accounts : nullptr,
                                                     _dir.filePath(QString::number(++_folders)), nullptr);
        s.lists = std::make_unique<AccountLists>(s.store.get(), s.library,
                                                 AccountLists::Options{keeps_lists, _server->url(), {}});
        // Changes go out once the server's record has been heard.
        if (keeps_lists) {
            QSignalSpy loaded(s.store.get(), &AccountDataStore::loaded);
            s.store->fetch();
            if (!loaded.wait(10000)) return {};
        }
        return s;
    }

    // Waits for the store's saves to settle and returns what the server holds.
    Json settled_record(Session& s) {
        if (!QTest::qWaitFor([&] { return !s.store->saving() && s.store->waiting_changes() == 0; }, 10000))
            return {};
        return s.accounts->fetch_player_data();
    }

private slots:
    void initTestCase() {
        _server = std::make_unique<ServerProcess>(QString(), QString(), account_server_args());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }

    // A like goes to the front with its album and performer; the heart follows the keys, also
    // for the same track under its full address; taking it back removes every entry of it.
    void likes_made_and_taken_back() {
        Session s = session();
        QVERIFY(s.lists);
        const ArtistPtr aria = s.library->get_library()[0];
        const AlbumPtr one = aria->albums[0];
        QSignalSpy changed(s.lists.get(), &AccountLists::changed);

        QVERIFY(s.lists->toggle_like(*one->tracks[1], one.get(), aria.get()));
        QVERIFY(s.lists->toggle_like(*one->tracks[0], one.get(), aria.get()));
        QCOMPARE(changed.count(), 2);
        QVERIFY(s.lists->is_liked(*one->tracks[0]) && s.lists->is_liked(*one->tracks[1]));
        TrackRecord full = *one->tracks[0];
        full.url = _server->url() + full.url;
        QVERIFY(s.lists->is_liked(full));
        COMPARE_JSON(s.store->liked_tracks()[0], Json({{"url", "/stream/aria/one/1.mp3"},
                                                       {"artist_name", "Aria"},
                                                       {"album_title", "One"},
                                                       {"track_title", "First"},
                                                       {"album_id", "1"}}));
        COMPARE_JSON(settled_record(s)["liked_tracks"], s.store->liked_tracks());

        QVERIFY(!s.lists->toggle_like(*one->tracks[0], one.get()));
        QVERIFY(!s.lists->is_liked(*one->tracks[0]));
        QVERIFY(s.lists->is_liked(*one->tracks[1]));
        QCOMPARE(int(s.store->liked_tracks().size()), 1);
        COMPARE_JSON(settled_record(s)["liked_tracks"], s.store->liked_tracks());
    }

    // The liked tracks as an album: a track liked from it is named after its own album; entries
    // resolve in the library (with their album's cover), or keep their own words when the
    // library no longer holds them, or when the artist they name is another.
    void the_liked_tracks_album() {
        Session s = session();
        QVERIFY(s.lists);
        const ArtistPtr aria = s.library->get_library()[0];
        const AlbumPtr one = aria->albums[0];
        s.store->apply_record({{"liked_tracks",
                                {"/stream/gone/x.mp3",
                                 {{"url", "/stream/gone/y.mp3"},
                                  {"artist_name", "Gone"},
                                  {"album_title", "Away"},
                                  {"track_title", "Left"},
                                  {"album_id", "9"}},
                                 {{"url", "/stream/aria/one/2.mp3"},
                                  {"artist_name", "Somebody Else"},
                                  {"album_title", "One"},
                                  {"track_title", "Second"}},
                                 {{"url", "/stream/aria/one/1.mp3"},
                                  {"artist_name", "Aria"},
                                  {"album_title", "One"},
                                  {"track_title", "First"},
                                  {"album_id", "1"}}}}});
        const AlbumPtr liked = s.lists->liked_album();
        QVERIFY(is_liked_album(*liked));
        QCOMPARE(int(liked->tracks.size()), 4);
        QCOMPARE(liked->tracks[0]->title, QStringLiteral("x.mp3"));
        QCOMPARE(liked->tracks[1]->title, QStringLiteral("Left"));
        QCOMPARE(real_album_title(*liked->tracks[1]), QStringLiteral("Away"));
        QCOMPARE(real_album_cover(*liked->tracks[2]), QString());
        QCOMPARE(liked->tracks[3]->artist_name, QStringLiteral("Aria"));
        QCOMPARE(real_album_title(*liked->tracks[3]), QStringLiteral("One"));
        QCOMPARE(real_album_cover(*liked->tracks[3]), QStringLiteral("/cover/aria/one.jpg"));

        // Taken back from the liked album and liked again: the entry names the real album.
        QVERIFY(!s.lists->toggle_like(*liked->tracks[3], liked.get()));
        QVERIFY(s.lists->toggle_like(*liked->tracks[3], liked.get()));
        QCOMPARE(QString::fromStdString(s.store->liked_tracks()[0]["album_title"].get<std::string>()),
                 QStringLiteral("One"));
        QVERIFY(!s.lists->toggle_save(*liked, aria.get()));
    }

    // Follows and saves go to the front of the panel; the panel lists what the library holds
    // in the account's order, then what the order does not name, and settles the order.
    void follows_saves_and_the_panel() {
        Session s = session();
        QVERIFY(s.lists);
        const ArtistPtr aria = s.library->get_library()[0];
        const ArtistPtr boris = s.library->get_library()[1];
        QVERIFY(s.lists->toggle_follow(*aria));
        QVERIFY(s.lists->toggle_save(*boris->albums[0], boris.get()));
        QVERIFY(s.lists->toggle_follow(*boris));
        QVERIFY(s.lists->is_followed(*aria) && s.lists->is_saved(*boris->albums[0], *boris));
        COMPARE_JSON(s.store->follow_order(), Json({"artist::Boris", "album::Boris||Three", "artist::Aria"}));
        using Kind = LibraryPanelEntry::Kind;
        QCOMPARE(s.lists->panel_entries(),
                 (std::vector<LibraryPanelEntry>{{Kind::artist, boris, nullptr},
                                                 {Kind::album, boris, boris->albums[0]},
                                                 {Kind::artist, aria, nullptr}}));
        QVERIFY(!s.lists->toggle_follow(*boris));
        COMPARE_JSON(s.store->follow_order(), Json({"album::Boris||Three", "artist::Aria"}));
        const Json record = settled_record(s);
        COMPARE_JSON(record["subscriptions"], Json({"Aria"}));
        COMPARE_JSON(record["album_subscriptions"], Json({"Boris||Three"}));

        // An order with junk: a key twice, a stale key, an album key without "||", an artist
        // the library lacks; a saved album the order does not name comes last.
        s.store->apply_record({{"subscriptions", {"Aria", "Nobody"}},
                               {"album_subscriptions", {"Aria||One", "Boris||Three", "no split"}},
                               {"follow_order",
                                {"album::Boris||Three", "artist::Ghost", "album::Boris||Three",
                                 "album::no split", "artist::Nobody", "artist::Aria", 7}}});
        QCOMPARE(s.lists->panel_entries(),
                 (std::vector<LibraryPanelEntry>{{Kind::album, boris, boris->albums[0]},
                                                 {Kind::artist, aria, nullptr},
                                                 {Kind::album, aria, aria->albums[0]}}));
        COMPARE_JSON(s.store->follow_order(), Json({"album::Boris||Three", "album::no split",
                                                    "artist::Nobody", "artist::Aria", "album::Aria||One"}));
        s.lists->set_panel_order({QStringLiteral("album::Aria||One"), QStringLiteral("artist::Aria")});
        QCOMPARE(s.lists->panel_entries().front(), (LibraryPanelEntry{Kind::album, aria, aria->albums[0]}));
    }

    // Lists applied from elsewhere (another machine's record) are keyed afresh; a like made here
    // that the server has not confirmed is laid over them, not lost.
    void lists_from_elsewhere() {
        Session s = session();
        QVERIFY(s.lists);
        const AlbumPtr one = s.library->get_library()[0]->albums[0];
        QVERIFY(s.store->apply_record({{"liked_tracks", {{{"url", "/stream/aria/one/1.mp3"}}}}}));
        QVERIFY(s.lists->is_liked(*one->tracks[0]));
        QSignalSpy changed(s.lists.get(), &AccountLists::changed);
        QVERIFY(s.store->apply_record({{"liked_tracks", {{{"url", "/stream/aria/one/2.mp3"}}}}}));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!s.lists->is_liked(*one->tracks[0]));
        QVERIFY(s.lists->is_liked(*one->tracks[1]));
        QVERIFY(s.lists->has_liked_tracks());

        QVERIFY(s.lists->toggle_like(*one->tracks[0], one.get()));
        QVERIFY(s.store->apply_record({{"liked_tracks", Json::array()}}));
        QVERIFY(s.lists->is_liked(*one->tracks[0]));
        QVERIFY(!s.lists->is_liked(*one->tracks[1]));
    }

    // Without an account nothing is liked, followed or saved, whatever the store holds.
    void without_an_account() {
        Session s = session(false);
        QVERIFY(s.lists);
        const ArtistPtr aria = s.library->get_library()[0];
        QVERIFY(s.store->apply_record(
            {{"liked_tracks", {"/stream/aria/one/1.mp3"}}, {"subscriptions", {"Aria"}}}));
        QVERIFY(!s.lists->is_liked(*aria->albums[0]->tracks[0]));
        QVERIFY(!s.lists->is_followed(*aria));
        QVERIFY(!s.lists->toggle_follow(*aria));
        QVERIFY(s.lists->panel_entries().empty());
        QVERIFY(s.lists->liked_album()->tracks.empty());
    }
};

QTEST_GUILESS_MAIN(TestAccountLists)
#include "test_account_lists.moc"
