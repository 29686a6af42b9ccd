// Likes, follows and saved albums end to end: a real window signed in to the reference server
// with its demo library. Hearts of the bar and of the rows, the liked tracks as one album (built,
// played and rebuilt while open), follows and saves from the pages with the library panel
// following them, the panel's clicks, and an account whose lists hold junk and entries for
// tracks that left the library.

#include "core/account_data/account_data_store.h"
#include "core/library/library_manager.h"
#include "core/player/player_controller.h"
#include "core/settings/settings_store.h"
#include "support/account_window.h"
#include "support/demo_library.h"
#include "support/json_compare.h"
#include "support/server_process.h"
#include "ui/main_window/music_app.h"
#include "ui/pages/album_page.h"
#include "ui/pages/artist_page.h"
#include "ui/pages/track_row.h"
#include "ui/playback_controls.h"
#include "ui/sidebar/sidebar.h"
#include "ui/sidebar/sidebar_item.h"
#include "ui/styles/styles.h"
#include "ui/widgets/clickable_label.h"
#include "ui/widgets/marquee.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

const QString NORTH = QStringLiteral("Северный Ветер");

QString stream(const QString& artist, const QString& album, const QString& file) {
    return QStringLiteral("/stream/%1/%2/%3.mp3").arg(artist, album, file);
}

} // namespace

class TestLikes : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> _server;
    QTemporaryDir _dir;
    int _machines = 0;

    Machine machine() { return Machine::in(_dir.filePath(QStringLiteral("machine%1").arg(++_machines))); }
    QString url() const { return _server->url(); }

    static AlbumPtr album_of(MusicApp& app, const QString& artist, const QString& title,
                             ArtistPtr* owner = nullptr) {
        const ArtistPtr a = app.library_manager->get_artist_by_name(artist);
        if (!a) return nullptr;
        if (owner) *owner = a;
        for (const AlbumPtr& album : a->albums)
            if (album->title == title) return album;
        return nullptr;
    }

    static bool open_album(MusicApp& app, const QString& artist, const QString& title) {
        ArtistPtr owner;
        const AlbumPtr album = album_of(app, artist, title, &owner);
        if (!album) return false;
        app.navigator()->show_album(album, owner);
        return app.page_stack()->currentWidget() == app.album_page();
    }

    static bool click_row_heart(MusicApp& app, int index) {
        TrackRow* row = app.album_page()->row_for_track(index);
        if (!row) return false;
        QTest::mouseClick(row->like_btn, Qt::LeftButton);
        return true;
    }

    // Plays a row by clicking it; true once the player has that track.
    static bool play_row(MusicApp& app, int index) {
        TrackRow* row = app.album_page()->row_for_track(index);
        if (!row) return false;
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
        return QTest::qWaitFor([&] { return app.player->current_track_idx() == index; }, 10000);
    }

    static QStringList titles(const AlbumPtr& album) {
        QStringList out;
        for (const TrackPtr& track : album->tracks)
            out << track->title;
        return out;
    }

private slots:
    void initTestCase() {
        QString error;
        const QString music = demo_library_dir(&error);
        QVERIFY2(!music.isEmpty(), qPrintable(error));
        _server = std::make_unique<ServerProcess>(music, QString(), account_server_args());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }

    void init() {
        set_theme(QStringLiteral("dark"));
        set_accent_color(DEFAULT_ACCENT);
    }

    // A like from the bar writes the entry (members in their order), lights the bar, the row
    // and the panel's liked-tracks row, and reaches the local copy and the server; the row's
    // heart takes it back, since both compute the same keys.
    void likes_from_the_bar_and_from_a_row() {
        const QString login = unique_login();
        const Machine m = machine();
        auto app = open_account_window(m, url(), login, true);
        QVERIFY(app);
        QVERIFY(!app->sidebar()->liked_item());
        QCOMPARE(app->sidebar()->user_label->text(), login);
        QVERIFY(open_album(*app, NORTH, QStringLiteral("Первый снег")));
        QVERIFY(!app->controls()->like_btn->isEnabled());
        QVERIFY(play_row(*app, 0));
        QVERIFY(app->controls()->like_btn->isEnabled());
        QVERIFY(!app->controls()->liked());

        QSignalSpy saved(app->account_data(), &AccountDataStore::saved);
        QTest::mouseClick(app->controls()->like_btn, Qt::LeftButton);
        const Json expected =
            Json::array({Json::object({{"url", stream(NORTH, "Первый снег", "01 - Утро").toStdString()},
                                       {"artist_name", NORTH.toStdString()},
                                       {"album_title", "Первый снег"},
                                       {"track_title", "01 - Утро"},
                                       {"album_id", ""}})});
        // Equal as ordered objects: the members in their order.
        QCOMPARE(app->account_data()->liked_tracks().dump(), expected.dump());
        QVERIFY(app->controls()->liked());
        QVERIFY(app->album_page()->row_for_track(0)->liked());
        QVERIFY(app->sidebar()->liked_item());
        QVERIFY(app->account_data()->flush_local_copy());
        COMPARE_JSON(read_json_file(m.local_copy(login))["liked_tracks"], expected);
        QVERIFY(saved.wait(10000));
        COMPARE_JSON(server_record(url(), login)["liked_tracks"], expected);

        QVERIFY(click_row_heart(*app, 0));
        COMPARE_JSON(app->account_data()->liked_tracks(), Json::array());
        QVERIFY(!app->controls()->liked());
        QVERIFY(!app->album_page()->row_for_track(0)->liked());
        QVERIFY(!app->sidebar()->liked_item());

        // Another row's heart: the playing track stays unliked; the row's entry names no artist
        // of its own (the track has none).
        QVERIFY(click_row_heart(*app, 2));
        QCOMPARE(app->account_data()->liked_tracks().size(), size_t(1));
        COMPARE_JSON(app->account_data()->liked_tracks()[0]["artist_name"], "");
        COMPARE_JSON(app->account_data()->liked_tracks()[0]["album_title"], "Первый снег");
        QVERIFY(!app->controls()->liked());
        QVERIFY(app->album_page()->row_for_track(2)->liked());
        // Liking the playing track from the bar lights its row too.
        QTest::mouseClick(app->controls()->like_btn, Qt::LeftButton);
        QVERIFY(app->album_page()->row_for_track(0)->liked());
        QCOMPARE(app->account_data()->liked_tracks().size(), size_t(2));
        QTRY_VERIFY_WITH_TIMEOUT(!app->account_data()->saving(), 10000);
        COMPARE_JSON(server_record(url(), login)["liked_tracks"], app->account_data()->liked_tracks());
        app->close();
    }

    // The liked tracks open from the panel as one album, newest first, each track with its real
    // album; playing one shows its real album in the bar; the album follows likes made while it
    // is open, from its rows and from the bar; the view is restored on another machine.
    void the_liked_tracks_album() {
        const QString login = unique_login();
        auto app = open_account_window(machine(), url(), login, true);
        QVERIFY(app);
        QVERIFY(open_album(*app, NORTH, QStringLiteral("Первый снег")));
        QVERIFY(click_row_heart(*app, 1));
        QVERIFY(open_album(*app, QStringLiteral("The Paper Lanterns"), QStringLiteral("Night Market")));
        QVERIFY(click_row_heart(*app, 0));
        QVERIFY(app->sidebar()->liked_item());
        QTest::mouseClick(app->sidebar()->liked_item(), Qt::LeftButton);

        AlbumPage* page = app->album_page();
        QCOMPARE(app->page_stack()->currentWidget(), static_cast<QWidget*>(page));
        QVERIFY(page->current_album() && is_liked_album(*page->current_album()));
        QCOMPARE(page->name_label->text(), QStringLiteral("Понравившиеся треки"));
        QVERIFY(page->album_like_btn()->isHidden());
        QCOMPARE(titles(page->current_album()), QStringList({"Lantern Walk", "02 - Дорога"}));
        QCOMPARE(real_album_title(*page->current_album()->tracks[0]), QStringLiteral("Night Market"));
        QCOMPARE(real_album_title(*page->current_album()->tracks[1]), QStringLiteral("Первый снег"));
        QCOMPARE(real_album_cover(*page->current_album()->tracks[1]),
                 QStringLiteral("/cover/Северный Ветер/Первый снег/cover.png"));
        QVERIFY(page->row_for_track(0)->liked() && page->row_for_track(1)->liked());
        QVERIFY(page->row_for_track(0)->cover_label->isVisible());
        QVERIFY(app->sidebar()->liked_item()->selected());
        QCOMPARE(app->settings_store()->text("last_view_page"), QStringLiteral("liked"));

        QVERIFY(play_row(*app, 0));
        QCOMPARE(app->controls()->album_label->label()->text(), QStringLiteral("Night Market"));
        QVERIFY(app->controls()->liked());

        // Unliked from its row while open: the album is rebuilt without it.
        QVERIFY(click_row_heart(*app, 1));
        QCOMPARE(titles(app->album_page()->current_album()), QStringList({"Lantern Walk"}));
        // The playing track unliked from the bar: gone too, and the panel loses the row.
        QTest::mouseClick(app->controls()->like_btn, Qt::LeftButton);
        QVERIFY(app->album_page()->current_album()->tracks.empty());
        QVERIFY(!app->sidebar()->liked_item());
        QVERIFY(!app->controls()->liked());
        // Liked again from the bar: back in the open album.
        QTest::mouseClick(app->controls()->like_btn, Qt::LeftButton);
        QCOMPARE(titles(app->album_page()->current_album()), QStringList({"Lantern Walk"}));
        QCOMPARE(app->page_stack()->currentWidget(), static_cast<QWidget*>(page));
        QTRY_VERIFY_WITH_TIMEOUT(!app->account_data()->saving(), 10000);
        app->close();
        app.reset();

        auto other = open_account_window(machine(), url(), login);
        QVERIFY(other);
        QCOMPARE(other->page_stack()->currentWidget(), static_cast<QWidget*>(other->album_page()));
        QVERIFY(is_liked_album(*other->album_page()->current_album()));
        QCOMPARE(titles(other->album_page()->current_album()), QStringList({"Lantern Walk"}));
        other->close();
    }

    // Follow and save from the pages: the panel shows them newest first, with their covers;
    // its rows open them; unfollowing removes the key and following again puts it on top; an
    // artist without a name cannot be followed.
    void follow_and_save_from_the_pages() {
        const QString login = unique_login();
        auto app = open_account_window(machine(), url(), login, true);
        QVERIFY(app);
        const QString mira = QStringLiteral("Мира Ланская");
        const ArtistPtr artist = app->library_manager->get_artist_by_name(mira);
        app->navigator()->show_artist(artist);
        QVERIFY(!app->artist_page()->liked());
        QTest::mouseClick(app->artist_page()->follow_btn, Qt::LeftButton);
        QVERIFY(app->artist_page()->liked());
        QCOMPARE(app->sidebar()->order_keys(), QStringList({"artist::Мира Ланская"}));
        QVERIFY(open_album(*app, mira, QStringLiteral("Письма")));
        QTest::mouseClick(app->album_page()->album_like_btn(), Qt::LeftButton);
        QCOMPARE(app->album_page()->album_like_btn()->text(), QStringLiteral("♥"));
        const QStringList order = {"album::Мира Ланская||Письма", "artist::Мира Ланская"};
        QCOMPARE(app->sidebar()->order_keys(), order);
        COMPARE_JSON(app->account_data()->follow_order(),
                     Json({order[0].toStdString(), order[1].toStdString()}));
        QListWidget* list = app->sidebar()->list();
        QTRY_VERIFY_WITH_TIMEOUT(!list->item(0)->data(Sidebar::SR_COVER).isNull() &&
                                     !list->item(1)->data(Sidebar::SR_COVER).isNull(),
                                 20000);

        // The panel's rows open what they show.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QCOMPARE(app->page_stack()->currentWidget(), static_cast<QWidget*>(app->artist_page()));
        QCOMPARE(app->current_artist(), artist);
        QVERIFY(app->artist_page()->liked());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QCOMPARE(app->page_stack()->currentWidget(), static_cast<QWidget*>(app->album_page()));
        QCOMPARE(app->album_page()->current_album()->title, QStringLiteral("Письма"));
        QCOMPARE(app->album_page()->album_like_btn()->text(), QStringLiteral("♥"));
        // Opening the artist from elsewhere selects its row.
        app->navigator()->show_artist(artist);
        QVERIFY(list->item(1)->isSelected());

        // Unfollow, follow again: on top.
        QTest::mouseClick(app->artist_page()->follow_btn, Qt::LeftButton);
        QCOMPARE(app->sidebar()->order_keys(), QStringList({order[0]}));
        COMPARE_JSON(app->account_data()->subscriptions(), Json::array());
        QTest::mouseClick(app->artist_page()->follow_btn, Qt::LeftButton);
        QCOMPARE(app->sidebar()->order_keys(), QStringList({order[1], order[0]}));

        // An artist without a name: nothing happens.
        app->navigator()->show_artist(artist_from_json({{"artist", "   "}}));
        QTest::mouseClick(app->artist_page()->follow_btn, Qt::LeftButton);
        COMPARE_JSON(app->account_data()->subscriptions(), Json({mira.toStdString()}));
        QTRY_VERIFY_WITH_TIMEOUT(!app->account_data()->saving(), 10000);
        const Json stored = server_record(url(), login);
        QVERIFY(!stored.empty());
        COMPARE_JSON(stored["subscriptions"], Json({mira.toStdString()}));
        COMPARE_JSON(stored["album_subscriptions"], Json({"Мира Ланская||Письма"}));
        COMPARE_JSON(stored["follow_order"], Json({order[1].toStdString(), order[0].toStdString()}));
        app->close();
    }

    // An account whose lists hold junk, duplicates and tracks that left the library: the panel
    // and the liked tracks show what they can, a like matches a track under another of its URLs
    // (another host, the server's absolute URL), and nothing of the account is dropped.
    void junk_duplicates_and_tracks_that_left_the_library() {
        const QString login = unique_login();
        auto manager = signed_in(url(), login, true);
        QVERIFY(manager);
        const std::string other_host =
            "http://elsewhere.example" + stream(NORTH, "Первый снег", "02 - Дорога").toStdString();
        const std::string absolute = (url() + stream(NORTH, "Огни города", "01 - Огни")).toStdString();
        const Json liked = Json::array({stream(NORTH, "Первый снег", "01 - Утро").toStdString(),
                                        42,
                                        {{"artist_name", "Никто"}, {"track_title", "Без адреса"}},
                                        {{"url", other_host},
                                         {"artist_name", NORTH.toStdString()},
                                         {"album_title", "Первый снег"},
                                         {"track_title", "Дорога"},
                                         {"album_id", ""}},
                                        {{"url", "/stream/Gone/Gone/01.mp3"},
                                         {"artist_name", "Пропавший"},
                                         {"album_title", "Былое"},
                                         {"track_title", "Ушедший"},
                                         {"album_id", ""},
                                         {"album_cover", "/cover/Gone/cover.png"}},
                                        {{"url", absolute},
                                         {"artist_name", NORTH.toStdString()},
                                         {"album_title", "Огни города"},
                                         {"track_title", "Огни"},
                                         {"album_id", ""}}});
        const Json follows = {"Oskar Lind", "", "Nobody", 7, std::string(10000, 'x')};
        const Json albums = {"no separator", "Nobody||X", "Oskar Lind||Quiet Rooms"};
        const Json order = {"album::Oskar Lind||Quiet Rooms",
                            "junk",
                            "artist::Oskar Lind",
                            "artist::Oskar Lind",
                            5,
                            "album::"};
        QVERIFY(manager->save_player_data({{"liked_tracks", liked},
                                           {"subscriptions", follows},
                                           {"album_subscriptions", albums},
                                           {"follow_order", order}}));

        auto app = open_account_window(machine(), url(), login);
        QVERIFY(app);
        QCOMPARE(app->sidebar()->order_keys(),
                 QStringList({"album::Oskar Lind||Quiet Rooms", "artist::Oskar Lind"}));
        // The order in memory keeps every subscribed key, the ones that name nothing included.
        const Json& normalised = app->account_data()->follow_order();
        QCOMPARE(normalised.size(), size_t(7));
        COMPARE_JSON(normalised[0], "album::Oskar Lind||Quiet Rooms");
        COMPARE_JSON(normalised[1], "artist::Oskar Lind");

        QTest::mouseClick(app->sidebar()->liked_item(), Qt::LeftButton);
        const AlbumPtr shown = app->album_page()->current_album();
        QVERIFY(shown && is_liked_album(*shown));
        QCOMPARE(titles(shown),
                 QStringList({"01 - Утро.mp3", "Без адреса", "02 - Дорога", "Ушедший", "Огни"}));
        // Resolved through the identity keys to the library's own tracks.
        QCOMPARE(shown->tracks[2]->url, stream(NORTH, "Первый снег", "02 - Дорога"));
        QCOMPARE(shown->tracks[4]->url, stream(NORTH, "Огни города", "01 - Огни"));
        QCOMPARE(real_album_title(*shown->tracks[4]), QStringLiteral("Огни города"));
        // The track that left keeps the entry's words.
        QCOMPARE(shown->tracks[3]->artist_name, QStringLiteral("Пропавший"));
        QCOMPARE(real_album_title(*shown->tracks[3]), QStringLiteral("Былое"));
        QCOMPARE(real_album_cover(*shown->tracks[3]), QStringLiteral("/cover/Gone/cover.png"));
        QCOMPARE(shown->tracks[3]->url, QStringLiteral("/stream/Gone/Gone/01.mp3"));

        // On the real album the rows liked under other URLs show liked.
        QVERIFY(open_album(*app, NORTH, QStringLiteral("Первый снег")));
        QVERIFY(app->album_page()->row_for_track(0)->liked());
        QVERIFY(app->album_page()->row_for_track(1)->liked());
        QVERIFY(!app->album_page()->row_for_track(2)->liked());
        QVERIFY(open_album(*app, NORTH, QStringLiteral("Огни города")));
        QVERIFY(app->album_page()->row_for_track(0)->liked());
        // Its heart removes the entry held under the absolute URL, and only it.
        QVERIFY(click_row_heart(*app, 0));
        QVERIFY(!app->album_page()->row_for_track(0)->liked());
        Json rest = liked;
        rest.erase(5);
        COMPARE_JSON(app->account_data()->liked_tracks(), rest);
        // So does the entry held under another host; the album's other like keeps its heart.
        QVERIFY(open_album(*app, NORTH, QStringLiteral("Первый снег")));
        QVERIFY(click_row_heart(*app, 1));
        QVERIFY(!app->album_page()->row_for_track(1)->liked());
        QVERIFY(app->album_page()->row_for_track(0)->liked());
        rest.erase(3);
        COMPARE_JSON(app->account_data()->liked_tracks(), rest);
        QTRY_VERIFY_WITH_TIMEOUT(!app->account_data()->saving(), 10000);
        const Json stored = server_record(url(), login);
        QVERIFY(!stored.empty());
        COMPARE_JSON(stored["liked_tracks"], rest);
        COMPARE_JSON(stored["subscriptions"], follows);
        COMPARE_JSON(stored["album_subscriptions"], albums);
        app->close();
    }
};

QTEST_MAIN(TestLikes)
#include "test_likes.moc"
