// server-scan: how long the reference server takes to scan a large music folder (first scan on
// every core and on one thread, a re-scan with nothing changed, the first scan after a restart
// with the tag cache), and how quickly it answers /music/library for a very large library, with
// and without gzip.
//
// The folder holds real MP3 files: one short tone encoded once with ffmpeg, copied and tagged
// with TagLib as Artist NNN/Album NN/NN - Song.mp3 (ten tracks an album, ten albums an
// artist). It is kept in the bench data folder and reused by later runs.

#include "measure.h"
#include "synth_library.h"

#include "server/library_source.h"
#include "support/audio_fixtures.h"
#include "support/server_process.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

namespace {
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using tavrin::server::LibraryOptions;
using tavrin::server::LibrarySource;

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Processor time of this process so far, every thread's, in seconds: on a busy machine the wall
// time of a scan says more about the neighbours than about the scan.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Makes (or reuses) a folder of `count` tagged MP3 files. Empty on failure.
QString ensure_music_folder(int count) {
    const QString dir = QString::fromStdString(
        (tavrin::bench::bench_data_dir() / ("music_" + std::to_string(count))).string());
    const QString done = dir + "/.complete";
    if (QFile::exists(done)) return dir;
    QDir(dir).removeRecursively();
    tavrin::test::AudioTemplates audio;
    const auto start = clock_type::now();
    for (int i = 0; i < count; ++i) {
        const int artist = i / 100, album = i / 10 % 10, track = i % 10 + 1;
        tavrin::test::AudioTags tags;
        tags.artist = QStringLiteral("Artist %1").arg(artist, 3, 10, QLatin1Char('0'));
        tags.album = QStringLiteral("Album %1").arg(album, 2, 10, QLatin1Char('0'));
        tags.title = QStringLiteral("Song %1").arg(i);
        tags.track = track;
        tags.year = 1960 + album;
        const QString path = QStringLiteral("%1/%2/%3/%4 - Song.mp3")
                                 .arg(dir, tags.artist, tags.album)
                                 .arg(track, 2, 10, QLatin1Char('0'));
        if (!audio.write(path, tags)) {
            std::cerr << "server-scan: " << audio.error().toStdString() << "\n";
            return {};
        }
    }
    QFile marker(done);
    if (!marker.open(QIODevice::WriteOnly)) return {};
    std::cerr << "server-scan: made " << count << " tagged files in " << dir.toStdString() << " ("
              << ms_since(start) / 1000 << " s)\n";
    return dir;
}

bool scan_figures(int files, int runs) {
    const QString music = ensure_music_folder(files);
    if (music.isEmpty()) return false;
    QTemporaryDir data;
    const fs::path db = fs::path(data.path().toStdString()) / "server.sqlite3";
    LibraryOptions options;
    options.music_dir = fs::canonical(music.toStdString());
    options.cache_db = db;
    const auto limit = std::chrono::minutes(10);
    const std::string n = std::to_string(files);

    // A first scan, with the tag cache emptied: its wall and processor times go to `wall` and
    // `cpu`. The source is left to the caller for what follows.
    const auto first_scan = [&](const LibraryOptions& o, std::vector<double>& wall,
                                std::vector<double>& cpu) {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(fs::path(db.string() + suffix));
        const auto start = clock_type::now();
        const double cpu_start = cpu_seconds();
        auto source = std::make_unique<LibrarySource>(o);
        source->start();
        if (!source->wait_for_first_scan(limit)) return std::unique_ptr<LibrarySource>();
        wall.push_back(ms_since(start) / 1000);
        cpu.push_back(cpu_seconds() - cpu_start);
        return source;
    };

    // The first scan on one thread as well, taken beside the other on the same machine.
    std::vector<double> one_thread, one_thread_cpu, first_cpu;
    LibraryOptions single = options;
    single.scan_threads = 1;
    for (int r = 0; r < runs; ++r)
        if (!first_scan(single, one_thread, one_thread_cpu)) return false;

    std::vector<double> first, unchanged, restart;
    for (int r = 0; r < runs; ++r) {
        const auto scanned = first_scan(options, first, first_cpu);
        if (!scanned) return false;
        LibrarySource& source = *scanned;
        const auto stats = source.last_scan_stats();
        if (stats.files != size_t(files) || stats.read != size_t(files)) {
            std::cerr << "server-scan: the first scan found " << stats.files << " files and read "
                      << stats.read << "\n";
            return false;
        }
        const auto again = clock_type::now();
        if (!source.rescan_and_wait(limit)) return false;
        unchanged.push_back(ms_since(again));
        if (source.last_scan_stats().read != 0) return false;
    }
    for (int r = 0; r < runs; ++r) {
        const auto start = clock_type::now();
        LibrarySource source(options);
        source.start();
        if (!source.wait_for_first_scan(limit)) return false;
        restart.push_back(ms_since(start) / 1000);
        if (source.last_scan_stats().read != 0) {
            std::cerr << "server-scan: the scan after a restart read " << source.last_scan_stats().read
                      << " files\n";
            return false;
        }
    }
    tavrin::measure::print_figure("scan_" + n + "_files_s", first, "s");
    tavrin::measure::print_figure("scan_" + n + "_files_one_thread_s", one_thread, "s");
    tavrin::measure::print_figure("scan_" + n + "_files_cpu_s", first_cpu, "s");
    tavrin::measure::print_figure("scan_" + n + "_files_one_thread_cpu_s", one_thread_cpu, "s");
    tavrin::measure::print_figure("rescan_" + n + "_unchanged_ms", unchanged, "ms");
    tavrin::measure::print_figure("restart_scan_" + n + "_s", restart, "s");
    return true;
}

bool answer_figures(int tracks, int runs) {
    const fs::path library = tavrin::bench::ensure_synthetic_library(std::uint64_t(tracks));
    tavrin::test::ServerProcess server;
    if (!QFile::copy(QString::fromStdString(library.string()), server.music_dir() + "/library.json"))
        return false;
    if (!server.start()) {
        std::cerr << "server-scan: " << server.error().toStdString() << "\n";
        return false;
    }
    httplib::Client client("127.0.0.1", server.port());
    client.set_decompress(false);
    client.set_read_timeout(60);
    const std::string n = std::to_string(tracks);
    for (const bool gzip : {true, false}) {
        const httplib::Headers headers{{"Accept-Encoding", gzip ? "gzip" : "identity"}};
        size_t bytes = 0;
        std::vector<double> times;
        for (int r = 0; r <= runs; ++r) { // the first request reads the manifest: not counted
            const auto start = clock_type::now();
            const auto res = client.Get("/music/library", headers);
            const double ms = ms_since(start);
            if (!res || res->status != 200) return false;
            bytes = res->body.size();
            if (r > 0) times.push_back(ms);
        }
        // The client asks for gzip: its answer is the headline figure.
        tavrin::measure::print_figure("library_answer_" + n + (gzip ? "" : "_identity") + "_ms", times, "ms");
        tavrin::measure::print_figure("library_answer_" + n + (gzip ? "_gzip" : "_identity") + "_bytes",
                                      {double(bytes)}, "bytes");
    }
    return true;
}

int run(const std::vector<std::string>& args) {
    int files = 20000, tracks = 200000, runs = 3;
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--files")
            files = std::stoi(args[i + 1]);
        else if (args[i] == "--tracks")
            tracks = std::stoi(args[i + 1]);
        else if (args[i] == "--runs")
            runs = std::stoi(args[i + 1]);
    }
    std::unique_ptr<QCoreApplication> app;
    int argc = 1;
    char name[] = "tavrin-measure";
    char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
    if (!scan_figures(files, runs)) {
        std::cerr << "server-scan: the scan measurement failed\n";
        return 1;
    }
    if (!answer_figures(tracks, runs * 3)) {
        std::cerr << "server-scan: the library answer measurement failed\n";
        return 1;
    }
    return 0;
}

} // namespace

TAVRIN_MEASURE_SUBCOMMAND("server-scan",
                          "[--files N] [--tracks N] [--runs N]: scan of N tagged files (first, unchanged, "
                          "after a restart) and the /music/library answer for a library of N tracks",
                          run);
