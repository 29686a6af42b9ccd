// subsonic-sync: the client's reading of a Subsonic server's whole library, against the
// reference server's Subsonic API (token authentication with an app password) over a
// 20 000-track synthetic library on loopback.
//
// - subsonic_first_sync_20000_s: the whole library read into records (pages of an empty
//   search, several in flight), as a first start does;
// - subsonic_resync_unchanged_ms: a background re-sync that finds the library unchanged.

#include "measure.h"
#include "synth_library.h"

#include "core/library/subsonic_library_source.h"
#include "core/net/subsonic.h"
#include "support/server_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace {
using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

size_t track_count(const tavrin::ArtistList& library) {
    size_t count = 0;
    for (const auto& artist : library)
        for (const auto& album : artist->albums)
            count += album->tracks.size();
    return count;
}

int run(const std::vector<std::string>& args) {
    int runs = 5;
    std::uint64_t tracks = 20000;
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--runs")
            runs = std::stoi(args[i + 1]);
        else if (args[i] == "--tracks")
            tracks = std::stoull(args[i + 1]);
    }
    std::unique_ptr<QCoreApplication> app;
    int argc = 1;
    char name[] = "tavrin-measure";
    char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

    tavrin::test::ServerProcess server;
    {
        std::ifstream in(tavrin::bench::ensure_synthetic_library(tracks));
        std::stringstream text;
        text << in.rdbuf();
        if (!server.write_manifest(QByteArray::fromStdString(text.str())) || !server.start()) {
            std::cerr << "subsonic-sync: " << server.error().toStdString() << "\n";
            return 1;
        }
    }
    httplib::Client client("127.0.0.1", server.port());
    const nlohmann::json account = {{"login", "measure"}, {"password", "measure-1"}};
    client.Post("/auth/register", account.dump(), "application/json");
    const auto created = client.Post("/auth/app_passwords/create", account.dump(), "application/json");
    if (!created || created->status != 200) {
        std::cerr << "subsonic-sync: cannot make an app password\n";
        return 1;
    }
    const QString key =
        QString::fromStdString(nlohmann::json::parse(created->body)["password"].get<std::string>());
    auto connection = std::make_shared<const tavrin::SubsonicServerConnection>(
        server.url(),
        tavrin::SubsonicAuth{QStringLiteral("measure"), key, tavrin::SubsonicAuth::Mode::token});

    // The server reads its manifest in the background: the first full answer is waited for.
    size_t expected = 0;
    for (int i = 0; i < 600 && expected < tracks; ++i) {
        tavrin::SubsonicLibrarySource warm(connection, {});
        expected = track_count(warm.fetch({}));
    }
    if (expected == 0) {
        std::cerr << "subsonic-sync: the library stays empty\n";
        return 1;
    }
    const QString stamp = server.data_dir() + QStringLiteral("/sync.stamp");
    std::vector<double> first, again;
    for (int r = 0; r < runs; ++r) {
        QFile::remove(stamp);
        tavrin::SubsonicLibrarySource source(connection, stamp);
        const auto start = clock_type::now();
        const tavrin::ArtistList library = source.fetch({});
        first.push_back(ms_since(start) / 1000.0);
        if (track_count(library) != expected) {
            std::cerr << "subsonic-sync: read " << track_count(library) << " tracks of " << expected << "\n";
            return 1;
        }
    }
    for (int r = 0; r < runs * 6; ++r) {
        // A new start: the stamp comes from the file the last sync wrote.
        tavrin::SubsonicLibrarySource source(connection, stamp);
        const auto start = clock_type::now();
        const bool unchanged = source.unchanged({});
        again.push_back(ms_since(start));
        if (!unchanged) {
            std::cerr << "subsonic-sync: an unchanged library was read as changed\n";
            return 1;
        }
    }
    tavrin::measure::print_figure("subsonic_first_sync_" + std::to_string(tracks) + "_s", first, "s");
    tavrin::measure::print_figure("subsonic_resync_unchanged_ms", again, "ms");
    return 0;
}

TAVRIN_MEASURE_SUBCOMMAND("subsonic-sync",
                          "a Subsonic server's whole library read by the client, and an unchanged re-sync "
                          "[--tracks N] [--runs N]",
                          run);

} // namespace
