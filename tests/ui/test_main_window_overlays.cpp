// The cover views in the main window against the reference server serving the demo library:
// the album page's cover opens the viewer and the bar's cover the now-playing disc, with the
// cover of the playing track's own album for the liked-tracks album; the player's state turns
// and pauses the disc; both follow the window's resizes; closing the window while a view loads
// leaves no thread behind.

#include "core/player/player_controller.h"
#include "support/audio_fixture.h"
#include "support/http_test_server.h"
#include "support/threads.h"
#include "ui/overlays/cover_viewer_overlay.h"
#include "ui/overlays/now_playing_disc_overlay.h"
#include "ui/overlays/spinning_disc.h"
#include "ui/pages/album_page.h"
#include "ui/playback_controls.h"

#include "window_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

// Runs the real window against the demo server, plus a second server whose cover requests hang
// until the test releases them.
class TestMainWindowOverlays : public QObject, private WindowFixture {
    Q_OBJECT

    HttpTestServer _stalling; // takes requests and answers none until released
    // Atomic because the handler polls it on the server's thread while the test thread sets it.
    std::atomic<bool> _release{false};

    // Returns nullptr if the artist is unknown or has no album with this exact title. owner is set
    // whenever the artist is found, even if the album is not.
    AlbumPtr library_album(MusicApp& app, const QString& artist, const QString& title,
                           ArtistPtr* owner = nullptr) {
        const ArtistPtr found = app.library_manager->get_artist_by_name(artist);
        if (!found) return nullptr;
        if (owner) *owner = found;
        for (const AlbumPtr& album : found->albums)
            if (album && album->title == title) return album;
        return nullptr;
    }

private slots:
    void initTestCase() {
        const QString error = start_server();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The handler polls every 5 ms and answers 404 only after release, so any cover load aimed
        // here stays in progress.
        _stalling.server().Get("/stall.png", [this](const httplib::Request&, httplib::Response& res) {
            while (!_release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            res.status = 404;
        });
        QVERIFY(_stalling.start());
    }
    void cleanupTestCase() {
        // Release comes before stop, so any handler still waiting can return and stop can finish.
        _release = true;
        _stalling.stop();
    }
    void init() { reset_files(); }

    void album_cover_opens_the_viewer_over_the_whole_window() {
        auto app = make_window();
        QVERIFY(wait_loaded(*app));
        ArtistPtr artist;
        const AlbumPtr album =
            library_album(*app, QStringLiteral("Северный Ветер"), QStringLiteral("Первый снег"), &artist);
        QVERIFY(album);
        app->navigator()->show_album(album, artist);
        CoverViewerOverlay* viewer = app->cover_viewer();
        // The spy is attached before the click so a fast load is not missed.
        QSignalSpy loaded(viewer->loader(), &OriginalCoverLoader::loaded);
        QTest::mouseClick(app->album_page()->cover_label, Qt::LeftButton);

        QVERIFY(viewer->isVisible());
        QCOMPARE(viewer->geometry(), app->rect());
        // The caption is the album title, a bullet, then the artist name.
        QCOMPARE(viewer->caption_label->text(), QStringLiteral("Первый снег • Северный Ветер"));
        QVERIFY(loaded.wait(15000));
        // The cover is asked for at its server address, the path percent-encoded.
        QCOMPARE(QUrl(loaded.first().first().value<OriginalCover>().source),
                 QUrl(_server->url() + album->cover));
        QVERIFY(viewer->download_button->isEnabled());

        app->resize(1400, 1000);
        QCOMPARE(viewer->geometry(), app->rect());
        // The image width depends on the window size: 640 at 1400×1000 and 440 at 1000×700.
        QCOMPARE(viewer->image_label->width(), 640);
        app->resize(1000, 700);
        QCOMPARE(viewer->geometry(), app->rect());
        QCOMPARE(viewer->image_label->width(), 440);
        QTest::keyClick(viewer, Qt::Key_Escape);
        QVERIFY(!viewer->isVisible());
        app->close();
    }

    void bar_cover_opens_the_disc_of_the_playing_track_and_the_player_turns_it() {
        // Skips the test when no audio output is available.
        TAVRIN_REQUIRE_AUDIO();
        auto app = make_window();
        QVERIFY(wait_loaded(*app));
        ArtistPtr artist;
        const AlbumPtr first =
            library_album(*app, QStringLiteral("Северный Ветер"), QStringLiteral("Первый снег"), &artist);
        const AlbumPtr second =
            library_album(*app, QStringLiteral("Северный Ветер"), QStringLiteral("Огни города"));
        QVERIFY(first && second && !first->tracks.empty() && !second->tracks.empty());
        // The liked-tracks album carries no cover of its own; each track names its album's.
        Json tracks = Json::array();
        // Second comes before first, so the liked album's track 0 belongs to the second album and
        // names that album's cover.
        for (const AlbumPtr& source : {second, first}) {
            Json track = source->tracks.front()->to_json();
            track["_real_album_cover"] = source->cover.toStdString();
            track["_real_album_title"] = source->title.toStdString();
            tracks.push_back(track);
        }
        const AlbumPtr liked =
            album_from_json({{"title", "Любимые треки"}, {"_is_liked_album", true}, {"tracks", tracks}});
        QVERIFY(is_liked_album(*liked));

        // Nothing playing: the bar's cover opens nothing.
        app->controls()->cover_clicked();
        QVERIFY(!app->disc_overlay()->isVisible());

        app->player->play_album(liked, artist, 0);
        QTRY_VERIFY_WITH_TIMEOUT(app->player->is_playing(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(app->controls()->has_cover(), 10000);
        NowPlayingDiscOverlay* overlay = app->disc_overlay();
        QSignalSpy loaded(overlay->loader(), &OriginalCoverLoader::loaded);
        QTest::mouseClick(app->controls()->cover_label, Qt::LeftButton);
        QVERIFY(overlay->isVisible());
        QCOMPARE(overlay->geometry(), app->rect());
        QVERIFY(loaded.wait(15000));
        // The disc loads the playing track's own album cover, since the liked album has none.
        QCOMPARE(QUrl(loaded.first().first().value<OriginalCover>().source),
                 QUrl(_server->url() + second->cover));
        QVERIFY(overlay->disc()->spinning());

        QSignalSpy state(app->player, &PlayerController::playback_state_changed);
        app->player->toggle_playback();
        QTRY_VERIFY_WITH_TIMEOUT(!app->player->is_playing(), 10000);
        QVERIFY(!overlay->disc()->spinning());
        app->player->toggle_playback();
        QTRY_VERIFY_WITH_TIMEOUT(app->player->is_playing(), 10000);
        QVERIFY(overlay->disc()->spinning());

        // The next track is of another album: the open disc keeps the picture it opened with.
        const qint64 picture = overlay->disc()->pixmap().cacheKey();
        QSignalSpy changed(app->player, &PlayerController::track_changed);
        app->player->play_next();
        // track_changed may already have fired during play_next, so the count is checked before
        // waiting.
        QVERIFY(changed.count() > 0 || changed.wait(10000));
        QCOMPARE(overlay->disc()->pixmap().cacheKey(), picture);
        QVERIFY(!overlay->loader()->loading());

        app->resize(1300, 900);
        QCOMPARE(overlay->geometry(), app->rect());
        QCOMPARE(overlay->disc()->width(), NowPlayingDiscOverlay::disc_side(1300, 900));
        // A click at the disc's centre closes the overlay and stops the spinning.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->disc()->geometry().center());
        QVERIFY(!overlay->isVisible());
        QVERIFY(!overlay->disc()->spinning());
        app->close();
    }

    void closing_the_window_while_a_view_loads_leaves_nothing_running() {
        auto app = make_window();
        const QString stall = _stalling.url() + QStringLiteral("/stall.png");
        // Both loaders aim at the stalling URL, so neither can finish on its own.
        app->cover_viewer()->show_for(album_from_json({{"title", "A"}, {"cover", stall.toStdString()}}),
                                      nullptr);
        app->disc_overlay()->show_for(stall, true);
        QVERIFY(app->cover_viewer()->loader()->loading());
        QVERIFY(app->disc_overlay()->loader()->loading());
        // Each loader runs its request on a thread named "cover original", giving two in total.
        QTRY_COMPARE(threads_named({QStringLiteral("cover original")}).size(), 2);
        app->close();
        // The requests were cancelled and the threads joined by the close itself.
        QCOMPARE(app->cover_viewer()->loader()->threads(), 0);
        QCOMPARE(app->disc_overlay()->loader()->threads(), 0);
        QCOMPARE(threads_left_after({QStringLiteral("cover original")}), QStringList());
        // The window is destroyed only after the checks, so the threads are shown to end at close
        // and not at destruction.
        app.reset();
    }
};

QTEST_MAIN(TestMainWindowOverlays)
#include "test_main_window_overlays.moc"
