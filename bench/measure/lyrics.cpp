// lyrics: what the lyrics beside the page cost the interface thread. A 1280 x 800 main window
// (offscreen) against the reference server, whose music folder holds one track with a sidecar
// of 60 synced lines; the track is made the playing one and its lyrics fetched once, so they
// are at hand:
//
//   lyrics_open_ms          from the playback bar's button to the panel laid out and painted
//   lyrics_follow_frame_ms  each frame painted while the view follows the song line by line
//                           (the highlight moving and the scroll that keeps it in view)
//
//   tavrin-measure lyrics [--runs N]     (default 20 openings; the song is followed once)

#include "measure.h"

#include "core/library/library_manager.h"
#include "core/player/now_playing.h"
#include "support/server_process.h"
#include "ui/lyrics/lyrics_panel.h"
#include "ui/lyrics/lyrics_view.h"
#include "ui/main_window/music_app.h"
#include "ui/playback_controls.h"
#include "ui/widgets/glyph_button.h"
#include "workers/lyrics_service.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int LINES = 60;
constexpr int LINE_MS = 3000;

void run_loop_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Times each frame the window paints: the whole of its update request, where Qt paints every
// widget that asked for it.
class FrameClock : public QObject {
public:
    std::vector<double> frames;
    bool recording = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!recording || event->type() != QEvent::UpdateRequest) return false;
        recording = false; // the handling below must not count itself
        const auto start = clock_type::now();
        watched->event(event); // QObject::event, dispatched to the widget's own
        frames.push_back(ms_since(start));
        recording = true;
        return true;
    }
};

bool make_music(const QString& root) {
    const QString album = root + QStringLiteral("/Кино/Группа крови");
    if (!QDir().mkpath(album)) return false;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "1",
                  "-c:a", "pcm_s16le", "-y", album + QStringLiteral("/01 Группа крови.wav")});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return false;
    QFile lrc(album + QStringLiteral("/01 Группа крови.lrc"));
    if (!lrc.open(QIODevice::WriteOnly)) return false;
    for (int i = 0; i < LINES; ++i) {
        const int ms = i * LINE_MS;
        lrc.write(QStringLiteral("[%1:%2.00]Строка %3: тёплое место, но улицы ждут отпечатков наших ног\n")
                      .arg(ms / 60000, 2, 10, QChar('0'))
                      .arg(ms / 1000 % 60, 2, 10, QChar('0'))
                      .arg(i + 1)
                      .toUtf8());
    }
    return true;
}

int lyrics(const std::vector<std::string>& args) {
    int runs = 20;
    for (size_t i = 0; i + 1 < args.size(); i += 2)
        if (args[i] == "--runs") runs = std::max(1, std::stoi(args[i + 1]));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "tavrin-measure";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    QTemporaryDir music, data;
    if (!make_music(music.path())) {
        std::fputs("lyrics: cannot make the music folder (ffmpeg)\n", stderr);
        return 1;
    }
    tavrin::test::ServerProcess server(music.path());
    if (!server.start()) {
        std::fprintf(stderr, "lyrics: the server did not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    tavrin::AppConfig config;
    config.server_url = server.url();
    config.settings_file = data.filePath(QStringLiteral("app_settings.json"));
    config.library_cache_file = data.filePath(QStringLiteral("library_cache.json"));
    tavrin::ui::MusicApp window(config);
    QSignalSpy loaded(&window, &tavrin::ui::MusicApp::library_loaded);
    window.resize(1280, 800);
    window.show();
    if (loaded.isEmpty() && !loaded.wait(20000)) {
        std::fputs("lyrics: the library did not load\n", stderr);
        return 1;
    }
    const auto library = window.library_manager->get_library();
    if (library.empty()) {
        std::fputs("lyrics: the library is empty\n", stderr);
        return 1;
    }
    const auto artist = library.front();
    const auto album = artist->albums.front();
    auto* panel = window.lyrics_panel();
    panel->set_track(window.now_playing()->describe(album->tracks.front(), artist, album));
    auto* button = window.controls()->lyrics_btn;
    auto* view = panel->view();

    // The first opening fetches them; from then on they are at hand.
    button->click();
    for (int waited = 0; !view->lyrics() && waited < 200; ++waited)
        run_loop_ms(50);
    if (!view->lyrics()) {
        std::fputs("lyrics: the lyrics did not come\n", stderr);
        return 1;
    }
    button->click();
    run_loop_ms(300);

    std::vector<double> opening;
    for (int run = 0; run < runs; ++run) {
        const auto start = clock_type::now();
        button->click();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        panel->repaint();
        opening.push_back(ms_since(start));
        if (!panel->isVisible() || !view->lyrics()) {
            std::fputs("lyrics: the panel did not open with the lyrics\n", stderr);
            return 1;
        }
        run_loop_ms(100);
        button->click();
        run_loop_ms(100);
    }

    button->click();
    run_loop_ms(300);
    FrameClock frames;
    window.installEventFilter(&frames);
    frames.recording = true;
    for (int line = 0; line < LINES; ++line) {
        panel->set_position(qint64(line) * LINE_MS + 10);
        run_loop_ms(tavrin::ui::LyricsPanel::SCROLL_MS + 60);
    }
    frames.recording = false;
    window.removeEventFilter(&frames);
    if (view->current_line() != LINES - 1) {
        std::fputs("lyrics: the view did not follow to the last line\n", stderr);
        return 1;
    }
    window.close();
    tavrin::measure::print_figure("lyrics_open_ms", opening, "ms");
    tavrin::measure::print_figure("lyrics_follow_frame_ms", frames.frames, "ms");
    return 0;
}

} // namespace

TAVRIN_MEASURE_SUBCOMMAND("lyrics",
                          "lyrics beside the page: opening with the lyrics at hand, frames following a song",
                          lyrics);
