// The browsing pages filled from the demo library's manifest (TAVRIN_DEMO_LIBRARY, else
// build/demo-library/library.json), in both themes. Covers are not fetched: cards shimmer. Besides
// the first artist, the artist with "&" in its name and its album with a very long title, whose
// names must show as written and whose title must clip to whole lines.

#include "pictures.h"

#include "core/account_data/account_lists.h"
#include "core/home/home_shelves.h"
#include "core/library/library_manager.h"
#include "core/library/track_identity_index.h"
#include "core/playlists/playlist_album.h"
#include "ui/pages/album_grid.h"
#include "ui/pages/album_page.h"
#include "ui/pages/all_artists_page.h"
#include "ui/pages/artist_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/playlist_page.h"
#include "ui/pages/track_row.h"
#include "ui/sidebar/playlists_section.h"
#include "ui/styles/styles.h"

#include <QApplication>
#include <QEnterEvent>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QTimer>

#include <cstdio>
#include <random>

namespace tavrin::render {

ArtistList demo_artists() {
    const QString path = qEnvironmentVariableIsSet("TAVRIN_DEMO_LIBRARY")
                             ? qEnvironmentVariable("TAVRIN_DEMO_LIBRARY")
                             : QStringLiteral("build/demo-library/library.json");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    ArtistList artists = library_io::to_records(library_io::sanitize(library_io::parse(bytes.toStdString())));
    library_io::sort_artists(artists);
    return artists;
}

QPixmap page_shot_sized(QWidget& page, QSize size) {
    page.setAutoFillBackground(true);
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, QColor(ui::color(QStringLiteral("BACKGROUND"))));
    page.setPalette(pal);
    page.resize(size);
    page.show();
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    return page.grab();
}

QPixmap page_shot(QWidget& page) {
    return page_shot_sized(page, QSize(1100, 700));
}

// The home page's shelves for the demo library as a listener would see them: the second track
// of the first album played last, the albums dated as a server would have seen them arrive, the
// first two artists followed, and a fixed random draw.
std::vector<HomeShelf> demo_shelves(const ArtistList& artists) {
    qint64 seen = 1'700'000'000;
    for (const ArtistPtr& artist : artists)
        for (const AlbumPtr& album : artist->albums)
            album->first_seen = seen += 86'400;
    const HomeIndex index(artists);
    const ArtistPtr first = artists.front();
    const AlbumPtr played = first->albums.front();
    const Json last = {{"title", played->tracks.size() > 1 ? played->tracks[1]->title.toStdString() : ""},
                       {"artist_name", first->artist.toStdString()},
                       {"album_title", played->title.toStdString()}};
    const ArtistLookup find = [&artists](const QString& name) -> ArtistPtr {
        for (const ArtistPtr& artist : artists)
            if (artist->artist == name) return artist;
        return nullptr;
    };
    std::vector<LibraryPanelEntry> panel;
    for (size_t i = 0; i < std::min<size_t>(2, artists.size()); ++i)
        panel.push_back({LibraryPanelEntry::Kind::artist, artists[i], nullptr});
    std::mt19937 random(7);
    std::vector<HomeShelf> shelves{
        {ShelfKind::continue_listening, shelves::continue_listening(last, index, find)},
        {ShelfKind::recently_added, shelves::recently_added(index, HomeFeed::ROW)},
        {ShelfKind::from_saved, shelves::from_saved(panel, HomeFeed::ROW)},
        {ShelfKind::random, shelves::random_albums(index, HomeFeed::ROW, random)}};
    std::erase_if(shelves, [](const HomeShelf& shelf) { return shelf.albums.empty(); });
    return shelves;
}

void browsing_pages(Context& ctx) {
    const ArtistList artists = demo_artists();
    if (artists.empty()) {
        std::fputs("tavrin-render: no demo library for the pages\n", stderr);
        return;
    }
    // The demo artist whose name has "&", and its album with the longest title.
    ArtistPtr ampersand;
    for (const ArtistPtr& artist : artists)
        if (artist && artist->artist.contains(u'&') && !artist->albums.empty()) ampersand = artist;
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        ui::set_theme(theme);
        ui::apply_palette(*qApp);
        const ArtistPtr artist = artists.front();
        ui::ArtistPage artist_page(ctx.pages());
        artist_page.load_artist(artist);
        ctx.save("page_artist_" + theme, page_shot(artist_page));
        ui::AlbumPage album_page(ctx.pages());
        if (!artist->albums.empty()) {
            album_page.load_album(artist->albums.front(), artist);
            album_page.mark_playing_url(
                artist->albums.front()->tracks.empty() ? QString() : artist->albums.front()->tracks[0]->url);
            album_page._stop_duration_loader();
        }
        ctx.save("page_album_" + theme, page_shot(album_page));
        {
            // A playlist across the demo artists, one of its tracks gone from the library, with
            // the panel's section and the menus beside it.
            Playlist playlist;
            playlist.id = 1;
            playlist.name = QStringLiteral("Вечер в дороге");
            playlist.has_tracks = true;
            qint64 entry = 1;
            for (const ArtistPtr& a : artists)
                for (const AlbumPtr& album : a->albums)
                    for (const TrackPtr& track : album->tracks)
                        if (playlist.tracks.size() < 14 && track->url.size() && entry++ % 2)
                            playlist.tracks.push_back(
                                {entry, track->url, track->title, a->artist, album->title, track->duration});
            playlist.tracks.insert(playlist.tracks.begin() + 2, {999,
                                                                 QStringLiteral("/stream/gone.mp3"),
                                                                 QStringLiteral("Удалённый трек"),
                                                                 QStringLiteral("Кто-то"),
                                                                 {},
                                                                 200000,
                                                                 true});
            const TrackIdentityIndex index(artists, {});
            ui::PlaylistPage playlist_page(ctx.pages());
            playlist_page.load_playlist(playlist_album(playlist, index));
            ctx.save("page_playlist_" + theme, page_shot(playlist_page));
            if (ui::TrackRow* row = playlist_page.row_for_track(3)) {
                std::unique_ptr<QMenu> menu(row->make_menu(nullptr));
                menu->adjustSize();
                ctx.save("menu_playlist_row_" + theme, menu->grab());
            }
            ui::PlaylistsSection section;
            section.set_playlists(
                {{1, playlist.name, 14},
                 {2, QStringLiteral("Утро"), 3},
                 {3, QStringLiteral("Очень длинное название плейлиста для долгой поездки"), 40}});
            section.select(1);
            section.resize(240, 160);
            ctx.save("sidebar_playlists_" + theme, page_shot_sized(section, QSize(240, 160)));
            std::unique_ptr<QMenu> menu(section.make_menu(1));
            menu->adjustSize();
            ctx.save("menu_playlist_" + theme, menu->grab());
            std::unique_ptr<QMenu> heading(section.make_heading_menu());
            heading->adjustSize();
            ctx.save("menu_playlists_heading_" + theme, heading->grab());
        }
        ui::AllArtistsPage all(ctx.pages());
        all.load_artists(artists);
        ctx.save("page_all_artists_" + theme, page_shot(all));
        ui::WelcomePage welcome;
        ctx.save("page_welcome_" + theme, page_shot(welcome));
        ui::HomePage home(ctx.pages());
        home.show_shelves(demo_shelves(artists));
        if (!home.rows().empty() && !home.rows().front()->cards().empty()) {
            // The first card under the pointer, with its play button.
            QWidget* card = home.rows().front()->cards().front();
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
            QApplication::sendEvent(card, &enter);
        }
        ctx.save("page_home_" + theme, page_shot(home));
        ui::HomePage home_whole(ctx.pages());
        home_whole.show_whole({ShelfKind::recently_added, shelves::recently_added(HomeIndex(artists), 40)});
        ctx.save("page_home_whole_" + theme, page_shot(home_whole));
        ui::HomePage home_empty(ctx.pages());
        home_empty.show_shelves({});
        ctx.save("page_home_empty_" + theme, page_shot(home_empty));

        if (!ampersand) continue;
        ui::ArtistPage amp_artist(ctx.pages());
        amp_artist.load_artist(ampersand);
        ctx.save("page_artist_ampersand_" + theme, page_shot(amp_artist));
        AlbumPtr longest = ampersand->albums.front();
        for (const AlbumPtr& album : ampersand->albums)
            if (album && album->title.size() > longest->title.size()) longest = album;
        ui::AlbumPage amp_album(ctx.pages());
        amp_album.load_album(longest, ampersand);
        amp_album._stop_duration_loader();
        ctx.save("page_album_ampersand_" + theme, page_shot(amp_album));
    }
}

} // namespace tavrin::render
