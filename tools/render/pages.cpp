// The browsing pages filled from the demo library's manifest (TAVRIN_DEMO_LIBRARY, else
// build/demo-library/library.json), in both themes. Covers are not fetched: cards shimmer. Besides
// the first artist, the artist with "&" in its name and its album with a very long title, whose
// names must show as written and whose title must clip to whole lines.

#include "pictures.h"

#include "core/library/library_manager.h"
#include "ui/pages/album_page.h"
#include "ui/pages/all_artists_page.h"
#include "ui/pages/artist_page.h"
#include "ui/styles/styles.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>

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

QPixmap page_shot(QWidget& page) {
    page.setAutoFillBackground(true);
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, QColor(ui::color(QStringLiteral("BACKGROUND"))));
    page.setPalette(pal);
    page.resize(1100, 700);
    page.show();
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    return page.grab();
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
        ui::AllArtistsPage all(ctx.pages());
        all.load_artists(artists);
        ctx.save("page_all_artists_" + theme, page_shot(all));
        ui::WelcomePage welcome;
        ctx.save("page_welcome_" + theme, page_shot(welcome));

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
