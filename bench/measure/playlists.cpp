// playlist-open and playlist-add: the playlists' work on the interface thread, offscreen, over
// a library of 5 000 tracks held in memory (durations set, no covers).
//
// playlist_open_5000_ms: a read playlist of all 5 000 tracks, from its tracks to the page laid
// out and painted once: the playlist made an album of the library's own records (each entry
// found by its address) and the page built.
// playlist_add_ms: "Добавить в плейлист" for one track into that playlist, from the edit until
// the page shows it again: the edit laid over the playlist, the local copy of the edits
// waiting written, the playlist made an album again and the page rebuilt where it was.

#include "measure.h"

#include "core/library/library_manager.h"
#include "core/library/track_identity_index.h"
#include "core/playlists/playlist_album.h"
#include "core/playlists/playlist_sync.h"
#include "ui/pages/playlist_page.h"
#include "workers/cover_provider.h"

#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <iostream>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int TRACKS = 5000;

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

void settle(QWidget& page) {
    QApplication::processEvents();
    page.grab();
}

std::shared_ptr<tavrin::LibraryManager> library_of_5000() {
    tavrin::ArtistList artists;
    for (int a = 0; a < TRACKS / 10; ++a) {
        tavrin::Json tracks = tavrin::Json::array();
        for (int t = 0; t < 10; ++t)
            tracks.push_back(
                {{"title", "Track " + std::to_string(t)},
                 {"url", "/stream/Artist " + std::to_string(a) + "/" + std::to_string(t) + ".flac"},
                 {"duration", 180000 + t}});
        artists.push_back(tavrin::artist_from_json(
            {{"artist", "Artist " + std::to_string(a)},
             {"albums",
              tavrin::Json::array({{{"title", "Album " + std::to_string(a)}, {"tracks", tracks}}})}}));
    }
    auto library = std::make_shared<tavrin::LibraryManager>(tavrin::LibraryManager::Options{});
    library->set_library(artists);
    return library;
}

tavrin::Playlist playlist_of(const tavrin::LibraryManager& library) {
    tavrin::Playlist p;
    p.id = 1;
    p.name = QStringLiteral("Всё");
    p.has_tracks = true;
    qint64 entry = 1;
    for (const auto& artist : library.get_library())
        for (const auto& album : artist->albums)
            for (const auto& track : album->tracks)
                p.tracks.push_back(
                    {entry++, track->url, track->title, artist->artist, album->title, track->duration});
    p.track_count = qint64(p.tracks.size());
    return p;
}

struct App {
    int argc = 1;
    char name[16] = "tavrin-measure";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    App() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    }
};

int playlist_open(const std::vector<std::string>& args) {
    const int runs = args.empty() ? 7 : std::max(1, std::stoi(args[0]));
    App app;
    const auto library = library_of_5000();
    const tavrin::Playlist playlist = playlist_of(*library);
    const auto index = library->identities();
    tavrin::CoverProvider covers(tavrin::CoverProvider::Options{});
    tavrin::ui::PlaylistPage page(tavrin::ui::PageContext{&covers, library.get(), nullptr, {}});
    page.resize(1100, 700);
    page.show();
    settle(page);
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        page.load_playlist({});
        settle(page);
        const auto start = clock_type::now();
        page.load_playlist(tavrin::playlist_album(playlist, *index));
        settle(page);
        samples.push_back(ms_since(start));
    }
    if (page.current_album()->tracks.size() != size_t(TRACKS) ||
        tavrin::is_missing_track(*page.current_album()->tracks.back())) {
        std::cerr << "playlist-open: the page shows " << page.current_album()->tracks.size() << " tracks\n";
        return 1;
    }
    tavrin::measure::print_figure("playlist_open_5000_ms", samples, "ms");
    return 0;
}

int playlist_add(const std::vector<std::string>& args) {
    const int runs = args.empty() ? 15 : std::max(1, std::stoi(args[0]));
    App app;
    const auto library = library_of_5000();
    const auto index = library->identities();
    QTemporaryDir dir;
    // No account: every edit waits in the local copy, which each edit writes.
    tavrin::PlaylistSync sync(nullptr, dir.filePath(QStringLiteral("playlists.json")));
    const tavrin::Playlist all = playlist_of(*library);
    QStringList urls;
    for (const auto& track : all.tracks)
        urls << track.url;
    const qint64 id = sync.create(QStringLiteral("Всё"), urls);
    tavrin::CoverProvider covers(tavrin::CoverProvider::Options{});
    tavrin::ui::PlaylistPage page(tavrin::ui::PageContext{&covers, library.get(), nullptr, {}});
    QObject::connect(&sync, &tavrin::PlaylistSync::playlist_changed, &page, [&](qint64 changed) {
        if (const auto playlist = sync.playlist(changed))
            page.load_playlist(tavrin::playlist_album(*playlist, *index));
    });
    page.load_playlist(tavrin::playlist_album(*sync.playlist(id), *index));
    page.resize(1100, 700);
    page.show();
    settle(page);
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        const auto start = clock_type::now();
        sync.add(id, {urls[i % urls.size()]});
        settle(page);
        samples.push_back(ms_since(start));
    }
    if (page.current_album()->tracks.size() != size_t(TRACKS + runs)) {
        std::cerr << "playlist-add: the page shows " << page.current_album()->tracks.size() << " tracks\n";
        return 1;
    }
    tavrin::measure::print_figure("playlist_add_ms", samples, "ms");
    return 0;
}

} // namespace

TAVRIN_MEASURE_SUBCOMMAND("playlist-open", "playlist page: a playlist of 5 000 tracks until painted",
                          playlist_open);
TAVRIN_MEASURE_SUBCOMMAND("playlist-add", "a track added to a playlist of 5 000 until the page shows it",
                          playlist_add);
