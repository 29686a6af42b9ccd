// The lyrics beside the page in both themes: synced lyrics with a line being sung after a few
// have been, plain lyrics with stanza breaks, and a track without lyrics; and one window with the
// panel open beside the welcome page, its button lit in the playback bar.

#include "pictures.h"

#include "core/app/app_config.h"
#include "core/lyrics/lyrics.h"
#include "ui/lyrics/lyrics_panel.h"
#include "ui/lyrics/lyrics_view.h"
#include "ui/main_window/music_app.h"
#include "ui/playback_controls.h"
#include "ui/styles/styles.h"
#include "ui/widgets/glyph_button.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

namespace tavrin::render {
namespace {

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

PlayingTrack playing() {
    auto track = std::make_shared<TrackRecord>();
    track->title = QStringLiteral("Группа крови");
    track->url = QStringLiteral("/stream/Кино/Группа крови/01 Группа крови.mp3");
    track->duration = 285'000;
    PlayingTrack now;
    now.track = track;
    now.artist_name = QStringLiteral("Кино");
    now.album_title = QStringLiteral("Группа крови");
    return now;
}

const char* SYNCED = "[00:10.00]Тёплое место, но улицы ждут\n[00:14.00]Отпечатков наших ног\n"
                     "[00:18.00]Звёздная пыль — на сапогах\n[00:22.00]Мягкое кресло, клетчатый плед\n"
                     "[00:26.00]Не нажатый вовремя курок\n[00:30.00]Солнечный день — в ослепительных снах\n"
                     "[00:34.00]Группа крови — на рукаве\n[00:38.00]Мой порядковый номер — на рукаве\n"
                     "[00:42.00]Пожелай мне удачи в бою, пожелай мне\n[00:46.00]Не остаться в этой траве\n"
                     "[00:50.00]Не остаться в этой траве\n[00:54.00]Пожелай мне удачи, пожелай мне удачи\n"
                     "[00:58.00]\n[01:10.00]И есть чем платить, но я не хочу\n[01:14.00]Победы любой ценой\n";

const char* PLAIN = "Тёплое место, но улицы ждут\nОтпечатков наших ног\nЗвёздная пыль — на сапогах\n\n"
                    "Мягкое кресло, клетчатый плед\nНе нажатый вовремя курок\n\n"
                    "Группа крови — на рукаве\nМой порядковый номер — на рукаве\n";

QPixmap panel_shot(const LyricsPtr& lyrics, qint64 position) {
    QWidget frame;
    frame.setAutoFillBackground(true);
    QPalette pal = frame.palette();
    pal.setColor(QPalette::Window, QColor(ui::color(QStringLiteral("BACKGROUND"))));
    frame.setPalette(pal);
    frame.resize(ui::LyricsPanel::PANEL_WIDTH, 640);
    ui::LyricsPanel panel(nullptr, nullptr, &frame);
    panel.setGeometry(frame.rect());
    const PlayingTrack now = playing();
    panel.set_track(now);
    frame.show();
    panel.show_answer({panel.query_for(now)->key, lyrics, LyricsSource::server, true});
    panel.set_position(position);
    wait(ui::LyricsPanel::SCROLL_MS + 150);
    return frame.grab();
}

} // namespace

void lyrics_panels(Context& ctx) {
    const auto synced = std::make_shared<const Lyrics>(parse_lrc(SYNCED));
    const auto plain = std::make_shared<const Lyrics>(plain_lyrics(PLAIN));
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        ui::set_theme(theme);
        ui::apply_palette(*qApp);
        ctx.save("lyrics_synced_" + theme, panel_shot(synced, 35'000));
        ctx.save("lyrics_plain_" + theme, panel_shot(plain, 35'000));
        ctx.save("lyrics_none_" + theme, panel_shot(nullptr, 0));
    }
    // Beside a page of the window, with another accent.
    ui::set_theme(QStringLiteral("dark"));
    ui::set_accent_color(QStringLiteral("#3B82F6"));
    ui::apply_palette(*qApp);
    QTemporaryDir data;
    AppConfig config;
    config.server_url = QStringLiteral("http://127.0.0.1:9");
    config.settings_file = data.filePath(QStringLiteral("app_settings.json"));
    config.library_cache_file = data.filePath(QStringLiteral("library_cache.json"));
    ui::MusicApp window(config);
    window.resize(1280, 800);
    window.show();
    wait(300);
    window.controls()->lyrics_btn->click();
    const PlayingTrack now = playing();
    window.lyrics_panel()->set_track(now);
    wait(500); // the window's own service answers first: this server is nowhere
    window.lyrics_panel()->show_answer(
        {window.lyrics_panel()->query_for(now)->key, synced, LyricsSource::server, true});
    window.lyrics_panel()->set_position(47'000);
    wait(ui::LyricsPanel::SCROLL_MS + 200);
    ctx.save("lyrics_window_dark", window.grab());
    window.close();
}

} // namespace tavrin::render
