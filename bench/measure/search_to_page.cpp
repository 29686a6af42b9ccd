// search-to-page: on the 200 000-track synthetic library, the time from the search pause (the
// debounce timer's time-out) to the results page filled, laid out and repainted, through
// the real window: the query crosses to the search thread, is searched there and its hits come
// back to the page. Measured over the benchmarks' query mix, three rounds.
//
//   search_to_page_200000_ms   debounce fired -> page filled, laid out and repainted
//   fast_search_200000_ms      the same queries searched directly on the window's library, on
//                              this thread: what the hand-off and the page add comes on top
//
// The synthetic library is the window's cache file and the server is down, so the window and
// its search thread both load that library and nothing replaces it. Its covers given as full
// URLs are made server paths first, so the rows' cover loaders ask only the loopback address.

#include "measure.h"

#include "app/config.h"
#include "bench_common.h"
#include "synth_library.h"
#include "ui/main_window/music_app.h"
#include "ui/pages/search_results_page.h"
#include "workers/search_controller.h"
#include "workers/search_worker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <string>

namespace {

using namespace tavrin;

constexpr int ROUNDS = 3;
constexpr int ANSWER_TIMEOUT_MS = 120000;
const QString DOWN_SERVER = QStringLiteral("http://127.0.0.1:9");

// "https://host/c/1.png" -> "/c/1.png"; a server path stays as it is.
void keep_covers_local(QString& cover) {
    if (!cover.startsWith(QLatin1String("http"))) return;
    const qsizetype host = cover.indexOf(QLatin1String("://"));
    const qsizetype path = host < 0 ? -1 : cover.indexOf(u'/', host + 3);
    cover = path < 0 ? QString() : cover.mid(path);
}

// The synthetic library as a cache file at `path`, with local covers.
bool write_library(const QString& path) {
    const std::filesystem::path synthetic = bench::ensure_synthetic_library(200000);
    ArtistList artists = library_io::read_cache(QString::fromStdString(synthetic.string()));
    if (artists.empty()) return false;
    for (const ArtistPtr& artist : artists) {
        keep_covers_local(artist->cover);
        for (const AlbumPtr& album : artist->albums)
            keep_covers_local(album->cover);
    }
    library_io::write_cache(path, artists);
    return QFile::exists(path);
}

// Sends `query` as the debounce would and returns the milliseconds until the page shows it
// filled, laid out and painted; negative when no answer came.
double time_query(ui::MusicApp& window, const QString& query) {
    // The text goes in without starting the debounce: the measurement starts where it fires.
    window.search_bar()->blockSignals(true);
    window.search_bar()->setText(query);
    window.search_bar()->blockSignals(false);
    window.search()->set_text(query);
    const int generation = window.search()->generation() + 1;
    QEventLoop loop;
    bool answered = false;
    // Connected after the window, so this runs once the window has filled the page.
    const auto connection = QObject::connect(
        window.search_worker(), &SearchWorker::finished, &loop,
        [&](const SearchResults&, int g) {
            if (g != generation) return;
            answered = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(ANSWER_TIMEOUT_MS, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    window.search()->send();
    loop.exec();
    // The window's own event loop then polishes, lays out and repaints what changed, once.
    QApplication::processEvents();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    QObject::disconnect(connection);
    return answered ? ms : -1;
}

int search_to_page(const std::vector<std::string>&) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TAVRIN_SERVER_URL", DOWN_SERVER.toUtf8());
    int argc = 1;
    char name[] = "tavrin-measure";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const QString cache = dir.filePath(QStringLiteral("library_cache.json"));
    if (!dir.isValid() || !write_library(cache) || !config::initialize(dir.path(), dir.path())) {
        std::fputs("search-to-page: cannot prepare the library\n", stderr);
        return 1;
    }

    AppConfig window_config = config::app_config();
    window_config.library_cache_file = cache;
    window_config.server_url = DOWN_SERVER;
    ui::MusicApp window(window_config);
    window.show();
    {
        QEventLoop loop;
        QObject::connect(&window, &ui::MusicApp::library_loaded, &loop, &QEventLoop::quit);
        QTimer::singleShot(ANSWER_TIMEOUT_MS, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The first query makes the search thread load its own copy of the library: not a figure.
    if (time_query(window, QStringLiteral("love")) < 0) {
        std::fputs("search-to-page: the search thread did not answer\n", stderr);
        return 1;
    }

    std::vector<double> to_page, direct;
    for (int round = 0; round < ROUNDS; ++round) {
        for (const char16_t* q : bench::QUERY_MIX) {
            const QString query = QString::fromUtf16(q);
            const double ms = time_query(window, query);
            if (ms >= 0) to_page.push_back(ms);
            QElapsedTimer clock;
            clock.start();
            const auto hits = window.library_manager->fast_search(query);
            direct.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
    }
    measure::print_figure("search_to_page_200000_ms", to_page, "ms");
    measure::print_figure("fast_search_200000_ms", direct, "ms");
    window.close();
    return 0;
}

} // namespace

TAVRIN_MEASURE_SUBCOMMAND(
    "search-to-page",
    "search: debounce fired to results page laid out, 200 000 tracks (and fast_search alone)",
    search_to_page);
