// The main window end to end against the reference server serving the demo library: browsing
// from the all-artists index to an album, playing it through real audio, the hand-over to the
// artist's next album, the restore of the last view and the last played track, clearing the
// caches, bad caches and servers, and closing.

#include "app/config.h"
#include "core/account_data/account_sync.h"
#include "core/player/player_controller.h"
#include "core/settings/settings_store.h"
#include "core/text/display_text.h"
#include "support/demo_library.h"
#include "support/http_test_server.h"
#include "support/server_process.h"
#include "ui/main_window/music_app.h"
#include "ui/pages/album_grid.h"
#include "ui/pages/album_page.h"
#include "ui/pages/all_artists_page.h"
#include "ui/pages/artist_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/settings_page.h"
#include "ui/pages/track_row.h"
#include "ui/playback_controls.h"
#include "ui/widgets/glyph_button.h"
#include "ui/widgets/marquee.h"

#include "window_fixture.h"

#include <QFile>
#include <QLabel>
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

// Returns a null Json when the file cannot be opened. The final false argument turns parse
// exceptions off, so a malformed file yields a non-object value instead of throwing out of the
// test.
Json read_json(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray bytes = f.readAll();
    return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

// A failed QVERIFY here records the failure and returns only from this helper, not from the
// calling test.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Scans the page's rows in order and matches the displayed name label exactly, skipping null rows;
// returns nullptr when no row carries that name.
ArtistRow* row_named(AllArtistsPage* page, const QString& name) {
    for (ArtistRow* row : page->rows())
        if (row && row->name->text() == name) return row;
    return nullptr;
}

} // namespace

// Private inheritance from WindowFixture gives each test the server, the settings and cache paths,
// and the window factory and load wait.
class TestMainWindow : public QObject, private WindowFixture {
    Q_OBJECT

private slots:
    // Runs once for the whole class, so every test talks to the same server. An empty string means
    // the start succeeded; otherwise its text becomes the failure message.
    void initTestCase() {
        const QString error = start_server();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Qt runs init before each test function, so each window starts from the files as reset here.
    void init() { reset_files(); }

    void browse_play_and_continue_into_next_album() {
        auto app = make_window();
        // The home page is current right at construction, before the library load has finished.
        QCOMPARE(app->page_stack()->currentWidget(), app->home_page());
        QVERIFY(wait_loaded(*app));

        QTest::mouseClick(app->all_artists_button(), Qt::LeftButton);
        QCOMPARE(app->page_stack()->currentWidget(), app->all_artists_page());
        ArtistRow* row = row_named(app->all_artists_page(), QStringLiteral("Северный Ветер"));
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(app->page_stack()->currentWidget(), app->artist_page());
        // Cards are taken by reference from the artist page's grid. The test expects this artist
        // to have exactly two albums and opens the first.
        const auto& cards = app->artist_page()->album_grid->cards();
        QCOMPARE(int(cards.size()), 2);
        QTest::mouseClick(cards.front(), Qt::LeftButton);
        QCOMPARE(app->page_stack()->currentWidget(), app->album_page());
        QCOMPARE(app->album_page()->name_label->text(), QStringLiteral("Первый снег"));
        const auto& rows = app->album_page()->rows();
        QCOMPARE(int(rows.size()), 4);
        // Flushing forces pending settings to disk before the file is read back.
        app->settings_store()->flush();
        const Json view = read_json(_settings);
        QCOMPARE(view.value("last_view_page", ""), "album");
        QCOMPARE(view.value("last_view_album", ""), "Первый снег");

        // rows[1] is the album's second track.
        QTest::mouseClick(rows[1], Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(app->player->is_playing(), 10000);
        QTRY_VERIFY(rows[1]->playing());
        // A playing row swaps its number for the play glyph.
        QCOMPARE(rows[1]->number_label->text(), QStringLiteral("▶"));
        QVERIFY(!rows[0]->playing());
        // The bar shows the title passed through clean_title, while the stored last_played_track
        // below keeps the raw title.
        QCOMPARE(app->controls()->track_title->text(), clean_title(rows[1]->track()->title));
        QVERIFY(app->controls()->playing());
        app->settings_store()->flush();
        const Json last = read_json(_settings)["last_played_track"];
        QCOMPARE(QString::fromStdString(last.value("title", "")), rows[1]->track()->title);
        QCOMPARE(last.value("album_title", ""), "Первый снег");

        // The last track runs out with repeat off: the artist's next album begins at its start.
        QTest::mouseClick(rows[3], Qt::LeftButton);
        // Starting the fourth and last track and letting it run out drives the hand-over checked
        // next.
        QTRY_VERIFY_WITH_TIMEOUT(rows[3]->playing() && app->player->is_playing(), 10000);
        // The 20-second bound covers the rest of the fourth track playing to its end.
        QTRY_VERIFY_WITH_TIMEOUT(app->player->current_playing_album() &&
                                     app->player->current_playing_album()->title ==
                                         QStringLiteral("Огни города"),
                                 20000);
        // The next album starts at index 0, not at the index that just finished.
        QCOMPARE(app->player->current_track_idx().value_or(-1), 0);
        QTRY_VERIFY_WITH_TIMEOUT(app->player->is_playing(), 10000);
        // The finished album's row loses its playing mark once the next album takes over.
        QVERIFY(!rows[3]->playing());
        app->close();
    }

    void restore_falls_back_to_artist_and_primes_last_track() {
        // The stored album no longer exists in the library, but its artist does. unknown_key
        // checks that keys the program does not read are kept.
        write_file(_settings, R"({
            "last_view_page": "album", "last_view_artist": "Северный Ветер",
            "last_view_album": "Альбом, которого больше нет",
            "last_played_track": {"title": "Зимний вечер", "artist_name": "Северный Ветер",
                                  "album_title": "Первый снег", "album_cover": "", "album_id": "101"},
            "unknown_key": [1, 2]
        })");
        auto app = make_window();
        // The library is not cached: the view comes back once the refresh has brought the artist.
        QCOMPARE(app->page_stack()->currentWidget(), app->home_page());
        QVERIFY(wait_loaded(*app));
        // With the album gone, the restore falls back to the artist's page.
        QCOMPARE(app->page_stack()->currentWidget(), app->artist_page());
        QVERIFY(app->nav_restored());
        app->settings_store()->flush();
        const Json settings = read_json(_settings);
        QCOMPARE(settings.value("last_view_page", ""), "artist");
        // The default "x" tells a missing key apart from an empty one. The comparison passes only
        // if the key was rewritten to an empty string.
        QCOMPARE(settings.value("last_view_album", "x"), "");
        // Rewriting the settings keeps entries it does not understand.
        QVERIFY(settings.contains("unknown_key"));

        QCOMPARE(app->controls()->track_title->text(), QStringLiteral("Зимний вечер"));
        // The last played track is primed into the player and the bar without starting playback.
        QVERIFY(!app->player->is_playing());
        QVERIFY(app->player->current_playing_album());
        QCOMPARE(app->player->current_playing_album()->title, QStringLiteral("Первый снег"));
        // The primed index is looked up in the primed album, and the title it points at is
        // compared after clean_title.
        const int index = app->player->current_track_idx().value_or(-1);
        QVERIFY(index >= 0);
        QCOMPARE(clean_title(app->player->current_playing_album()->tracks[size_t(index)]->title),
                 QStringLiteral("Зимний вечер"));
        app->close();
    }

    void cache_and_clearing_it() {
        {
            // The inner scope destroys the first window before the cache file is checked and
            // cleared.
            auto first = make_window();
            QVERIFY(wait_loaded(*first));
            first->close();
        }
        QVERIFY(QFile::exists(_cache));
        LibraryManager::clear_cache();

        // The cached library shows before any reply, even from a server that is down.
        auto app = make_window(closed_server_url());
        QSignalSpy loaded(app.get(), &MusicApp::library_loaded);
        QTRY_VERIFY(!app->library_manager->get_library().empty());
        // The refresh against the dead server still ends with exactly one library_loaded, and the
        // cached library stays in place.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
        QVERIFY(!app->library_manager->get_library().empty());

        // Clearing the caches removes the file and loads again; the load reports once.
        emit app->settings_page()->cache_cleared();
        // The reload starts synchronously, and the cache file is already gone when the emit
        // returns.
        QVERIFY(app->loading());
        QVERIFY(!QFile::exists(_cache));
        QVERIFY(wait_loaded(*app));
        // Two loads in total: the first startup load and this reload.
        QCOMPARE(loaded.count(), 2);
        app->close();
    }

    void bad_cache_and_bad_server_build_the_window() {
        QFETCH(QByteArray, cache);
        QFETCH(bool, server_up);
        QFETCH(bool, library_expected);
        // A null QByteArray writes no file. A non-null one, even garbage, replaces the cache.
        if (!cache.isNull()) write_file(_cache, cache);
        // An empty URL leaves the fixture's default server in use.
        auto app = make_window(server_up ? QString() : closed_server_url());
        QVERIFY(wait_loaded(*app));
        QCOMPARE(!app->library_manager->get_library().empty(), library_expected);
        QCOMPARE(app->page_stack()->currentWidget(), app->home_page());
        // The all-artists page has rows exactly when a library was loaded.
        app->navigator()->show_all_artists();
        QCOMPARE(app->all_artists_page()->rows().empty(), !library_expected);
        app->close();
    }
    void bad_cache_and_bad_server_build_the_window_data() {
        QTest::addColumn<QByteArray>("cache");
        QTest::addColumn<bool>("server_up");
        QTest::addColumn<bool>("library_expected");
        // Truncated JSON: the cache is unreadable, but the live server still supplies the library.
        QTest::newRow("corrupt cache, server up") << QByteArray("{\"artist\": [1,") << true << true;
        QTest::newRow("no cache, server down") << QByteArray() << false << false;
        // Non-object entries and partial records mixed together. With the server down, at least
        // one usable record must survive for a library to appear.
        QTest::newRow("garbage records, server down")
            << QByteArray(R"([1, "x", {"artist": "Без альбомов"}, {"albums": [{"tracks": [{}]}]}])") << false
            << true;
    }

    // The account's shuffle flag is taken as it is: the tracks coming up stay as they were drawn,
    // and the button and the settings show the new flag.
    void a_synced_shuffle_flag_keeps_the_order_in_play() {
        auto app = make_window();
        auto album = std::make_shared<AlbumRecord>();
        album->title = QStringLiteral("Длинный");
        // Forty tracks make it unlikely that a redrawn order would match the old one by chance.
        for (int i = 0; i < 40; ++i) {
            auto track = std::make_shared<TrackRecord>();
            track->title = QStringLiteral("Трек %1").arg(i + 1);
            track->url = QStringLiteral("/stream/%1.mp3").arg(i);
            album->tracks.push_back(track);
        }
        // Shuffle is set before prime, so the order is drawn when the album is primed at track 7.
        app->player->set_shuffle(true);
        QVERIFY(app->player->prime(album, std::make_shared<ArtistRecord>(), 7));
        const std::vector<int> drawn = app->player->shuffled_indices();
        const std::optional<int> position = app->player->current_track();
        QCOMPARE(app->player->current_track_idx().value_or(-1), 7);

        app->account_sync()->apply_settings({{"shuffle", false}});
        QVERIFY(!app->player->shuffle_enabled());
        QVERIFY(!app->controls()->shuffle_btn->isChecked());
        // The default true means this passes only if false was actually stored.
        QVERIFY(!app->settings_store()->flag("shuffle", true));
        // Turning shuffle off keeps the drawn order and the position in it.
        QCOMPARE(app->player->shuffled_indices(), drawn);
        QCOMPARE(app->player->current_track(), position);

        app->account_sync()->apply_settings({{"shuffle", true}});
        QVERIFY(app->player->shuffle_enabled());
        QVERIFY(app->controls()->shuffle_btn->isChecked());
        // Turning shuffle back on does not redraw the order either.
        QCOMPARE(app->player->shuffled_indices(), drawn);
        app->close();
    }

    // The version the program knows itself by is the one the settings page shows.
    void the_settings_page_shows_the_programs_version() {
        // The window is built from a config directly, so app_version can be overridden.
        AppConfig config = window_config(_settings, _cache, _server->url());
        config.app_version = QStringLiteral("9.8.7");
        MusicApp app(config);
        // The label is "Версия " followed by the configured version.
        QCOMPARE(app.settings_page()->version_label->text(), QStringLiteral("Версия 9.8.7"));
        app.close();
    }

    void close_saves_settings_within_bounds() {
        auto app = make_window();
        QVERIFY(wait_loaded(*app));
        app->navigator()->show_artist(app->library_manager->get_artist_by_name(QStringLiteral("Oskar Lind")));
        // No flush is called before the file is read, so close itself must write the settings.
        app->close();
        QVERIFY(app->closing());
        const Json settings = read_json(_settings);
        // The output device id is written even though this test never chose a device.
        QVERIFY(settings.contains("audio_output_device_id"));
        QCOMPARE(settings.value("last_view_artist", ""), "Oskar Lind");
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
