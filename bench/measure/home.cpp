// home-page: how long the home page takes to be built and painted once for a library of
// 200 000 tracks, from the visit (the shelves drawn from the library's home index) until the
// page is laid out and painted, offscreen. The index is built with the library, as the loader
// builds it, before the visits are timed. The synthetic library's albums are dated as a server
// that saw them arrive one after another would date them (a few left undated), the listener
// follows a handful of artists and saved an album, and a track of the library was played last.
// Covers are asked for and not found (no server), so the figure is the page's own work.

#include "measure.h"

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_lists.h"
#include "core/home/home_shelves.h"
#include "core/library/library_manager.h"
#include "core/settings/settings_store.h"
#include "synth_library.h"
#include "ui/pages/home_page.h"
#include "workers/cover_provider.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

int home_page(const std::vector<std::string>&) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "tavrin-measure";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const std::filesystem::path file = tavrin::bench::ensure_synthetic_library(200000);
    tavrin::ArtistList artists = tavrin::library_io::read_cache(QString::fromStdString(file.string()));
    if (artists.empty()) {
        std::fputs("tavrin-measure: no synthetic library\n", stderr);
        return 1;
    }
    qint64 seen = 1'600'000'000;
    size_t count = 0;
    for (const tavrin::ArtistPtr& artist : artists)
        for (const tavrin::AlbumPtr& album : artist->albums) {
            if (++count % 17) album->first_seen = seen += 3'600;
            // The synthetic library names a few covers on outside hosts; a measurement asks none.
            if (album->cover.startsWith(QLatin1String("http"))) album->cover.clear();
        }
    tavrin::library_io::sort_artists(artists);

    auto library = std::make_shared<tavrin::LibraryManager>(tavrin::LibraryManager::Options{});
    library->set_library(artists);
    tavrin::SettingsStore settings{QString()};
    tavrin::AccountDataStore store{nullptr, QString(), nullptr};
    tavrin::AccountLists lists{&store, library, tavrin::AccountLists::Options{true, {}, {}}};
    for (size_t i = 0; i < artists.size(); i += artists.size() / 6)
        lists.toggle_follow(*artists[i]);
    const tavrin::ArtistPtr played = artists[artists.size() / 2];
    if (!played->albums.empty() && !played->albums.front()->tracks.empty()) {
        lists.toggle_save(*played->albums.front(), played.get());
        settings.update({{"last_played_track",
                          {{"title", played->albums.front()->tracks.front()->title.toStdString()},
                           {"artist_name", played->artist.toStdString()},
                           {"album_title", played->albums.front()->title.toStdString()}}}});
    }

    tavrin::HomeFeed feed(library, &settings, &lists);
    tavrin::CoverProvider covers(tavrin::CoverProvider::Options{});
    tavrin::ui::HomePage page(tavrin::ui::PageContext{&covers, library.get(), &settings, {}});
    page.resize(1100, 700);
    page.show();
    std::vector<double> samples;
    size_t shelves = 0;
    for (int i = 0; i < 7; ++i) {
        const auto start = clock_type::now();
        const auto visit = feed.visit();
        page.show_shelves(visit);
        QApplication::processEvents();
        page.grab();
        samples.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
        shelves = visit.size();
    }
    std::fprintf(stderr, "tavrin-measure: %zu shelves on the page\n", shelves);
    tavrin::measure::print_figure("home_page_200000_ms", samples, "ms");
    return 0;
}

} // namespace

TAVRIN_MEASURE_SUBCOMMAND("home-page", "home page: the shelves of a 200 000-track library until painted",
                          home_page);
