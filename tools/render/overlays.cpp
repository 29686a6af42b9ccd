// The full-window cover views over a populated main window, in both themes: the cover viewer
// with its caption and save button and the save dialog it opens, and the now-playing disc at
// three angles. The window reads
// the demo library (TAVRIN_DEMO_LIBRARY, else build/demo-library/library.json) as its cache
// file and talks to no server; the covers of the views are the render program's cover, read
// from a file as the views read any cover.

#include "pictures.h"

#include "core/library/library_manager.h"
#include "ui/dialogs/download_dialogs.h"
#include "ui/images/image_utils.h"
#include "ui/main_window/music_app.h"
#include "ui/overlays/cover_viewer_overlay.h"
#include "ui/overlays/now_playing_disc_overlay.h"
#include "ui/overlays/spinning_disc.h"
#include "ui/playback_controls.h"
#include "ui/styles/styles.h"

#include <httplib.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace tavrin::render {

namespace {

void wait_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `signal` of `sender` fires, at most `ms`.
template <typename Sender, typename Signal> bool wait_for(Sender* sender, Signal signal, int ms) {
    QEventLoop loop;
    bool fired = false;
    const auto connection = QObject::connect(sender, signal, &loop, [&] {
        fired = true;
        loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return fired;
}

// `window` grabbed under a plain title bar that shows its window title, as the window system
// would draw it.
QPixmap with_title_bar(QWidget& window) {
    const QPixmap body = window.grab();
    constexpr int BAR = 30;
    QPixmap shot(body.width(), body.height() + BAR);
    shot.fill(QColor(0x30, 0x30, 0x34));
    QPainter painter(&shot);
    painter.setPen(QColor(0xE8, 0xE8, 0xEA));
    painter.setFont(ui::ui_font(10));
    painter.drawText(QRect(0, 0, body.width(), BAR), Qt::AlignCenter, window.windowTitle());
    painter.drawPixmap(0, BAR, body);
    return shot;
}

QString demo_manifest() {
    return qEnvironmentVariableIsSet("TAVRIN_DEMO_LIBRARY")
               ? qEnvironmentVariable("TAVRIN_DEMO_LIBRARY")
               : QStringLiteral("build/demo-library/library.json");
}

// A 1280 x 800 main window on the demo library, an album open and its first track on the bar.
std::unique_ptr<ui::MusicApp> populated_window(const QTemporaryDir& folder, const Context& ctx) {
    AppConfig config;
    config.server_url = QStringLiteral("http://127.0.0.1:9");
    config.settings_file = folder.filePath(QStringLiteral("app_settings.json"));
    config.library_cache_file = folder.filePath(QStringLiteral("library_cache.json"));
    // The window applies its saved theme when it is built.
    QFile settings(config.settings_file);
    if (settings.open(QIODevice::WriteOnly))
        settings.write(QStringLiteral("{\"theme\": \"%1\"}").arg(ui::get_theme()).toUtf8());
    settings.close();
    QFile::remove(config.library_cache_file);
    QFile::copy(demo_manifest(), config.library_cache_file);
    LibraryManager::clear_cache();
    auto app = std::make_unique<ui::MusicApp>(config);
    app->resize(1280, 800);
    app->show();
    wait_for(app.get(), &ui::MusicApp::library_loaded, 10000);
    const ArtistList artists = app->library_manager->get_library();
    if (!artists.empty() && !artists.front()->albums.empty()) {
        const ArtistPtr artist = artists.front();
        const AlbumPtr album = artist->albums.front();
        app->navigator()->show_album(album, artist);
        if (!album->tracks.empty()) {
            app->controls()->update_track_info(album->tracks.front(), artist, album, {artist->artist});
            app->controls()->set_cover(ui::make_rounded_pixmap(ctx.cover, ui::PlaybackControls::COVER_SIZE,
                                                               ui::PlaybackControls::COVER_RADIUS));
            app->controls()->set_playing(true);
        }
    }
    wait_ms(200);
    return app;
}

} // namespace

void cover_overlays(Context& ctx) {
    QTemporaryDir folder;
    const QString cover_file = folder.filePath(QStringLiteral("cover.png"));
    if (!folder.isValid() || !ctx.cover.save(cover_file, "PNG")) {
        std::fputs("tavrin-render: cannot write the cover for the overlays\n", stderr);
        ctx.ok = false;
        return;
    }
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        ui::set_theme(theme);
        ui::apply_palette(*qApp);
        auto app = populated_window(folder, ctx);
        const ArtistList artists = app->library_manager->get_library();
        const ArtistPtr artist =
            artists.empty() ? artist_from_json({{"artist", "Северный Ветер"}}) : artists.front();
        AlbumPtr album = artist->albums.empty() ? album_from_json({{"title", "Первый снег"}})
                                                : std::make_shared<AlbumRecord>(*artist->albums.front());
        album->cover = cover_file;

        ui::CoverViewerOverlay* viewer = app->cover_viewer();
        viewer->show_for(album, artist);
        if (!wait_for(viewer->loader(), &OriginalCoverLoader::loaded, 10000)) ctx.ok = false;
        wait_ms(100);
        ctx.save("overlay_cover_viewer_" + theme, app->grab());
        // The save dialog, as the viewer asks for it: Qt's own file dialog (what a desktop
        // without a dialog of its own shows), with a drawn title bar carrying its title.
        viewer->set_file_chooser([&ctx, theme](QWidget* parent, const QString& title,
                                               const QString& suggested, const QString& filter) {
            QFileDialog dialog(parent, title, suggested, filter);
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.selectFile(suggested);
            dialog.resize(760, 480);
            dialog.show();
            wait_ms(300);
            ctx.save("dialog_cover_save_" + theme, with_title_bar(dialog));
            dialog.reject();
            return QString();
        });
        viewer->download_button->click();
        viewer->hide_viewer();

        ui::NowPlayingDiscOverlay* disc = app->disc_overlay();
        disc->show_for(cover_file, false);
        if (!wait_for(disc->loader(), &OriginalCoverLoader::loaded, 10000)) ctx.ok = false;
        for (const int angle : {0, 30, 135}) {
            disc->disc()->set_angle(angle);
            wait_ms(50);
            ctx.save(QStringLiteral("overlay_disc_%1_%2").arg(theme).arg(angle), app->grab());
        }
        disc->hide_viewer();
        app->close();
    }
}

} // namespace tavrin::render

namespace tavrin::render {

namespace {

// A dialog over its window, centred, in a plain frame with its title, as a window system shows
// a window-modal one.
QPixmap over_window(QWidget& window, QWidget& dialog) {
    constexpr int TITLE_HEIGHT = 28;
    QPixmap shot = window.grab();
    const QPixmap top = dialog.grab();
    const QRect frame((shot.width() - top.width()) / 2, (shot.height() - top.height() - TITLE_HEIGHT) / 2,
                      top.width(), top.height() + TITLE_HEIGHT);
    QPainter painter(&shot);
    const QPalette palette = dialog.palette();
    painter.fillRect(frame, palette.color(QPalette::Window).darker(ui::get_theme() == "dark" ? 80 : 110));
    painter.setPen(palette.color(QPalette::WindowText));
    painter.drawText(frame.adjusted(12, 0, -12, 0).topLeft() + QPoint(0, TITLE_HEIGHT - 9),
                     dialog.windowTitle());
    painter.drawPixmap(frame.left(), frame.top() + TITLE_HEIGHT, top);
    painter.setPen(palette.color(QPalette::Mid));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    return shot;
}

// Serves "/f/N.mp3" on 127.0.0.1: the first file stops at a third until released; "/f/0.mp3"
// is missing.
class HeldFiles {
public:
    static constexpr size_t SIZE = 300000;
    HeldFiles() {
        _server.Get(R"(/f/([1-9])\.mp3)", [this](const httplib::Request& req, httplib::Response& res) {
            const bool held = req.matches[1] == "1";
            res.set_content_provider(
                SIZE, "audio/mpeg", [this, held](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset >= SIZE / 3 && held)
                        while (!_release.load() && sink.is_writable())
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    const std::string part(offset < SIZE / 3 ? SIZE / 3 : SIZE - offset, 'x');
                    return sink.write(part.data(), part.size());
                });
        });
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
    }
    ~HeldFiles() {
        _release = true;
        _server.stop();
        _thread.join();
    }
    void release() { _release = true; }
    QString url(int n) const { return QStringLiteral("http://127.0.0.1:%1/f/%2.mp3").arg(_port).arg(n); }

private:
    httplib::Server _server;
    std::thread _thread;
    std::atomic<bool> _release{false};
    int _port = 0;
};

} // namespace

void download_dialogs(Context& ctx) {
    QTemporaryDir folder, target;
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        ui::set_theme(theme);
        ui::apply_palette(*qApp);
        auto app = populated_window(folder, ctx);
        HeldFiles files;
        DownloadTasks tasks;
        const QStringList names = {QStringLiteral("01 - Утро.mp3"), QStringLiteral("02 - Зимний вечер.mp3"),
                                   QStringLiteral("03 - Нет на сервере.mp3")};
        for (int i = 0; i < names.size(); ++i) {
            DownloadTask task;
            task.url = files.url(i == 2 ? 0 : i + 1);
            task.path = QDir(target.path()).filePath(theme + QLatin1Char('/') + names[i]);
            task.label = names[i];
            tasks << task;
        }
        app->download_dialogs()->run(tasks, QStringLiteral("Скачивание альбома «Первый снег»"));
        auto* dialog = app->findChild<QProgressDialog*>();
        wait_ms(400);
        if (dialog)
            ctx.save("download_progress_" + theme, over_window(*app, *dialog));
        else
            ctx.ok = false;
        files.release();
        if (!wait_for(app->download_dialogs(), &ui::DownloadDialogs::finished, 10000) ||
            !app->download_dialogs()->summary()) {
            ctx.ok = false;
        } else {
            wait_ms(100);
            ctx.save("download_summary_" + theme, over_window(*app, *app->download_dialogs()->summary()));
            app->download_dialogs()->summary()->close();
        }
        app->close();
    }
}

} // namespace tavrin::render
