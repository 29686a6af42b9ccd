// open-album and all-artists: how long the album page takes to show an album of 500 tracks and
// the all-artists page to show 20 000 artists, from the load call until the page is laid out
// and painted once, offscreen. Records are built in memory (durations set, no covers), so the
// figures are the pages' own work.

#include "measure.h"

#include "core/library/records.h"
#include "ui/pages/album_page.h"
#include "ui/pages/all_artists_page.h"
#include "workers/cover_provider.h"

#include <QApplication>

#include <chrono>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

template <typename Fn> std::vector<double> time_runs(int runs, Fn fn) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        const auto start = clock_type::now();
        fn();
        samples.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    }
    return samples;
}

// Shows `page`, lets its layout settle and paints it once.
void settle(QWidget& page) {
    page.resize(1100, 700);
    page.show();
    QApplication::processEvents();
    page.grab();
}

int open_album(const std::vector<std::string>&) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "tavrin-measure";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    tavrin::Json tracks = tavrin::Json::array();
    for (int i = 0; i < 500; ++i)
        tracks.push_back({{"title", "Track " + std::to_string(i)}, {"duration", 180000 + i}});
    const auto album = tavrin::album_from_json({{"title", "Big"}, {"tracks", tracks}});
    const auto artist = tavrin::artist_from_json({{"artist", "Someone"}});
    tavrin::CoverProvider covers(tavrin::CoverProvider::Options{});
    tavrin::ui::AlbumPage page(tavrin::ui::PageContext{&covers, nullptr, nullptr, {}});
    settle(page);
    tavrin::measure::print_figure("open_album_500_ms",
                                  time_runs(5,
                                            [&] {
                                                page.load_album(album, artist);
                                                settle(page);
                                            }),
                                  "ms");
    return 0;
}

int all_artists(const std::vector<std::string>&) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "tavrin-measure";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    tavrin::ArtistList artists;
    for (int i = 0; i < 20000; ++i)
        artists.push_back(
            tavrin::artist_from_json({{"artist", "Artist " + std::to_string(i * 7919 % 20000)}}));
    tavrin::CoverProvider covers(tavrin::CoverProvider::Options{});
    tavrin::ui::AllArtistsPage page(tavrin::ui::PageContext{&covers, nullptr, nullptr, {}});
    settle(page);
    tavrin::measure::print_figure("all_artists_20000_ms",
                                  time_runs(3,
                                            [&] {
                                                page.load_artists(artists);
                                                settle(page);
                                            }),
                                  "ms");
    return 0;
}

} // namespace

TAVRIN_MEASURE_SUBCOMMAND("open-album", "album page: an album of 500 tracks until laid out", open_album);
TAVRIN_MEASURE_SUBCOMMAND("all-artists", "all-artists page: 20 000 artists until laid out", all_artists);
