// The player controller against real audio: a fixture album of short generated tracks served
// by the real tavrin-server on 127.0.0.1, played through Qt Multimedia to the test command's
// PulseAudio null sinks.

#include "core/player/player_controller.h"
#include "support/audio_fixture.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// Lengths of the fixture's tracks: short, so that ends come quickly; the last one long enough
// to be more than 2 seconds in.
const QList<int> TRACK_MS{1200, 1200, 2600};

// What the owner saw through the callbacks.
struct Owner {
    QList<int> started; // track index of every track change, in order
    QList<bool> states;
    int album_finished = 0;
    int album_previous = 0;
    int positions = 0;
    int durations = 0;
    // Answers of the two hand-offs; `on_finished` may act as the owner does.
    bool finished_result = false;
    bool previous_result = false;
    std::function<void()> on_finished;

    void install(PlayerController& player) {
        player.set_callbacks(
            [this](const TrackPtr& track, const ArtistPtr&, const AlbumPtr& album) {
                const auto it = std::find(album->tracks.begin(), album->tracks.end(), track);
                started << int(it - album->tracks.begin());
            },
            [this](bool playing) { states << playing; }, [this] { ++positions; }, [this] { ++durations; },
            [this](const ArtistPtr&, const AlbumPtr&) {
                ++album_finished;
                if (on_finished) on_finished();
                return finished_result;
            },
            [this](const ArtistPtr&, const AlbumPtr&) {
                ++album_previous;
                return previous_result;
            });
    }
};

} // namespace

class TestPlayerController : public QObject {
    Q_OBJECT

    ServerProcess _server;
    FixtureAlbum _fixture;
    std::unique_ptr<PlayerController> _player;
    Owner _owner;

    // A controller on the fixture album with a fresh owner.
    PlayerController& fresh() {
        _player = std::make_unique<PlayerController>();
        _player->setup_connections();
        _owner = Owner{};
        _owner.install(*_player);
        _player->set_album(_fixture.album, _fixture.artist);
        return *_player;
    }

    bool sounding(int timeout_ms = 8000) {
        return wait_until([&] { return _player->get_current_position() > 0; }, timeout_ms);
    }

    // Plays `position` and skips to near its end once its length is known.
    bool play_near_end(int position) {
        if (!_player->play_track(position)) return false;
        if (!wait_until([&] { return _player->get_duration() > 0 && _player->get_current_position() > 0; },
                        8000))
            return false;
        _player->seek_position(80);
        return true;
    }

private slots:
    void initTestCase() {
        TAVRIN_REQUIRE_AUDIO();
        QVERIFY2(_server.start(), qPrintable(_server.error()));
        _fixture = write_fixture_album(_server, TRACK_MS);
        QVERIFY(_fixture.album && _fixture.album->tracks.size() == 3);
        // The controller takes its server from the configuration.
        qputenv("TAVRIN_SERVER_URL", _server.url().toUtf8());
    }

    void cleanup() { _player.reset(); }

    void album_plays_through_to_owner_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("handled");
        QTest::newRow("declined: the controller stops") << 0 << false;
        QTest::newRow("accepted: the owner's choice stands") << 2 << true;
    }
    void album_plays_through_to_owner() {
        QFETCH(int, start);
        QFETCH(bool, handled);
        PlayerController& p = fresh();
        auto other = std::make_shared<AlbumRecord>(*_fixture.album);
        _owner.finished_result = handled;
        if (handled) {
            // What the main window does: the artist's next album becomes the queue.
            _owner.on_finished = [&] {
                p.set_album(other, _fixture.artist);
                p.play_track(1);
            };
        }
        QVERIFY(p.play_track(start));
        // Real time: the album lasts seconds, and a loaded machine adds gaps between its tracks.
        QVERIFY(wait_until([&] { return _owner.album_finished > 0; }, 40000));
        QTest::qWait(600); // a second report of the same end must not ask again
        QCOMPARE(_owner.album_finished, 1);
        if (handled) {
            QCOMPARE(_owner.started, (QList<int>{2, 1}));
            QCOMPARE(p.current_playing_album, other);
            QCOMPARE(p.current_track, 1);
            QVERIFY(p.is_playing());
        } else {
            QCOMPARE(_owner.started, (QList<int>{0, 1, 2}));
            QVERIFY(!p.is_playing());
            QCOMPARE(_owner.states.last(), false);
            QCOMPARE(p.current_track, 2); // the queue and its position stay
        }
    }

    void repeat_modes_at_the_end_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("next");
        QTest::newRow("album wraps to the first position") << "album" << 0;
        QTest::newRow("track plays the same track again") << "track" << 2;
    }
    void repeat_modes_at_the_end() {
        QFETCH(QString, mode);
        QFETCH(int, next);
        PlayerController& p = fresh();
        p.repeat_mode = mode;
        QVERIFY(play_near_end(2));
        QVERIFY(wait_until([&] { return _owner.started.size() >= 2; }, 8000));
        QCOMPARE(_owner.started, (QList<int>{2, next}));
        QCOMPARE(_owner.album_finished, 0);
        QVERIFY(sounding());
        // Next behaves like the natural end.
        QTest::qWait(250);
        p.play_next();
        QCOMPARE(_owner.started.last(), next == 0 ? 1 : 2);
    }

    void next_and_previous() {
        PlayerController& p = fresh();
        // Without a current position, Next plays the first and Previous the last position.
        p.play_prev();
        QCOMPARE(p.current_track, 2);
        p.set_album(_fixture.album, _fixture.artist);
        QTest::qWait(250);
        p.play_next();
        QCOMPARE(p.current_track, 0);

        // Previous early in the first track asks the owner; declined, it wraps to the last.
        QTest::qWait(250);
        p.play_prev();
        QCOMPARE(_owner.album_previous, 1);
        QCOMPARE(p.current_track, 2);
        // Accepted, the controller leaves it to the owner.
        _owner.previous_result = true;
        p.play_track(0);
        QTest::qWait(250);
        p.play_prev();
        QCOMPARE(_owner.album_previous, 2);
        QCOMPARE(p.current_track, 0);

        // Early in any other track, Previous steps back without asking.
        p.play_track(1);
        QTest::qWait(250);
        p.play_prev();
        QCOMPARE(p.current_track, 0);
        QCOMPARE(_owner.album_previous, 2);

        // Two seconds or more in, Previous restarts the track from its start.
        QVERIFY(p.play_track(2));
        QVERIFY(wait_until([&] { return p.get_duration() > 0 && p.get_current_position() > 0; }, 8000));
        p.seek_position(85);
        QVERIFY(wait_until([&] { return p.get_current_position() >= 2000; }, 3000));
        const int changes = int(_owner.started.size());
        QTest::qWait(250);
        p.play_prev();
        QCOMPARE(p.current_track, 2);
        QCOMPARE(_owner.started.size(), changes + 1);
        QVERIFY(wait_until([&] { return p.get_current_position() > 0 && p.get_current_position() < 1500; },
                           3000));

        // Next on the last position with repeat "off" hands the album to the owner.
        QTest::qWait(250);
        p.play_next();
        QCOMPARE(_owner.album_finished, 1);
        QVERIFY(!p.is_playing());
    }

    void two_nexts_within_200_ms_move_once() {
        PlayerController& p = fresh();
        QVERIFY(p.play_track(0));
        p.play_next();
        p.play_next();
        QCOMPARE(p.current_track, 1);
        QTest::qWait(250);
        p.play_next();
        QCOMPARE(p.current_track, 2);
        QCOMPARE(_owner.started, (QList<int>{0, 1, 2}));
    }

    void shuffle_mid_track_keeps_the_playing_track() {
        PlayerController& p = fresh();
        QVERIFY(p.play_track(1));
        QVERIFY(sounding());
        const QUrl source = p.player->source();

        QVERIFY(p.toggle_shuffle());
        std::vector<int> order = p.shuffled_indices;
        std::sort(order.begin(), order.end());
        QCOMPARE(order, (std::vector<int>{0, 1, 2}));
        QVERIFY(p.current_track);
        QCOMPARE(p.shuffled_indices[std::size_t(*p.current_track)], 1);
        QCOMPARE(p.current_track_idx, 1);

        QVERIFY(!p.toggle_shuffle());
        QCOMPARE(p.shuffled_indices, (std::vector<int>{0, 1, 2}));
        QCOMPARE(p.current_track, 1);
        // The track went on playing throughout.
        QCOMPARE(p.player->source(), source);
        QVERIFY(p.is_playing());
        QCOMPARE(_owner.started, (QList<int>{1}));
    }

    void seek_and_volume() {
        PlayerController& p = fresh();
        p.seek_position(50); // nothing loaded: nothing happens
        QCOMPARE(p.get_current_position(), 0);

        QVERIFY(p.play_track(2));
        QVERIFY(wait_until([&] { return p.get_duration() > 0 && p.get_current_position() > 0; }, 8000));
        p.seek_position(50);
        QVERIFY(wait_until([&] { return p.get_current_position() >= 1300; }, 2000));
        QVERIFY2(p.get_current_position() < 1300 + 600,
                 qPrintable(QString::number(p.get_current_position())));
        QVERIFY(_owner.durations > 0);
        QVERIFY(_owner.positions > 0);

        for (int volume : {80, 0, 37, 100}) {
            p.set_volume(volume);
            QCOMPARE(p.get_volume(), volume);
        }
    }

    void pause_resume_and_stop() {
        PlayerController& p = fresh();
        p.toggle_playback(); // nothing loaded and no position: nothing happens
        QVERIFY(_owner.started.isEmpty());
        // A position primed without playback (as the resume step does) starts on Play.
        p.current_track = 2;
        p.current_track_idx = 2;
        p.toggle_playback();
        QCOMPARE(_owner.started, (QList<int>{2}));
        QVERIFY(sounding());
        p.toggle_playback();
        QVERIFY(!p.is_playing());
        p.toggle_playback();
        QVERIFY(p.is_playing());
        p.stop();
        QVERIFY(!p.is_playing());
        QCOMPARE(_owner.states, (QList<bool>{true, false, true, false}));
        QCOMPARE(p.current_track, 2);
        QVERIFY(!p.timer->isActive());
    }

    void audio_is_heard_on_the_sink() {
        PlayerController& p = fresh();
        QVERIFY(p.play_track(2));
        QVERIFY(sounding());
        const double rms = record_monitor_rms(QStringLiteral("tavrin_sink_a"), 500);
        // The fixture's tones are at half of full scale (a root mean square of about 0.35);
        // silence records as 0.
        QVERIFY2(rms > 0.05, qPrintable(QString::number(rms)));
    }

    void bad_tracks_leave_the_controller_usable_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("stream answers 404") << "/stream/Fixture/Album/missing.wav";
        QTest::newRow("not audio") << "/music/library";
        QTest::newRow("no url") << "";
    }
    void bad_tracks_leave_the_controller_usable() {
        QFETCH(QString, url);
        Json bad = {{"title", "Bad"}};
        if (!url.isEmpty()) bad["url"] = url.toStdString();
        auto album = std::make_shared<AlbumRecord>(*_fixture.album);
        album->tracks.insert(album->tracks.begin(), track_from_json(bad));
        PlayerController& p = fresh();
        p.set_album(album, _fixture.artist);
        QVERIFY(p.play_track(0));
        QTest::qWait(1500);
        // Nothing advanced on its own and nothing was handed to the owner.
        QCOMPARE(_owner.started, (QList<int>{0}));
        QCOMPARE(_owner.album_finished, 0);
        QCOMPARE(p.current_track, 0);
        QCOMPARE(p.get_duration(), 0);
        // The next play works.
        QVERIFY(p.play_track(1));
        QVERIFY(sounding());
    }

    void server_gone_mid_track() {
        // A track long enough that the backend holds only its start when the server goes away.
        ServerProcess gone;
        QVERIFY2(gone.start(), qPrintable(gone.error()));
        const FixtureAlbum fixture = write_fixture_album(gone, {60000, 1200});
        PlayerController p(nullptr, gone.url());
        p.setup_connections();
        _owner = Owner{};
        _owner.install(p);
        p.set_album(fixture.album, fixture.artist);
        QVERIFY(p.play_track(0));
        QVERIFY(wait_until([&] { return p.get_current_position() > 0; }, 8000));
        gone.stop();
        QTest::qWait(3000);
        QCOMPARE(_owner.started, (QList<int>{0}));
        QCOMPARE(_owner.album_finished, 0);
        QCOMPARE(p.current_track, 0);
        // Still usable: a new play is accepted (and fails quietly with the server gone).
        QVERIFY(p.play_track(1));
        QTest::qWait(1000);
        QCOMPARE(_owner.started, (QList<int>{0, 1}));
        QCOMPARE(_owner.album_finished, 0);
    }

    void invalid_queues_and_positions() {
        PlayerController p;
        p.setup_connections();
        QVERIFY(!p.play_track(0)); // no album
        p.play_next();
        p.play_prev();
        p.toggle_playback();
        QVERIFY(!p.current_track);

        auto empty = std::make_shared<AlbumRecord>();
        p.set_album(empty, _fixture.artist);
        QVERIFY(p.shuffled_indices.empty());
        QVERIFY(!p.play_track(0));
        p.play_next();
        QVERIFY(!p.current_track);

        p.set_album(_fixture.album, _fixture.artist);
        QVERIFY(!p.play_track(-1));
        QVERIFY(!p.play_track(3));
        QVERIFY(!p.current_track);
        QVERIFY(p.play_track(2));
        QVERIFY(wait_until([&] { return p.get_current_position() > 0; }, 8000));
    }

    void preferred_output_followed_across_hot_plugging() {
        const QString preferred = QStringLiteral("tavrin_sink_hotplug");
        const auto sink_of_stream = [&]() -> QString {
            // The sink that the controller's stream plays on, by name.
            const QString inputs = QString::fromUtf8(pactl({"list", "short", "sink-inputs"}));
            const QString sinks = QString::fromUtf8(pactl({"list", "short", "sinks"}));
            const QStringList input_lines = inputs.split(u'\n', Qt::SkipEmptyParts);
            if (input_lines.size() != 1) return {};
            const QString sink_index = input_lines.first().split(u'\t').value(1);
            for (const QString& line : sinks.split(u'\n', Qt::SkipEmptyParts)) {
                const QStringList fields = line.split(u'\t');
                if (fields.value(0) == sink_index) return fields.value(1);
            }
            return {};
        };
        PlayerController& p = fresh();
        p.repeat_mode = PlayerController::REPEAT_TRACK; // keeps a stream open throughout

        // A preference for a device that is not connected plays on the default output.
        QVERIFY(p.set_audio_output_device(preferred));
        QCOMPARE(p.preferred_audio_output_id(), preferred);
        QVERIFY(!p.current_audio_output_id());
        QCOMPARE(p.audio_output->device().id(), QByteArray("tavrin_sink_a"));
        QVERIFY(p.play_track(2));
        QVERIFY(sounding());
        QVERIFY(wait_until([&] { return sink_of_stream() == QStringLiteral("tavrin_sink_a"); }, 3000));

        // Plugged in: playback moves to it.
        const QString module =
            QString::fromUtf8(pactl({"load-module", "module-null-sink", "sink_name=" + preferred}).trimmed());
        QVERIFY(!module.isEmpty());
        auto unload = qScopeGuard([&] { pactl({"unload-module", module}); });
        QVERIFY(wait_until([&] { return p.current_audio_output_id() == preferred; }, 5000));
        QCOMPARE(p.audio_output->device().id(), preferred.toUtf8());
        QVERIFY(wait_until([&] { return sink_of_stream() == preferred; }, 3000));

        // Unplugged: back to the default output.
        pactl({"unload-module", module});
        unload.dismiss();
        QVERIFY(wait_until([&] { return !p.current_audio_output_id(); }, 5000));
        QCOMPARE(p.audio_output->device().id(), QByteArray("tavrin_sink_a"));
        QCOMPARE(p.preferred_audio_output_id(), preferred);

        // Plugged in again: taken again.
        const QString again =
            QString::fromUtf8(pactl({"load-module", "module-null-sink", "sink_name=" + preferred}).trimmed());
        auto unload_again = qScopeGuard([&] { pactl({"unload-module", again}); });
        QVERIFY(wait_until([&] { return p.current_audio_output_id() == preferred; }, 5000));
        QVERIFY(p.play_track(2));
        QVERIFY(wait_until([&] { return sink_of_stream() == preferred; }, 5000));

        // No preference: the default output.
        QVERIFY(p.set_audio_output_device(QString()));
        QVERIFY(!p.preferred_audio_output_id());
        QCOMPARE(p.audio_output->device().id(), QByteArray("tavrin_sink_a"));
    }

    void warm_up_leaves_the_real_player_untouched() {
        PlayerController& p = fresh();
        p.set_volume(70);
        QVERIFY(p.play_track(0));
        QVERIFY(sounding());
        const QUrl source = p.player->source();
        const QByteArray device = p.audio_output->device().id();

        const QString url = p.stream_url(*_fixture.album->tracks[1]);
        p.warm_up(url);
        QPointer<QMediaPlayer> first = p.warmup_player();
        p.warm_up(url); // a second one within 600 ms discards its own player too
        QPointer<QMediaPlayer> second = p.warmup_player();
        QVERIFY(first && second && first != second);
        for (QMediaPlayer* w : {first.data(), second.data()}) {
            QVERIFY(w->audioOutput() && w->audioOutput() != p.audio_output);
            QVERIFY(w->audioOutput()->isMuted());
            QCOMPARE(w->audioOutput()->volume(), 0.0f);
            QCOMPARE(w->source(), QUrl(url));
        }
        QVERIFY(wait_until([&] { return !first && !second; }, 3000));
        QVERIFY(!p.warmup_player());

        QCOMPARE(p.player->source(), source);
        QVERIFY(p.is_playing());
        QCOMPARE(p.get_volume(), 70);
        QVERIFY(!p.audio_output->isMuted());
        QCOMPARE(p.audio_output->device().id(), device);
        QCOMPARE(_owner.started, (QList<int>{0}));
        QCOMPARE(p.current_track, 0);
    }

    void toggle_repeat_cycles() {
        PlayerController p;
        QCOMPARE(p.toggle_repeat(), QStringLiteral("album"));
        QCOMPARE(p.toggle_repeat(), QStringLiteral("track"));
        QCOMPARE(p.toggle_repeat(), QStringLiteral("off"));
    }
};

QTEST_GUILESS_MAIN(TestPlayerController)
#include "test_player_controller.moc"
