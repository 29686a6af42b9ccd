// Every sample heard, and joins without a gap: one recording of a rising tone, cut at a sample
// that is no frame boundary into two tracks (WAV, FLAC and MP3 with a LAME header, made with
// sox, flac and lame), served by the real tavrin-server on 127.0.0.1 and played by the
// controller into a recording app sink that stands in for the sound server. What reached the
// sink is compared with the recording.

#include "core/player/audio_engine.h"
#include "core/player/player_controller.h"
#include "core/player/replay_gain_settings.h"
#include "core/settings/settings_store.h"
#include "support/app_sink_capture.h"
#include "support/audio_fixture.h"
#include "support/event_loop.h"
#include "support/files.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

using namespace tavrin;
using namespace tavrin::test;

namespace {

constexpr int RATE = 44100;
// The cut: 1.3 s and 7 samples, inside a FLAC block (4096) and an MP3 frame (1152).
constexpr int CUT = 57337;
constexpr int TOTAL = 2 * RATE + 29;

const QString SINK = QStringLiteral("appsink name=capture sync=true "
                                    "caps=audio/x-raw,format=S16LE,layout=interleaved,rate=44100,channels=1");

using Samples = std::vector<qint16>;

Samples samples_of(const QByteArray& raw) {
    Samples out(std::size_t(raw.size() / 2));
    std::memcpy(out.data(), raw.constData(), out.size() * 2);
    return out;
}

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Capture : AppSinkCapture {
    void attach(PlayerController& player) {
        GstElement* bin = player.media_player()->sink();
        GstElement* sink = bin ? gst_bin_get_by_name(GST_BIN(bin), "capture") : nullptr;
        QVERIFY(sink);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &Capture::on_sample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, static_cast<AppSinkCapture*>(this),
                                   nullptr);
        gst_object_unref(sink);
    }

    Samples samples() {
        std::lock_guard lock(mutex);
        return samples_of(data);
    }
};

// The longest run of samples at or near zero: a gap that the join would have left.
int longest_silence(const Samples& s, qint16 below = 64) {
    int longest = 0, run = 0;
    for (qint16 v : s) {
        run = std::abs(int(v)) < below ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// The root mean square of the difference of two equally long spans, full scale 1.0.
double difference(const qint16* a, const qint16* b, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return n ? std::sqrt(sum / double(n)) / 32768.0 : 0;
}

} // namespace

class TestGaplessPlayback : public QObject {
    Q_OBJECT

    ServerProcess _server;
    QTemporaryDir _work;
    Samples _recording; // the whole tone before the cut
    Samples _third;     // the third track's samples
    std::unique_ptr<PlayerController> _player;
    QList<int> _started;
    QList<bool> _states;

    // Writes the two halves in `format` into the server's folder; an album of them (and, for
    // queue changes, a third track of another tone).
    AlbumPtr album_of(const QString& format, ArtistPtr& artist) {
        Json tracks = Json::array();
        const QString folder = QDir(_server.music_dir()).filePath(QStringLiteral("Gapless/") + format);
        QDir().mkpath(folder);
        for (const QString& part : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
            const QString wav = _work.filePath(part + QStringLiteral(".wav"));
            const QString out = QDir(folder).filePath(part + QStringLiteral(".") + format);
            if (!QFile::exists(out)) {
                bool made = true;
                if (format == QStringLiteral("wav"))
                    made = QFile::copy(wav, out);
                else if (format == QStringLiteral("flac"))
                    made = run(QStringLiteral("flac"), {QStringLiteral("--silent"), QStringLiteral("-f"),
                                                        QStringLiteral("-o"), out, wav});
                else
                    made = run(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"),
                                                        QStringLiteral("192"), wav, out});
                if (!made) return nullptr;
            }
            tracks.push_back(
                {{"title", part.toStdString()},
                 {"url", ("/stream/Gapless/" + format + "/" + part + "." + format).toStdString()}});
        }
        Json album = {
            {"title", "Gapless"}, {"album_id", "gapless-" + format.toStdString()}, {"tracks", tracks}};
        Json artist_json = {{"artist", "Gapless Artist"}, {"albums", Json::array({album})}};
        artist = artist_from_json(artist_json);
        return artist && !artist->albums.empty() ? artist->albums.front() : nullptr;
    }

    PlayerController& fresh(Capture& capture, const AlbumPtr& album, const ArtistPtr& artist,
                            const ServerProcess* server = nullptr) {
        PlayerController::Options options{(server ? server : &_server)->url(), {}, {}};
        options.timing.retry_first_ms = 100;
        options.timing.retry_longest_ms = 800;
        options.audio_sink = SINK;
        _player = std::make_unique<PlayerController>(options);
        _player->setup_connections();
        capture.attach(*_player);
        _started.clear();
        _states.clear();
        connect(_player.get(), &PlayerController::track_changed, this,
                [this, album](const TrackPtr& track, const ArtistPtr&, const AlbumPtr&) {
                    const auto it = std::find(album->tracks.begin(), album->tracks.end(), track);
                    _started << int(it - album->tracks.begin());
                });
        connect(_player.get(), &PlayerController::playback_state_changed, this,
                [this](bool playing) { _states << playing; });
        _player->set_album(album, artist);
        return *_player;
    }

    bool stopped() const { return !_states.isEmpty() && !_states.last(); }

    // Albums of one artist: "First" ends with the tone's first part and "Second" begins with its
    // second part, then the other tone; "Other" is the first part again.
    struct Albums {
        ArtistPtr artist;
        AlbumPtr first, second, other;
    };

    Albums albums_of(const QString& format) {
        ArtistPtr made;
        if (!album_of(format, made)) return {};
        auto track = [&](const char* part) {
            const std::string name = std::string(part) + "." + format.toStdString();
            return Json{{"title", part}, {"url", "/stream/Gapless/" + format.toStdString() + "/" + name}};
        };
        const std::string id = format.toStdString();
        const Json first = {
            {"title", "First"}, {"album_id", "first-" + id}, {"tracks", Json::array({track("a")})}};
        const Json second = {{"title", "Second"},
                             {"album_id", "second-" + id},
                             {"tracks", Json::array({track("b"), track("c")})}};
        const Json other = {
            {"title", "Other"}, {"album_id", "other-" + id}, {"tracks", Json::array({track("a")})}};
        const Json artist_json = {{"artist", "Gapless Artist"},
                                  {"albums", Json::array({first, second, other})}};
        Albums made_albums;
        made_albums.artist = artist_from_json(artist_json);
        if (!made_albums.artist || made_albums.artist->albums.size() != 3) return {};
        made_albums.first = made_albums.artist->albums[0];
        made_albums.second = made_albums.artist->albums[1];
        made_albums.other = made_albums.artist->albums[2];
        return made_albums;
    }

    // What the player said, in order: "asked First" (which album follows?), "First 0" (a track of
    // an album started, by its index), "finished First" (the album ran out).
    QStringList _log;

    // Answers as the window does: `follows` after First, from `continuation_wanted` when `early`
    // and from `album_finished` otherwise. Asked about any other album it keeps silent, so that
    // an answer that outlived its queue would show.
    void answer(PlayerController& p, const Albums& albums, bool early, bool follows) {
        _log.clear();
        connect(
            &p, &PlayerController::continuation_wanted, this,
            [&p, albums, early, follows, this](const ArtistPtr&, const AlbumPtr& album) {
                _log << QStringLiteral("asked ") + album->title;
                if (album != albums.first) return;
                p.set_continuation(early && follows
                                       ? std::optional(AlbumContinuation{albums.second, albums.artist})
                                       : std::nullopt);
            },
            Qt::DirectConnection);
        connect(
            &p, &PlayerController::album_finished, this,
            [&p, albums, early, follows, this](const ArtistPtr&, const AlbumPtr& album) {
                _log << QStringLiteral("finished ") + album->title;
                if (album == albums.first && follows) {
                    p.set_album(albums.second, albums.artist);
                    p.play_track(0);
                }
            },
            Qt::DirectConnection);
        connect(&p, &PlayerController::track_changed, this,
                [this](const TrackPtr& track, const ArtistPtr&, const AlbumPtr& album) {
                    const auto it = std::find(album->tracks.begin(), album->tracks.end(), track);
                    _log << album->title + QStringLiteral(" ") +
                                QString::number(int(it - album->tracks.begin()));
                });
    }

    // The tone's first part ("a"), its second ("b") and the other tone ("c"), one after another.
    Samples parts(const QString& letters) const {
        Samples out;
        for (const QChar letter : letters) {
            if (letter == QLatin1Char('a'))
                out.insert(out.end(), _recording.begin(), _recording.begin() + CUT);
            else if (letter == QLatin1Char('b'))
                out.insert(out.end(), _recording.begin() + CUT, _recording.end());
            else
                out.insert(out.end(), _third.begin(), _third.end());
        }
        return out;
    }

private slots:
    void initTestCase() {
        TAVRIN_REQUIRE_AUDIO();
        QVERIFY(_work.isValid());
        QVERIFY2(_server.start(), qPrintable(_server.error()));
        // One recording, a tone rising through the whole of it, cut in two; a third track of
        // another tone.
        const QString tone = _work.filePath(QStringLiteral("tone.wav"));
        // The generator's rate and channels are given before "-n", the file's depth after it.
        const QStringList out16{QStringLiteral("-D"), QStringLiteral("-r"), QString::number(RATE),
                                QStringLiteral("-c"), QStringLiteral("1"),  QStringLiteral("-n"),
                                QStringLiteral("-b"), QStringLiteral("16")};
        QVERIFY(
            run(QStringLiteral("sox"), out16 + QStringList{tone, QStringLiteral("synth"),
                                                           QString::number(TOTAL) + QStringLiteral("s"),
                                                           QStringLiteral("sine"), QStringLiteral("200-2000"),
                                                           QStringLiteral("vol"), QStringLiteral("0.5")}));
        const QString cut = QString::number(CUT) + QStringLiteral("s");
        QVERIFY(
            run(QStringLiteral("sox"), {QStringLiteral("-D"), tone, _work.filePath(QStringLiteral("a.wav")),
                                        QStringLiteral("trim"), QStringLiteral("0"), cut}));
        QVERIFY(
            run(QStringLiteral("sox"), {QStringLiteral("-D"), tone, _work.filePath(QStringLiteral("b.wav")),
                                        QStringLiteral("trim"), cut}));
        QVERIFY(
            run(QStringLiteral("sox"),
                out16 + QStringList{_work.filePath(QStringLiteral("c.wav")), QStringLiteral("synth"),
                                    QStringLiteral("0.5"), QStringLiteral("square"), QStringLiteral("110"),
                                    QStringLiteral("vol"), QStringLiteral("0.5")}));
        const QString raw = _work.filePath(QStringLiteral("tone.raw"));
        QVERIFY(run(QStringLiteral("sox"),
                    {QStringLiteral("-D"), tone, QStringLiteral("-t"), QStringLiteral("raw"), raw}));
        _recording = samples_of(read_file(raw));
        QCOMPARE(int(_recording.size()), TOTAL);
        const QString third = _work.filePath(QStringLiteral("c.raw"));
        QVERIFY(run(QStringLiteral("sox"), {QStringLiteral("-D"), _work.filePath(QStringLiteral("c.wav")),
                                            QStringLiteral("-t"), QStringLiteral("raw"), third}));
        _third = samples_of(read_file(third));
        QVERIFY(!_third.empty());
    }

    void cleanup() { _player.reset(); }

    void formats_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("wav") << QStringLiteral("wav");
        QTest::newRow("flac") << QStringLiteral("flac");
        QTest::newRow("mp3 with a LAME header") << QStringLiteral("mp3");
    }

    // The album to its end: both tracks, every sample, the last one included, and nothing
    // between them.
    void album_join_plays_every_sample_data() { formats_data(); }
    void album_join_plays_every_sample() {
        QFETCH(QString, format);
        ArtistPtr artist;
        AlbumPtr album = album_of(format, artist);
        QVERIFY(album);
        album->tracks.resize(2);
        Capture capture;
        PlayerController& p = fresh(capture, album, artist);
        QVERIFY(p.play_track(0));
        QVERIFY(wait_until([&] { return stopped(); }, 30000));
        QCOMPARE(_started, (QList<int>{0, 1}));
        const Samples heard = capture.samples();
        // Not one sample inserted or dropped, in the lossy format too.
        QCOMPARE(int(heard.size()), TOTAL);
        if (format == QStringLiteral("mp3")) {
            // Lossy: the same tone, in place, around the join and at the end.
            QVERIFY2(longest_silence(heard) < 8, qPrintable(QString::number(longest_silence(heard))));
            for (const int at : {RATE / 2, CUT - 2000, TOTAL - 4000}) {
                const double d = difference(heard.data() + at, _recording.data() + at, 2000);
                QVERIFY2(d < 0.02, qPrintable(QStringLiteral("at %1: %2").arg(at).arg(d)));
            }
        } else {
            QVERIFY(heard == _recording);
        }
    }

    // ReplayGain, set as the settings page stores it: the first track tagged -6.02 dB plays at
    // half its level to its last sample, and the untagged second at the pre-amp (-12.04 dB, a
    // quarter) from its first sample on: the gain changes at the join itself.
    void replaygain_changes_at_the_join() {
        ArtistPtr artist;
        AlbumPtr album = album_of(QStringLiteral("wav"), artist);
        QVERIFY(album);
        album->tracks.resize(2);
        album->tracks[0]->extra = Json{{"replaygain_track_gain", 20 * std::log10(0.5)},
                                       {"replaygain_track_peak", 0.6},
                                       {"replaygain_album_gain", 3.0}};
        Capture capture;
        PlayerController& p = fresh(capture, album, artist);
        SettingsStore settings({});
        settings.update({{REPLAYGAIN_MODE_KEY, "track"}, {REPLAYGAIN_PREAMP_KEY, 20 * std::log10(0.25)}},
                        false);
        follow_replaygain_settings(settings, p);
        QCOMPARE(p.replaygain_mode(), ReplayGainMode::track);
        QVERIFY(p.play_track(0));
        QVERIFY(wait_until([&] { return stopped(); }, 30000));
        QCOMPARE(_started, (QList<int>{0, 1}));
        const Samples heard = capture.samples();
        QCOMPARE(int(heard.size()), TOTAL);
        int worst = 0, worst_at = -1;
        for (int i = 0; i < TOTAL; ++i) {
            const double expected = _recording[std::size_t(i)] * (i < CUT ? 0.5 : 0.25);
            const int off = int(std::lround(std::abs(heard[std::size_t(i)] - expected)));
            if (off > worst) {
                worst = off;
                worst_at = i;
            }
        }
        // Within the rounding of 16-bit samples.
        QVERIFY2(worst <= 2, qPrintable(QStringLiteral("%1 off at sample %2").arg(worst).arg(worst_at)));

        // A change of the settings reaches the player at once.
        settings.update({{REPLAYGAIN_MODE_KEY, "off"}}, false);
        QCOMPARE(p.replaygain_mode(), ReplayGainMode::off);
        QCOMPARE(p.gain_for(*album->tracks[0]), 1.0);
    }

    // Next pressed before the join: the next track from its start, once; the join prepared for
    // it is not taken as well.
    void skip_before_the_join() {
        ArtistPtr artist;
        AlbumPtr album = album_of(QStringLiteral("flac"), artist);
        QVERIFY(album);
        album->tracks.resize(2);
        Capture capture;
        PlayerController& p = fresh(capture, album, artist);
        QVERIFY(p.play_track(0));
        QVERIFY(wait_until([&] { return p.get_current_position() > 200; }, 8000));
        p.play_next();
        QVERIFY(wait_until([&] { return stopped(); }, 30000));
        QCOMPARE(_started, (QList<int>{0, 1}));
        const Samples heard = capture.samples();
        const std::size_t b = std::size_t(TOTAL - CUT);
        QVERIFY(heard.size() > b && heard.size() < std::size_t(TOTAL));
        // It ends with the whole second track, from its first sample to its last.
        QVERIFY(std::equal(heard.end() - std::ptrdiff_t(b), heard.end(), _recording.begin() + CUT));
    }

    // A seek near the end of the first track, after the join was prepared: the join stays whole.
    void seek_before_the_join() {
        ArtistPtr artist;
        AlbumPtr album = album_of(QStringLiteral("flac"), artist);
        QVERIFY(album);
        album->tracks.resize(2);
        Capture capture;
        PlayerController& p = fresh(capture, album, artist);
        QVERIFY(p.play_track(0));
        QVERIFY(wait_until([&] { return p.get_duration() > 0 && p.get_current_position() > 100; }, 8000));
        p.seek_position(80);
        QVERIFY(wait_until([&] { return stopped(); }, 30000));
        QCOMPARE(_started, (QList<int>{0, 1}));
        const Samples heard = capture.samples();
        // From a point of the first track after the seek, everything to the end as recorded.
        const std::size_t tail = std::size_t(TOTAL - CUT + 2000);
        QVERIFY2(heard.size() > tail, qPrintable(QString::number(heard.size())));
        QVERIFY(std::equal(heard.end() - std::ptrdiff_t(tail), heard.end(),
                           _recording.end() - std::ptrdiff_t(tail)));
    }

    // The queue changed after the join was prepared (repeat "track" turned on): the queue's
    // choice wins, as an ordinary change; the other track is never reported.
    void queue_change_before_the_join() {
        ArtistPtr artist;
        AlbumPtr album = album_of(QStringLiteral("wav"), artist);
        QVERIFY(album);
        Capture capture;
        PlayerController& p = fresh(capture, album, artist);
        QVERIFY(p.play_track(0));
        QVERIFY(wait_until([&] { return p.get_current_position() > 100; }, 8000));
        QVERIFY(p.set_repeat_mode(PlayerController::REPEAT_TRACK));
        QVERIFY(wait_until([&] { return _started.size() >= 2; }, 15000));
        QCOMPARE(_started, (QList<int>{0, 0}));
        QVERIFY(p.set_repeat_mode(PlayerController::REPEAT_OFF));
        p.set_album(album, artist); // nothing follows the track playing now
        QVERIFY(
            wait_until([&] { return p.media_player()->mediaStatus() == QMediaPlayer::EndOfMedia; }, 15000));
        QCOMPARE(_started, (QList<int>{0, 0}));
        // The first track, then the first track again from its first sample to its last.
        const Samples heard = capture.samples();
        QVERIFY(heard.size() >= std::size_t(2 * CUT));
        QVERIFY(std::equal(heard.begin(), heard.begin() + CUT, _recording.begin()));
        QVERIFY(std::equal(heard.end() - CUT, heard.end(), _recording.begin()));
    }

    // The album's end joined to the start of the album that follows it: every sample of both,
    // nothing between them, and the player's queue turns to the second album as its first
    // sample sounds, without an end of the first reported or a stop on the way. The second
    // album then goes on as any album does, to its end, where nothing follows.
    void continuation_joins_without_a_gap_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("wav") << QStringLiteral("wav");
        QTest::newRow("flac") << QStringLiteral("flac");
    }
    void continuation_joins_without_a_gap() {
        QFETCH(QString, format);
        const Albums albums = albums_of(format);
        QVERIFY(albums.first);
        Capture capture;
        PlayerController& p = fresh(capture, albums.first, albums.artist);
        answer(p, albums, true, true);
        std::size_t heard_at_switch = 0;
        bool queue_at_switch = false;
        connect(&p, &PlayerController::track_changed, this,
                [&](const TrackPtr& track, const ArtistPtr& artist, const AlbumPtr& album) {
                    if (album != albums.second || track != albums.second->tracks[0]) return;
                    heard_at_switch = capture.samples().size();
                    queue_at_switch = p.current_playing_album() == albums.second &&
                                      p.current_playing_artist() == albums.artist &&
                                      artist == albums.artist && p.current_track() == 0 &&
                                      p.current_track_record() == track;
                });
        QVERIFY(p.play_track(0));
        QVERIFY(wait_until([&] { return stopped(); }, 30000));
        QCOMPARE(_log, (QStringList{"asked First", "First 0", "Second 0", "asked Second", "Second 1",
                                    "finished Second"}));
        QCOMPARE(_states, (QList<bool>{true, false}));
        // The switch came once the first album had reached the output to its last sample.
        QVERIFY(queue_at_switch);
        QVERIFY2(heard_at_switch >= std::size_t(CUT), qPrintable(QString::number(heard_at_switch)));
        const Samples heard = capture.samples();
        QCOMPARE(int(heard.size()), int(parts(QStringLiteral("abc")).size()));
        QVERIFY(heard == parts(QStringLiteral("abc")));
    }

    // Where the next album is not joined: its start is an ordinary one (or playback stops after
    // the album's last sample), and the end of the album is reported as before.
    void no_gapless_continuation_data() {
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<bool>("shuffle");
        QTest::addColumn<bool>("early"); // the answer comes when asked, or only at the end
        QTest::addColumn<bool>("follows");
        // In the middle of the album's last track: "next" pressed, or "other" album played.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("heard"); // the parts heard: all of them, what began, what ended
        QTest::addColumn<QString>("match"); // "all", "begins" or "ends"
        const QString off = PlayerController::REPEAT_OFF;
        const QString none;
        // With repeat the album starts over: the next album is never asked for.
        QTest::newRow("repeat album") << PlayerController::REPEAT_ALBUM << false << true << true << none
                                      << QStringList{"First 0", "First 0", "First 0"} << "aa"
                                      << "begins";
        QTest::newRow("repeat track") << PlayerController::REPEAT_TRACK << false << true << true << none
                                      << QStringList{"First 0", "First 0", "First 0"} << "aa"
                                      << "begins";
        // The next album starts where its own shuffled order does: the end of the album decides.
        QTest::newRow("shuffle") << off << true << true << true << none
                                 << QStringList{"First 0", "finished First", "Second 0", "finished Second"}
                                 << "ab"
                                 << "all";
        QTest::newRow("nothing follows") << off << false << true << false << none
                                         << QStringList{"asked First", "First 0", "finished First"} << "a"
                                         << "all";
        QTest::newRow("known only at the end") << off << false << false << true << none
                                               << QStringList{"asked First",  "First 0",  "finished First",
                                                              "asked Second", "Second 0", "finished Second"}
                                               << "ab"
                                               << "all";
        // The album that was to follow starts once, from its first sample.
        QTest::newRow("Next during the last track")
            << off << false << true << true << QStringLiteral("next")
            << QStringList{"asked First",  "First 0",  "finished First",
                           "asked Second", "Second 0", "finished Second"}
            << "b"
            << "ends";
        // What was to follow the first album does not follow the one played instead.
        QTest::newRow("another album played during the last track")
            << off << false << true << true << QStringLiteral("other")
            << QStringList{"asked First", "First 0", "asked Other", "Other 0", "finished Other"} << "a"
            << "ends";
    }
    void no_gapless_continuation() {
        QFETCH(QString, repeat);
        QFETCH(bool, shuffle);
        QFETCH(bool, early);
        QFETCH(bool, follows);
        QFETCH(QString, action);
        QFETCH(QStringList, log);
        QFETCH(QString, heard);
        QFETCH(QString, match);
        const Albums albums = albums_of(QStringLiteral("wav"));
        QVERIFY(albums.first);
        albums.second->tracks.resize(1);
        Capture capture;
        PlayerController& p = fresh(capture, albums.first, albums.artist);
        answer(p, albums, early, follows);
        p.set_shuffle(shuffle);
        QVERIFY(p.set_repeat_mode(repeat));
        QVERIFY(p.play_track(0));
        if (!action.isEmpty()) {
            QVERIFY(wait_until([&] { return p.get_current_position() > 200; }, 8000));
            if (action == QStringLiteral("next"))
                p.play_next();
            else
                QVERIFY(p.play_album(albums.other, albums.artist, 0));
        }
        if (repeat == PlayerController::REPEAT_OFF) {
            QVERIFY(wait_until([&] { return stopped(); }, 30000));
            QCOMPARE(_log, log);
        } else {
            QVERIFY(wait_until([&] { return _log.size() >= log.size(); }, 30000));
            p.stop();
            QCOMPARE(_log.mid(0, log.size()), log);
            QCOMPARE(_log.count(QStringLiteral("First 0")), _log.size());
        }
        const Samples got = capture.samples(), expected = parts(heard);
        QVERIFY(got.size() >= expected.size());
        if (match == QStringLiteral("all")) QCOMPARE(got.size(), expected.size());
        if (match == QStringLiteral("ends"))
            QVERIFY(
                std::equal(expected.begin(), expected.end(), got.end() - std::ptrdiff_t(expected.size())));
        else
            QVERIFY(std::equal(expected.begin(), expected.end(), got.begin()));
        if (!action.isEmpty()) QVERIFY(got.size() < std::size_t(CUT) + expected.size()); // "a" was cut short
    }

    // The server goes away in the middle of a track and comes back: the player says why it
    // stopped, tries again with growing pauses, and goes on where it stopped by itself.
    void server_gone_and_back_resumes_where_it_stopped() {
        ServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        // Long enough that a place far in needs a new request.
        const FixtureAlbum fixture = write_fixture_album(server, {60000, 1200});
        Capture capture;
        PlayerController& p = fresh(capture, fixture.album, fixture.artist, &server);
        QSignalSpy problems(&p, &PlayerController::playback_problem_changed);
        QVERIFY(p.play_track(0));
        QVERIFY(wait_until([&] { return p.get_duration() > 0 && p.get_current_position() > 0; }, 8000));
        server.stop();
        p.seek_position(50);
        QVERIFY(wait_until([&] { return problems.size() >= 3; }, 30000)); // tried again, more than once
        QVERIFY(!p.is_playing() || !p.playback_problem().isEmpty());
        QVERIFY(stopped());
        QVERIFY(p.playback_problem().startsWith(QStringLiteral("Нет связи с сервером")));
        const int before = int(capture.samples().size());

        QVERIFY2(server.start_again(), qPrintable(server.error()));
        QVERIFY(wait_until(
            [&] { return p.playback_problem().isEmpty() && !_states.isEmpty() && _states.last(); }, 15000));
        QVERIFY(wait_until([&] { return int(capture.samples().size()) > before + RATE / 4; }, 8000));
        QVERIFY(p.is_playing());
        // The same play, where it stopped: no new track, and half-way through it.
        QCOMPARE(_started, (QList<int>{0}));
        QCOMPARE(p.current_track(), 0);
        QVERIFY2(p.get_current_position() >= 29000, qPrintable(QString::number(p.get_current_position())));
        // Play and pause mean what they show.
        p.toggle_playback();
        QVERIFY(!p.is_playing());
        QCOMPARE(_states.last(), false);
        p.toggle_playback();
        QVERIFY(p.is_playing());
        QCOMPARE(_states.last(), true);
    }
};

QTEST_GUILESS_MAIN(TestGaplessPlayback)
#include "test_gapless_playback.moc"
