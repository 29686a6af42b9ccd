// The lyrics beside the page, in the real window against the real server and real audio: the
// playback bar's button opens them, the line being sung is painted in the accent and kept in
// view, a click on a line seeks the player there, a track without lyrics says so, the accent
// change repaints the line, and the button closes them again. The view's own highlight, hover
// and click rules are checked on the widget alone from a table.

#include "core/library/library_manager.h"
#include "core/player/player_controller.h"
#include "core/settings/settings_store.h"
#include "support/audio_fixture.h"
#include "support/server_process.h"
#include "support/window_config.h"
#include "ui/app_window/app_services.h"
#include "ui/lyrics/lyrics_panel.h"
#include "ui/lyrics/lyrics_view.h"
#include "ui/main_window/music_app.h"
#include "ui/pages/settings_page.h"
#include "ui/playback_controls.h"
#include "ui/styles/styles.h"
#include "ui/styles/theme.h"
#include "ui/widgets/glyph_button.h"
#include "ui/widgets/toggle_switch.h"
#include "workers/lyrics_service.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

// Writes a WAV file holding a 440 Hz sine of `seconds` length, mono at 44100 Hz in 16-bit PCM,
// tagged with the given title and a fixed artist and album. It returns true only if ffmpeg
// finishes within 60 s with exit code 0, and `-y` lets it overwrite a file left at the same path.
bool tone(const QString& path, const QString& title, int seconds) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin",
                            "-v",
                            "error",
                            "-f",
                            "lavfi",
                            "-i",
                            QStringLiteral("sine=frequency=440:duration=%1").arg(seconds),
                            "-ac",
                            "1",
                            "-ar",
                            "44100",
                            "-c:a",
                            "pcm_s16le",
                            "-metadata",
                            "title=" + title,
                            "-metadata",
                            "artist=Кино",
                            "-metadata",
                            "album=Группа крови",
                            "-y",
                            path});
    // waitForFinished also returns false when the process never started, so a missing ffmpeg
    // reports failure instead of blocking the test.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// How many pixels of `rect` in the picture are close to `colour`.
int pixels_near(const QImage& image, const QRect& rect, const QColor& colour) {
    int count = 0;
    // Both loops are clamped to the image, so a rect that reaches past its edges counts only the
    // pixels inside, and a rect wholly outside gives 0.
    for (int y = std::max(0, rect.top()); y <= std::min(image.height() - 1, rect.bottom()); ++y)
        for (int x = std::max(0, rect.left()); x <= std::min(image.width() - 1, rect.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel is near when the summed absolute differences of red, green and blue stay
            // under 40, with alpha ignored: (200,100,50) against (210,110,60) differs by 30 and
            // counts.
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                40)
                ++count;
        }
    return count;
}

std::shared_ptr<const Lyrics> synced_lyrics() {
    return std::make_shared<const Lyrics>(
        parse_lrc("[00:01.00]Первая строка\n[00:02.00]Вторая строка\n"
                  "[00:03.00]Третья строка, длинная настолько, что ей придётся "
                  "перенестись на следующую строку панели\n[00:04.00]Четвёртая"));
}

} // namespace

class TestLyricsWindow : public QObject {
    Q_OBJECT

    QTemporaryDir _music, _data;
    // Started once in initTestCase on the generated music folder and shared by every test in the
    // class.
    std::unique_ptr<ServerProcess> _server;

private slots:
    void initTestCase() {
        const QString album = _music.filePath("Кино/Группа крови");
        QVERIFY(QDir().mkpath(album));
        // The 30 s track gets a lyrics file below; the 5 s one gets none, which gives the
        // no-lyrics case when the player moves on to it.
        QVERIFY(tone(album + "/01 Группа крови.wav", "Группа крови", 30));
        QVERIFY(tone(album + "/02 Без текста.wav", "Без текста", 5));
        QFile lrc(album + "/01 Группа крови.lrc");
        QVERIFY(lrc.open(QIODevice::WriteOnly));
        QByteArray text;
        for (int s = 0; s < 30; s += 2)
            text += QStringLiteral("[00:%1.00]Строка %2\n").arg(s, 2, 10, QChar('0')).arg(s / 2).toUtf8();
        lrc.write(text);
        lrc.close();
        _server = std::make_unique<ServerProcess>(_music.path());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }

    void the_view_highlights_and_asks_to_seek_data() {
        QTest::addColumn<qlonglong>("position");
        QTest::addColumn<int>("line");
        // Positions in ms against the lines at 1000, 2000, 3000 and 4000: 200 comes before any
        // line, 3500 falls inside the wrapped third line, and 600000 stays on the last one.
        QTest::newRow("before the first line") << 200LL << -1;
        QTest::newRow("first") << 1000LL << 0;
        QTest::newRow("wrapped third") << 3500LL << 2;
        QTest::newRow("past the end") << 600000LL << 3;
    }
    void the_view_highlights_and_asks_to_seek() {
        QFETCH(qlonglong, position);
        QFETCH(int, line);
        LyricsView view;
        view.resize(300, 400);
        view.set_lyrics(synced_lyrics());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy changed(&view, &LyricsView::current_line_changed);
        view.set_position(position);
        QCOMPARE(view.current_line(), line);
        // The view starts with no current line, so the spy sees exactly one change when a line
        // becomes current and none when the position leaves it at -1.
        QCOMPARE(changed.count(), line == -1 ? 0 : 1);
        const QImage picture = view.grab().toImage();
        const QColor accent(get_accent());
        // The accent colour must show inside exactly one line's rect, the current one, and in no
        // rect when no line is current.
        for (int i = 0; i < 4; ++i) {
            const int lit = pixels_near(picture, view.line_rect(i), accent);
            QVERIFY2((lit > 0) == (i == line),
                     qPrintable(QStringLiteral("line %1: %2 accent pixels").arg(i).arg(lit)));
        }
        // The wrapped line takes more height than the others.
        QVERIFY(view.line_rect(2).height() > view.line_rect(1).height());
        QSignalSpy seek(&view, &LyricsView::seek_requested);
        QTest::mouseClick(&view, Qt::LeftButton, {}, view.line_rect(1).center());
        QCOMPARE(seek.count(), 1);
        QCOMPARE(seek.first().at(0).toLongLong(), 2000LL);
    }

    void plain_lyrics_neither_highlight_nor_seek() {
        LyricsView view;
        view.resize(300, 400);
        view.set_lyrics(std::make_shared<const Lyrics>(plain_lyrics("один\nдва\n\nтри")));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Unsynced lyrics carry no times, so even a position of 5 s makes no line current, and a
        // click on a line requests no seek.
        view.set_position(5000);
        QCOMPARE(view.current_line(), -1);
        QSignalSpy seek(&view, &LyricsView::seek_requested);
        QTest::mouseClick(&view, Qt::LeftButton, {}, view.line_rect(0).center());
        QCOMPARE(seek.count(), 0);
        QCOMPARE(pixels_near(view.grab().toImage(), view.rect(), QColor(get_accent())), 0);
    }

    void the_window_follows_the_playing_track() {
        TAVRIN_REQUIRE_AUDIO();
        AppConfig config =
            window_config(_data.filePath("settings.json"), _data.filePath("cache.json"), _server->url());
        MusicApp app(config);
        QSignalSpy loaded(&app, &MusicApp::library_loaded);
        app.resize(1200, 760);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        // Played once the window has settled on what it restores.
        QVERIFY(loaded.count() > 0 || loaded.wait(20000));
        LyricsPanel* panel = app.lyrics_panel();
        QVERIFY(!panel->isVisible());

        QTest::mouseClick(app.controls()->lyrics_btn, Qt::LeftButton);
        QVERIFY(panel->isVisible());
        QVERIFY(app.controls()->lyrics_btn->active());

        // The music folder holds a single album, so the first artist's first album is the
        // generated one and index 0 is the 30 s track with lyrics.
        const ArtistPtr artist = app.library_manager->get_library().front();
        const AlbumPtr album = artist->albums.front();
        QVERIFY(app.player->play_album(album, artist, 0));
        LyricsView* view = panel->view();
        // First the lyrics must be loaded with a line lit, then the player must report a duration
        // and a position, so that seeking later acts on playing audio.
        QVERIFY(QTest::qWaitFor([&] { return view->lyrics() && view->current_line() >= 0; }, 20000));
        QVERIFY(QTest::qWaitFor(
            [&] { return app.player->get_duration() > 0 && app.player->get_current_position() > 0; }, 20000));

        QVERIFY(view->lyrics()->synced);
        QCOMPARE(view->lyrics()->lines.size(), size_t(15));

        // A click on a line far down seeks the player there; the line is lit and brought into view.
        const int target = 12; // 24 s
        QScrollArea* scroll = panel->scroll_area();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QVERIFY(QTest::qWaitFor([&] {
            return view->line_rect(target).intersects(
                QRect(QPoint(0, scroll->verticalScrollBar()->value()), scroll->viewport()->size()));
        }));
        const QPoint at = view->line_rect(target).center();
        QSignalSpy seek(panel, &LyricsPanel::seek_requested);
        QTest::mouseClick(view, Qt::LeftButton, {}, at);
        QCOMPARE(seek.count(), 1);
        QCOMPARE(seek.first().at(0).toLongLong(), 24000LL);
        QVERIFY(QTest::qWaitFor([&] { return app.player->get_current_position() >= 24000; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return view->current_line() >= target; }, 10000));
        scroll->verticalScrollBar()->setValue(0); // the listener scrolled away; the next line brings it back
        // The current line has to end up wholly inside the visible band again, so the panel
        // scrolls back to it by itself as the lines advance.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QRect line = view->line_rect(view->current_line());
                const QRect visible(QPoint(0, scroll->verticalScrollBar()->value()),
                                    scroll->viewport()->size());
                return visible.contains(line);
            },
            10000));
        const QColor accent(get_accent());
        QVERIFY(pixels_near(view->grab().toImage(), view->line_rect(view->current_line()), accent) > 0);

        // The accent follows the settings.
        const QString other =
            get_accent().compare("#3B82F6", Qt::CaseInsensitive) == 0 ? "#1DB954" : "#3B82F6";
        Theme::instance().set_accent(other);
        QVERIFY(QTest::qWaitFor([&] {
            return pixels_near(view->grab().toImage(), view->line_rect(view->current_line()), QColor(other)) >
                   0;
        }));

        // The next track has none.
        app.player->play_next();
        // Moving on to the 5 s track, which has no lyrics file, must clear the lyrics and show the
        // not-found message instead.
        QVERIFY(QTest::qWaitFor([&] { return !view->lyrics() && view->message() == "Текст песни не найден"; },
                                20000));

        QTest::mouseClick(app.controls()->lyrics_btn, Qt::LeftButton);
        QVERIFY(!panel->isVisible());
        QVERIFY(!app.controls()->lyrics_btn->active());

        // LRCLIB is off until the listener turns it on, on the settings page.
        QVERIFY(!app.services()->lyrics()->lrclib_enabled());
        QVERIFY(!app.settings_page()->lrclib_switch->is_checked());
        QTest::mouseClick(app.settings_page()->lrclib_switch, Qt::LeftButton);
        QVERIFY(app.settings_store()->flag(LyricsService::LRCLIB_SETTING, false));
        app.player->stop();
    }
};

// QTEST_MAIN creates the application object that the widgets need and runs the private slots in
// the order they are declared, each _data slot feeding the test of the same name.
QTEST_MAIN(TestLyricsWindow)
#include "test_lyrics_window.moc"
