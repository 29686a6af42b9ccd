// The library panel: empty; with the liked-tracks row and a dozen artists and albums of the
// demo library (some covers in the cache, the rest on their "♪"), one row hovered and one
// selected, in both themes; the top of the panel in each of the ten accents (the liked row's
// heart on the accent when its picture is missing); and the window with the panel, the liked
// tracks open and one of them playing.

#include "pictures.h"

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_lists.h"
#include "core/account_data/account_sync.h"
#include "core/accounts/account_manager.h"
#include "core/library/library_manager.h"
#include "core/player/player_controller.h"
#include "images/cover_cache.h"
#include "ui/images/image_utils.h"
#include "ui/main_window/music_app.h"
#include "ui/pages/album_page.h"
#include "ui/playback_controls.h"
#include "ui/sidebar/sidebar.h"
#include "ui/styles/styles.h"
#include "workers/cover_provider.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace tavrin::render {

namespace {

// Renders screenshots of the library panel and of the main window from the demo library, saving
// each one through the context. settle runs a local event loop for a fixed time, so that showing,
// resizing, layout and queued work happen before a grab. mixed_entries builds panel rows and puts
// tinted copies of the context's cover into the cover cache, so only some rows get a picture.
// sidebar_panels renders standalone panels for each theme and then a strip of accents.
// window_with_liked_tracks builds a whole app on a temporary settings folder, waits for the
// library and the account fetch, then applies lists and sets a playing track before the grab.
// Theme and accent are set globally before any widget is built, and the accent is put back to the
// default after the strip.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The path is joined at compile time from the source-directory macro; the accent strip passes an
// empty QString instead.
QString liked_icon() {
    return QStringLiteral(TAVRIN_SOURCE_DIR "/assets/icons/liked_icon.png");
}

// The render's cover, tinted, put in the cover cache for `path` at the panel's size.
void cache_cover(const Context& ctx, CoverProvider* covers, const QString& path, int radius, int hue) {
    // A deep copy, so painting the tint leaves ctx.cover unchanged for later calls.
    QPixmap tinted = ctx.cover.copy();
    QPainter painter(&tinted);
    // Callers pass growing multiples such as n * 37, so the modulo keeps the hue within 0–359; for
    // example, n = 10 gives 370, which becomes 10. An alpha of 90 keeps the cover visible under
    // the tint.
    painter.fillRect(tinted.rect(), QColor::fromHsv(hue % 360, 160, 200, 90));
    painter.end();
    // The key includes the cover size and radius, so the same path cached at radius 20 and at
    // radius 6 gives two separate entries.
    covers->cache().set(cache_key(covers->cover_url(path), ui::Sidebar::COVER_SIZE, radius),
                        ui::make_rounded_pixmap(tinted, ui::Sidebar::COVER_SIZE, radius));
}

// A dozen rows: artists and albums of the demo library, alternating; every other one with a
// cover in the cache.
std::vector<ui::SidebarEntry> mixed_entries(Context& ctx, const ArtistList& artists) {
    std::vector<ui::SidebarEntry> entries;
    // n counts rows pushed, not artists, and it decides both which rows get a cover and the tint
    // hue.
    int n = 0;
    for (const ArtistPtr& artist : artists) {
        if (entries.size() >= 12) break;
        // An artist gets a cover at even n; its album gets one when n is not a multiple of 3. When
        // every artist has an album, rows 0 to 5 give: artist cached, album cached, artist cached,
        // album skipped, artist cached, album cached.
        if (!artist->cover.isEmpty() && n % 2 == 0) cache_cover(ctx, ctx.covers, artist->cover, 20, n * 37);
        entries.push_back({ui::SidebarEntry::Kind::artist, artist, nullptr});
        ++n;
        // An artist with no albums adds a single row, which shifts the parity of every later row.
        if (artist->albums.empty()) continue;
        // Only the artist's last album becomes a row.
        const AlbumPtr album = artist->albums.back();
        if (!album->cover.isEmpty() && n % 3 != 0) cache_cover(ctx, ctx.covers, album->cover, 6, n * 53);
        entries.push_back({ui::SidebarEntry::Kind::album, artist, album});
        ++n;
    }
    return entries;
}

QPixmap shot(QWidget& widget, QSize size) {
    widget.resize(size);
    widget.show();
    // Lets the resize and show be laid out and painted, so the grab is not blank or stale.
    settle(100);
    return widget.grab();
}

void hover_row(ui::Sidebar& sidebar, int row) {
    QListWidget* list = sidebar.list();
    // The row must exist in the list. The move is sent straight to the viewport, so hover appears
    // without a real cursor.
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QMouseEvent move(QEvent::MouseMove, at, list->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
}

} // namespace

void sidebar_panels(Context& ctx) {
    const ArtistList artists = demo_artists();
    // Without a demo library, no image is produced and the render only reports it on stderr.
    if (artists.empty()) {
        std::fputs("tavrin-render: no demo library for the sidebar\n", stderr);
        return;
    }
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        ui::set_theme(theme);
        ui::apply_palette(*qApp);
        {
            ui::Sidebar empty(ctx.covers, liked_icon());
            empty.set_username(QStringLiteral("listener"));
            // false with no entries gives the signed-out, empty state.
            empty.load_account_content(false, {});
            ctx.save("sidebar_empty_" + theme, shot(empty, {ui::Sidebar::WIDTH, 700}));
        }
        ui::Sidebar sidebar(ctx.covers, liked_icon());
        sidebar.set_username(QStringLiteral("listener"));
        sidebar.load_account_content(true, mixed_entries(ctx, artists));
        sidebar.resize(ui::Sidebar::WIDTH, 800);
        sidebar.show();
        // The panel is shown and settled first, so the item rectangles used for selection and
        // hover exist.
        settle(50);
        // The list needs at least five rows.
        sidebar.list()->item(4)->setSelected(true);
        hover_row(sidebar, 1);
        ctx.save("sidebar_filled_" + theme, shot(sidebar, {ui::Sidebar::WIDTH, 800}));
    }

    // The top of the panel in every accent, the liked row without its picture, side by side.
    ui::set_theme(QStringLiteral("dark"));
    ui::apply_palette(*qApp);
    const auto& presets = ui::ACCENT_COLOR_PRESETS();
    // One panel-wide column for each preset, all 300 pixels tall.
    QPixmap strip(int(presets.size()) * ui::Sidebar::WIDTH, 300);
    strip.fill(Qt::black);
    QPainter painter(&strip);
    // Built once and shared by every column, so the cache is filled a single time.
    const std::vector<ui::SidebarEntry> entries = mixed_entries(ctx, artists);
    for (size_t i = 0; i < presets.size(); ++i) {
        // Set before the panel is built, so each column is made under its own accent.
        ui::set_accent_color(presets[i].color);
        ui::Sidebar sidebar(ctx.covers, QString());
        // The username slot carries the preset's title, which labels the column.
        sidebar.set_username(presets[i].title);
        sidebar.load_account_content(true, entries);
        sidebar.resize(ui::Sidebar::WIDTH, 300);
        sidebar.show();
        settle(30);
        sidebar.list()->item(1)->setSelected(true);
        hover_row(sidebar, 2);
        // Column i is drawn at x = i * WIDTH; for example, the fourth preset starts at 3 * WIDTH.
        painter.drawPixmap(int(i) * ui::Sidebar::WIDTH, 0, shot(sidebar, {ui::Sidebar::WIDTH, 300}));
    }
    painter.end();
    // Restored so that later renders do not inherit the last preset.
    ui::set_accent_color(ui::DEFAULT_ACCENT);
    ctx.save(QStringLiteral("sidebar_accents"), strip);
}

void window_with_liked_tracks(Context& ctx) {
    const ArtistList artists = demo_artists();
    if (artists.empty()) return;
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        ui::set_theme(theme);
        ui::apply_palette(*qApp);
        // The folder, with its settings and cache files, is deleted when this pass ends.
        QTemporaryDir folder;
        AppConfig config;
        config.server_url = QStringLiteral("http://127.0.0.1:9");
        config.settings_file = folder.filePath(QStringLiteral("app_settings.json"));
        config.library_cache_file = folder.filePath(QStringLiteral("library_cache.json"));
        config.liked_icon = liked_icon();
        // The settings hold only the theme, so the app starts in the theme being rendered. If the
        // file cannot be opened, nothing is written.
        QFile settings(config.settings_file);
        if (settings.open(QIODevice::WriteOnly))
            settings.write(QStringLiteral("{\"theme\": \"%1\"}").arg(theme).toUtf8());
        settings.close();
        // The environment variable overrides the manifest; the default path is relative to the
        // working directory.
        const QString manifest = qEnvironmentVariableIsSet("TAVRIN_DEMO_LIBRARY")
                                     ? qEnvironmentVariable("TAVRIN_DEMO_LIBRARY")
                                     : QStringLiteral("build/demo-library/library.json");
        // The folder is fresh, so the copy never meets an existing file; a failed copy is ignored.
        QFile::copy(manifest, config.library_cache_file);
        LibraryManager::clear_cache();
        // An account that is not signed in: the lists live in memory, the saves find no server.
        AccountManager::Options account_options;
        account_options.server = tavrin_server(config.server_url);
        auto accounts = std::make_shared<AccountManager>(account_options);
        auto app = std::make_unique<ui::MusicApp>(accounts, config);
        app->resize(1280, 800);
        app->show();
        // Waits for library_loaded or for 10 seconds, whichever comes first.
        QEventLoop loaded;
        QObject::connect(app.get(), &ui::MusicApp::library_loaded, &loaded, &QEventLoop::quit);
        QTimer::singleShot(10000, &loaded, &QEventLoop::quit);
        loaded.exec();
        app->sidebar()->set_username(QStringLiteral("listener"));
        // The account's record is asked for after the library; the lists go in once that has
        // ended (it finds no server), so they are the ones shown.
        for (int i = 0; i < 200 && app->account_data()->fetching(); ++i)
            settle(20);
        settle(50);

        Json liked = Json::array(), follows = Json::array(), saved = Json::array(), order = Json::array();
        for (const ArtistPtr& artist : app->library_manager->get_library()) {
            for (const AlbumPtr& album : artist->albums) {
                // Takes the first track of each album, up to nine tracks in all.
                if (!album->tracks.empty() && liked.size() < 9)
                    liked.push_back({{"url", album->tracks.front()->url.toStdString()},
                                     {"artist_name", artist->artist.toStdString()},
                                     {"album_title", album->title.toStdString()},
                                     {"track_title", album->tracks.front()->title.toStdString()},
                                     {"album_id", album->album_id.toStdString()}});
            }
            // Every artist is followed, and its order entry comes before that of its saved album.
            follows.push_back(artist->artist.toStdString());
            order.push_back("artist::" + artist->artist.toStdString());
            // Only the first three artists that have albums get their last album saved, under the
            // key "artist||title" and with "album::" in the order.
            if (!artist->albums.empty() && saved.size() < 3) {
                const std::string key =
                    artist->artist.toStdString() + "||" + artist->albums.back()->title.toStdString();
                saved.push_back(key);
                order.push_back("album::" + key);
                if (!artist->albums.back()->cover.isEmpty())
                    cache_cover(ctx, app->covers(), artist->albums.back()->cover, 6, int(saved.size()) * 97);
            }
            if (!artist->cover.isEmpty())
                cache_cover(ctx, app->covers(), artist->cover, 20, int(follows.size()) * 41);
        }
        // All four lists go in through one apply, after the account fetch has ended.
        app->account_sync()->apply({{"liked_tracks", liked},
                                    {"subscriptions", follows},
                                    {"album_subscriptions", saved},
                                    {"follow_order", order}});
        app->navigator()->show_liked_tracks();
        const AlbumPtr album = app->album_page()->current_album();
        // A second track is required, because index 1 is used.
        if (album && album->tracks.size() > 1) {
            // The second liked track on the bar as playing, with its real album.
            const TrackPtr track = album->tracks[1];
            // Primed with an empty artist record at track index 1, to match the track taken above.
            app->player->prime(album, std::make_shared<ArtistRecord>(), 1);
            app->controls()->update_track_info(
                track, artist_from_json({{"artist", track->artist_name.toStdString()}}), album,
                {track->artist_name});
            // The bar gets ctx.cover, rounded at the bar's own size and radius, not a cached panel
            // cover.
            app->controls()->set_cover(ui::make_rounded_pixmap(ctx.cover, ui::PlaybackControls::COVER_SIZE,
                                                               ui::PlaybackControls::COVER_RADIUS));
            app->controls()->set_playing(true);
            app->album_page()->mark_playing_url(track->url, track);
            // The like state comes from the applied lists, so the bar agrees with the liked page.
            app->controls()->set_like_state(app->account_lists()->is_liked(*track), true);
        }
        // Stopped before the final settle and grab.
        app->album_page()->_stop_duration_loader();
        settle(300);
        ctx.save("window_liked_tracks_" + theme, app->grab());
        // The app itself is destroyed when the pass ends, just after the folder it used is
        // removed.
        app->close();
    }
}

} // namespace tavrin::render
