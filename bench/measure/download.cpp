// download: saving a 20-track album of 10 MB files from the reference server on 127.0.0.1,
// through the main window's album download (worker thread, progress dialog, closing summary),
// into a folder on the local disk:
//
//   download_album_mb_per_s   megabytes (10^6 bytes) of the album over the time from the request
//                             until the download has ended
//   download_client_mb_per_cpu_s  the same megabytes over the processor time this process spent
//                             (every thread): what the client itself costs, apart from the
//                             server and the rest of the machine
//   download_peak_rss_growth_mb  how far the process's peak resident memory rose over the
//                             download above what it held before it (the files never sit in
//                             memory whole)
//
//   tavrin-measure download [--runs N] [--tracks N] [--mb N]     (defaults 3, 20 and 10)

#include "measure.h"

#include "core/library/records.h"
#include "support/server_process.h"
#include "support/window_config.h"
#include "ui/dialogs/download_dialogs.h"
#include "ui/main_window/music_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace tavrin;
using clock_type = std::chrono::steady_clock;

// Processor time of the whole process so far, in seconds.
double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Starts the peak resident memory over from what the process holds now.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool write_random_file(const QString& path, qint64 bytes, quint32 seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QRandomGenerator generator(seed);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = bytes; left > 0; left -= block.size()) {
        generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        if (file.write(block.constData(), std::min<qint64>(left, block.size())) < 0) return false;
    }
    return true;
}

int download(const std::vector<std::string>& args) {
    int runs = 3, tracks = 20, mb = 10;
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--runs") runs = std::max(1, std::stoi(args[i + 1]));
        if (args[i] == "--tracks") tracks = std::max(1, std::stoi(args[i + 1]));
        if (args[i] == "--mb") mb = std::max(1, std::stoi(args[i + 1]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "tavrin-measure";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    test::ServerProcess server;
    const qint64 file_bytes = qint64(mb) * 1000 * 1000;
    auto artist = std::make_shared<ArtistRecord>();
    artist->artist = QStringLiteral("Artist");
    auto album = std::make_shared<AlbumRecord>();
    album->title = QStringLiteral("Album");
    for (int i = 0; i < tracks; ++i) {
        const QString file = QStringLiteral("album/%1.mp3").arg(i);
        if (!QDir().mkpath(QDir(server.music_dir()).filePath(QStringLiteral("album"))) ||
            !write_random_file(QDir(server.music_dir()).filePath(file), file_bytes, quint32(i + 1))) {
            std::cerr << "download: cannot write the album\n";
            return 1;
        }
        auto track = std::make_shared<TrackRecord>();
        track->title = QStringLiteral("Track %1").arg(i + 1);
        track->url = QStringLiteral("/stream/") + file;
        album->tracks.push_back(track);
    }
    // A hand-made library, so that the server does not spend the measured time reading the tags
    // of files it is about to stream (random bytes: the tag reader searches all 10 MB of each).
    if (!server.write_manifest("[]")) {
        std::cerr << "download: cannot write the library\n";
        return 1;
    }
    if (!server.start()) {
        std::cerr << "download: " << server.error().toStdString() << "\n";
        return 1;
    }

    QTemporaryDir data;
    QTemporaryDir target;
    ui::MusicApp window(test::window_config(data.filePath(QStringLiteral("settings.json")),
                                            data.filePath(QStringLiteral("cache.json")), server.url()));
    window.show();

    std::vector<double> speed, cpu, growth;
    for (int run = 0; run < runs; ++run) {
        const QString folder = target.filePath(QString::number(run));
        QSignalSpy done(window.download_dialogs(), &ui::DownloadDialogs::finished);
        const double rss_before_mb = double(tavrin::measure::proc_status_kb("self", "VmRSS:")) / 1024.0;
        reset_peak_rss();
        const auto start = clock_type::now();
        const double cpu_start = process_cpu_seconds();
        window.download_dialogs()->download_album(album, artist, folder);
        if (!done.wait(600000) || done.first().at(0).toInt() != tracks) {
            std::cerr << "download: the album did not arrive whole\n";
            return 1;
        }
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        const double cpu_seconds = process_cpu_seconds() - cpu_start;
        growth.push_back(double(tavrin::measure::proc_status_kb("self", "VmHWM:")) / 1024.0 - rss_before_mb);
        speed.push_back(double(file_bytes) * tracks / 1e6 / seconds);
        cpu.push_back(double(file_bytes) * tracks / 1e6 / cpu_seconds);
        if (auto* box = window.download_dialogs()->summary()) box->close();
        QDir(folder).removeRecursively();
    }
    tavrin::measure::print_figure("download_album_mb_per_s", speed, "MB/s");
    tavrin::measure::print_figure("download_client_mb_per_cpu_s", cpu, "MB/s");
    tavrin::measure::print_figure("download_peak_rss_growth_mb", growth, "MB");
    return 0;
}

} // namespace

TAVRIN_MEASURE_SUBCOMMAND("download",
                          "download_album_mb_per_s, download_peak_rss_growth_mb: a 20-track album of 10 MB "
                          "files saved from the server on 127.0.0.1 [--runs N] [--tracks N] [--mb N]",
                          download);
