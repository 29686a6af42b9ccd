#include "support/audio_fixture.h"

#include "support/files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <cmath>

namespace tavrin::test {

FixtureAlbum write_fixture_album(const ServerProcess& server, const QList<int>& track_ms,
                                 const Json& extra_tracks) {
    Json tracks = Json::array();
    for (int i = 0; i < track_ms.size(); ++i) {
        const QString name = QStringLiteral("%1.wav").arg(i + 1, 2, 10, QLatin1Char('0'));
        // Pitches a fifth apart, so that tracks are told apart by ear when debugging.
        write_file(QDir(server.music_dir()).filePath(QStringLiteral("Fixture/Album/") + name),
                   wav_tone(track_ms[i], 330.0 * std::pow(1.5, i % 4)));
        tracks.push_back({{"title", "Track " + std::to_string(i + 1)},
                          {"url", "/stream/Fixture/Album/" + name.toStdString()},
                          {"duration", track_ms[i]}});
    }
    if (extra_tracks.is_array())
        for (const Json& t : extra_tracks)
            tracks.push_back(t);
    Json album = {{"title", "Fixture Album"}, {"album_id", "fixture-album"}, {"tracks", tracks}};
    Json artist = {{"artist", "Fixture Artist"}, {"albums", Json::array({album})}};
    server.write_manifest(QByteArray::fromStdString(Json::array({artist}).dump()));
    FixtureAlbum out;
    out.artist = artist_from_json(artist);
    out.album = out.artist && !out.artist->albums.empty() ? out.artist->albums.front() : nullptr;
    return out;
}

bool audio_expected() {
    return qEnvironmentVariable("TAVRIN_TEST_ENV") == QStringLiteral("1");
}

QByteArray pactl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    QByteArray out = p.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

double record_monitor_rms(const QString& sink, int milliseconds) {
    // parec writes straight into a file: through a pipe, the samples it holds are lost when it
    // is told to stop.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("monitor.raw"));
    QProcess rec;
    rec.setStandardOutputFile(file);
    rec.start(QStringLiteral("parec"),
              {QStringLiteral("-d"), sink + QStringLiteral(".monitor"), QStringLiteral("--format=s16le"),
               QStringLiteral("--channels=1"), QStringLiteral("--rate=8000"), QStringLiteral("--raw"),
               QStringLiteral("--latency-msec=20")});
    if (!rec.waitForStarted(5000)) return -1;
    // parec takes a while to connect, and the sink's monitor delivers in bursts: wait for the
    // samples asked for rather than for a time.
    const qint64 wanted = qint64(milliseconds) * 8000 / 1000 * 2;
    wait_until([&] { return QFileInfo(file).size() >= wanted; }, milliseconds + 5000);
    rec.terminate();
    if (!rec.waitForFinished(5000)) {
        rec.kill();
        rec.waitForFinished(2000);
    }
    const QByteArray raw = read_file(file);
    const qsizetype samples = raw.size() / 2;
    if (samples == 0) return -1;
    double sum = 0;
    for (qsizetype i = 0; i < samples; ++i) {
        const auto s = qint16(quint8(raw[2 * i]) | (quint16(quint8(raw[2 * i + 1])) << 8));
        sum += double(s) * s;
    }
    return std::sqrt(sum / double(samples)) / 32768.0;
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(5);
    }
    return true;
}

} // namespace tavrin::test
