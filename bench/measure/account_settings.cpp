// accent-change and player-data-apply: the two interface-thread costs of the account's data.
//
// accent-change: a swatch of the settings page clicked until the window has repainted, with
// the all-artists page holding 20 000 artists and an album of 500 tracks open, cycling through
// the ten accents. player-data-apply: a record of the account with 5 000 liked tracks, 1 000
// followed artists and 1 000 saved albums applied to a window showing the 200 000-track
// library (read from its cache file as at start). The server address is a closed port, so no
// reply interferes.

#include "measure.h"

#include "core/account_data/account_sync.h"
#include "core/library/library_manager.h"
#include "core/library/records.h"
#include "synth_library.h"
#include "ui/main_window/music_app.h"
#include "ui/main_window/top_bar.h"
#include "ui/pages/all_artists_page.h"
#include "ui/pages/settings_page.h"
#include "ui/styles/styles.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

tavrin::AppConfig window_config(const QTemporaryDir& data, const QString& cache_file) {
    tavrin::AppConfig config;
    config.server_url = QStringLiteral("http://127.0.0.1:9");
    config.settings_file = data.filePath(QStringLiteral("app_settings.json"));
    config.library_cache_file = cache_file;
    return config;
}

struct App {
    int argc = 1;
    char name[8] = "tavrin";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
    App() {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        tavrin::ui::apply_palette(app);
    }
};

int accent_change(const std::vector<std::string>& args) {
    const int rounds = args.empty() ? 3 : std::max(1, std::stoi(args[0]));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    App app;
    QTemporaryDir data;
    tavrin::ui::MusicApp window(window_config(data, {}));
    window.resize(1280, 800);
    window.show();

    tavrin::ArtistList artists;
    for (int i = 0; i < 20000; ++i)
        artists.push_back(
            tavrin::artist_from_json({{"artist", "Artist " + std::to_string(i * 7919 % 20000)}}));
    window.all_artists_page()->load_artists(artists);
    tavrin::Json tracks = tavrin::Json::array();
    for (int i = 0; i < 500; ++i)
        tracks.push_back({{"title", "Track " + std::to_string(i)},
                          {"duration", 180000 + i},
                          {"url", "/m/" + std::to_string(i) + ".mp3"}});
    const auto album = tavrin::album_from_json({{"title", "Big"}, {"tracks", tracks}});
    const auto artist = tavrin::artist_from_json({{"artist", "Someone"}});
    window.navigator()->show_album(album, artist);
    window.navigator()->show_all_artists();
    QApplication::processEvents();
    window.navigator()->show_album(album, artist);
    QApplication::processEvents();
    window.top_bar()->settings_button()->click();
    QApplication::processEvents();
    window.repaint();

    std::vector<double> samples;
    const auto& swatches = window.settings_page()->swatches;
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 1; i <= swatches.size(); ++i) {
            QPushButton* swatch = swatches[i % swatches.size()];
            const auto start = clock_type::now();
            swatch->click();
            // The palette change and the restyled widgets' polish arrive as events.
            QApplication::processEvents();
            window.repaint();
            samples.push_back(ms_since(start));
        }
    tavrin::measure::print_figure("accent_change_ms", samples, "ms");
    window.close();
    return 0;
}

tavrin::Json account_record(const tavrin::ArtistList& library, int variant) {
    tavrin::Json liked = tavrin::Json::array(), follows = tavrin::Json::array(),
                 saved = tavrin::Json::array(), order = tavrin::Json::array();
    for (const tavrin::ArtistPtr& artist : library) {
        for (const tavrin::AlbumPtr& album : artist->albums) {
            for (const tavrin::TrackPtr& track : album->tracks) {
                if (liked.size() >= 5000) break;
                liked.push_back({{"url", track->url.toStdString()},
                                 {"artist_name", artist->artist.toStdString()},
                                 {"album_title", album->title.toStdString()},
                                 {"track_title", track->title.toStdString()},
                                 {"album_id", album->album_id.toStdString()}});
            }
            if (saved.size() < 1000) {
                const std::string key = artist->artist.toStdString() + "||" + album->title.toStdString();
                saved.push_back(key);
                order.push_back("album::" + key);
            }
        }
        if (follows.size() < 1000) {
            follows.push_back(artist->artist.toStdString());
            order.push_back("artist::" + artist->artist.toStdString());
        }
        if (liked.size() >= 5000 && follows.size() >= 1000 && saved.size() >= 1000) break;
    }
    return {
        {"liked_tracks", liked},
        {"subscriptions", follows},
        {"album_subscriptions", saved},
        {"follow_order", order},
        {"app_settings",
         {{"volume", 40 + variant}, {"shuffle", variant % 2 == 1}, {"repeat", "album"}, {"theme", "dark"}}}};
}

int player_data_apply(const std::vector<std::string>& args) {
    const int runs = args.empty() ? 7 : std::max(1, std::stoi(args[0]));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::filesystem::path library = tavrin::bench::ensure_synthetic_library(200000);
    App app;
    QTemporaryDir data;
    tavrin::ui::MusicApp window(window_config(data, QString::fromStdString(library.string())));
    window.resize(1280, 800);
    QEventLoop prefilled;
    QObject::connect(&window, &tavrin::ui::MusicApp::library_prefilled, &prefilled, &QEventLoop::quit);
    window.show();
    prefilled.exec();
    const tavrin::ArtistList& artists = window.library_manager->get_library();
    if (artists.empty()) {
        std::cerr << "player-data-apply: the library did not load\n";
        return 1;
    }
    window.navigator()->show_all_artists();
    QApplication::processEvents();
    const tavrin::Json records[2] = {account_record(artists, 0), account_record(artists, 1)};

    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        const tavrin::Json& record = records[i % 2];
        const auto start = clock_type::now();
        window.account_sync()->apply(record);
        QApplication::processEvents();
        samples.push_back(ms_since(start));
    }
    tavrin::measure::print_figure("player_data_apply_5000_ms", samples, "ms");
    window.close();
    return 0;
}

} // namespace

TAVRIN_MEASURE_SUBCOMMAND("accent-change", "a swatch clicked until the window has repainted [ROUNDS]",
                          accent_change);
TAVRIN_MEASURE_SUBCOMMAND("player-data-apply",
                          "an account record of 5 000 likes applied over the 200 000-track library [RUNS]",
                          player_data_apply);
