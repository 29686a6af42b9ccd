// liked-album, like-toggle and sidebar: what a heavy listener's likes and follows cost on the
// interface thread, in a window signed in to a reference server on 127.0.0.1 (an empty music
// folder, so the window keeps the 200 000-track synthetic library read from its cache file, as
// at start).
//
//   liked_album_5000_ms   "Понравившиеся треки" opened with 5 000 liked tracks, until laid out
//                         and painted
//   like_toggle_5000_ms   one click on the bar's heart with 5 000 likes, until the bar, the row
//                         and the panel show it: the interface thread's share (the local copy
//                         and the server's save are written on threads of the store's own)
//   like_written_5000_ms  the same click until the local copy on disk holds it
//   sidebar_1000_ms       the library panel built with 1 000 followed artists and 1 000 saved
//                         albums, until painted (covers load afterwards, through the pool)

#include "measure.h"

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_lists.h"
#include "core/accounts/account_manager.h"
#include "core/library/library_manager.h"
#include "core/player/player_controller.h"
#include "support/accounts.h"
#include "support/server_process.h"
#include "synth_library.h"
#include "ui/main_window/music_app.h"
#include "ui/pages/album_page.h"
#include "ui/pages/track_row.h"
#include "ui/playback_controls.h"
#include "ui/sidebar/sidebar.h"
#include "ui/styles/styles.h"

#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

namespace {

using namespace tavrin;
using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// 5 000 liked tracks spread over the library, and `follows` followed artists and as many saved
// albums, in an order that `variant` turns around (so that two records build different panels).
Json account_lists(const ArtistList& library, size_t follows, int variant) {
    Json liked = Json::array(), artists = Json::array(), albums = Json::array(), order = Json::array();
    // Two tracks of each album, artists spread over the whole library.
    const size_t step = std::max<size_t>(1, library.size() / 1500);
    for (size_t i = 0; i < library.size() && liked.size() < 5000; i += step)
        for (const AlbumPtr& album : library[i]->albums)
            for (size_t t = 0; t < album->tracks.size() && t < 2 && liked.size() < 5000; ++t) {
                const TrackPtr& track = album->tracks[t];
                liked.push_back({{"url", track->url.toStdString()},
                                 {"artist_name", library[i]->artist.toStdString()},
                                 {"album_title", album->title.toStdString()},
                                 {"track_title", track->title.toStdString()},
                                 {"album_id", album->album_id.toStdString()}});
            }
    for (size_t i = 0; i < library.size() && artists.size() < follows; ++i) {
        const ArtistPtr& artist = library[i];
        artists.push_back(artist->artist.toStdString());
        order.push_back("artist::" + artist->artist.toStdString());
        if (!artist->albums.empty()) {
            const std::string key =
                artist->artist.toStdString() + "||" + artist->albums[0]->title.toStdString();
            albums.push_back(key);
            order.push_back("album::" + key);
        }
    }
    if (variant % 2 == 1) {
        Json reversed = Json::array();
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            reversed.push_back(*it);
        order = reversed;
    }
    return {{"liked_tracks", liked},
            {"subscriptions", artists},
            {"album_subscriptions", albums},
            {"follow_order", order}};
}

struct SignedInWindow {
    int argc = 1;
    char name[16] = "tavrin-measure";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    std::unique_ptr<test::ServerProcess> server;
    QTemporaryDir data;
    std::unique_ptr<ui::MusicApp> window;
    std::string error;

    // A window signed in to a fresh account whose record holds `lists`.
    bool open(const std::function<Json(const ArtistList&)>& lists) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        const std::filesystem::path library = bench::ensure_synthetic_library(200000);
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        ui::apply_palette(*app);
        server = std::make_unique<test::ServerProcess>(QString(), QString(), test::account_server_args());
        if (!server->start()) return fail("the server did not start: " + server->error().toStdString());
        auto accounts = std::make_shared<AccountManager>(test::account_options(server->url(), {}));
        if (!accounts->register_account(test::unique_login(), QStringLiteral("measure-password"), false))
            return fail("no account");
        // The lists go to the server first: the window applies them as a sign-in on a new machine.
        const ArtistList artists = library_io::read_cache(QString::fromStdString(library.string()));
        if (artists.empty()) return fail("no library");
        if (!accounts->save_player_data(lists(artists))) return fail("the lists were not saved");

        AppConfig config;
        config.server_url = server->url();
        config.settings_file = data.filePath(QStringLiteral("app_settings.json"));
        config.library_cache_file = QString::fromStdString(library.string());
        config.player_data_dir = data.filePath(QStringLiteral("player_data"));
        window = std::make_unique<ui::MusicApp>(accounts, config);
        window->resize(1280, 800);
        QEventLoop loaded;
        QObject::connect(window.get(), &ui::MusicApp::library_loaded, &loaded, &QEventLoop::quit);
        window->show();
        loaded.exec();
        if (!QTest::qWaitFor([&] { return !window->account_data()->fetching() && window->state_restored(); },
                             60000))
            return fail("the account's record did not arrive");
        if (window->account_data()->liked_tracks().empty()) return fail("the account has no likes");
        QApplication::processEvents();
        return true;
    }

    bool fail(const std::string& why) {
        error = why;
        return false;
    }

    ~SignedInWindow() {
        if (window) window->close();
        window.reset();
        server.reset();
    }
};

int liked_album(const std::vector<std::string>& args) {
    const int runs = args.empty() ? 7 : std::max(1, std::stoi(args[0]));
    SignedInWindow w;
    if (!w.open([](const ArtistList& library) { return account_lists(library, 10, 0); })) {
        std::cerr << "liked-album: " << w.error << "\n";
        return 1;
    }
    ui::MusicApp& window = *w.window;
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        window.navigator()->go_home();
        // The previous build's length prober (its tracks without a length, 12 % of them) is
        // stopped outside the figure: tearing down its player is the media backend's cost, the
        // same for every album switch, not the liked tracks'.
        window.album_page()->_stop_duration_loader();
        QApplication::processEvents();
        const auto start = clock_type::now();
        window.navigator()->show_liked_tracks();
        QApplication::processEvents();
        window.repaint();
        samples.push_back(ms_since(start));
    }
    const auto& tracks = window.album_page()->current_album()->tracks;
    if (tracks.size() != window.account_data()->liked_tracks().size()) {
        std::cerr << "liked-album: the album has " << tracks.size() << " tracks\n";
        return 1;
    }
    measure::print_figure("liked_album_5000_ms", samples, "ms");
    return 0;
}

int like_toggle(const std::vector<std::string>& args) {
    const int runs = args.empty() ? 20 : std::max(2, std::stoi(args[0]));
    SignedInWindow w;
    if (!w.open([](const ArtistList& library) { return account_lists(library, 10, 0); })) {
        std::cerr << "like-toggle: " << w.error << "\n";
        return 1;
    }
    ui::MusicApp& window = *w.window;
    // An album of the library open, its first track in the player (paused), a dozen rows in
    // the panel.
    const ArtistList library = window.library_manager->get_library();
    const ArtistPtr artist = library[library.size() / 2];
    const AlbumPtr album = artist->albums.front();
    window.navigator()->show_album(album, artist);
    window.player->prime(album, artist, 0);
    window.controls()->set_like_state(window.account_lists()->is_liked(*album->tracks.front()), true);
    QApplication::processEvents();
    const size_t likes = window.account_data()->liked_tracks().size();
    std::vector<double> samples, written;
    for (int i = 0; i < runs; ++i) {
        const bool was = window.controls()->liked();
        const auto start = clock_type::now();
        window.controls()->like_btn->click();
        window.repaint();
        samples.push_back(ms_since(start));
        window.account_data()->flush_local_copy();
        written.push_back(ms_since(start));
        if (window.controls()->liked() == was || !window.album_page()->row_for_track(0) ||
            window.album_page()->row_for_track(0)->liked() == was) {
            std::cerr << "like-toggle: the heart did not change\n";
            return 1;
        }
        // The saves queue behind each other; between clicks the interface gets its turn.
        QApplication::processEvents();
    }
    if (window.account_data()->liked_tracks().size() != likes) {
        std::cerr << "like-toggle: the likes did not come back to " << likes << "\n";
        return 1;
    }
    measure::print_figure("like_toggle_5000_ms", samples, "ms");
    measure::print_figure("like_written_5000_ms", written, "ms");
    return 0;
}

int sidebar(const std::vector<std::string>& args) {
    const int runs = args.empty() ? 7 : std::max(1, std::stoi(args[0]));
    SignedInWindow w;
    Json records[2];
    if (!w.open([&](const ArtistList& library) {
            records[0] = account_lists(library, 1000, 0);
            records[1] = account_lists(library, 1000, 1);
            return records[0];
        })) {
        std::cerr << "sidebar: " << w.error << "\n";
        return 1;
    }
    ui::MusicApp& window = *w.window;
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        {
            // The lists change without their signal: the rebuild is what is timed.
            const QSignalBlocker quiet(window.account_data());
            window.account_data()->apply_record(records[(i + 1) % 2]);
        }
        const auto start = clock_type::now();
        window.sidebar()->load_account_content(window.account_lists()->has_liked_tracks(),
                                               window.account_lists()->panel_entries());
        window.sidebar()->repaint();
        samples.push_back(ms_since(start));
    }
    if (window.sidebar()->list()->count() < 1000) {
        std::cerr << "sidebar: " << window.sidebar()->list()->count() << " rows\n";
        return 1;
    }
    measure::print_figure("sidebar_1000_ms", samples, "ms");
    return 0;
}

} // namespace

TAVRIN_MEASURE_SUBCOMMAND("liked-album",
                          "the liked tracks (5 000) opened over the 200 000-track library [RUNS]",
                          liked_album);
TAVRIN_MEASURE_SUBCOMMAND("like-toggle", "one heart click with 5 000 likes, until shown and written [RUNS]",
                          like_toggle);
TAVRIN_MEASURE_SUBCOMMAND("sidebar", "the library panel built with 1 000 artists and 1 000 albums [RUNS]",
                          sidebar);
