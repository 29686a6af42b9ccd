// Tavrin on the desktop's media controls: the MPRIS service of a real player on the test
// command's private session bus, read, changed and driven by a real MPRIS client (Qt D-Bus on a
// connection of its own, and playerctl), while the player plays generated tracks from the real
// tavrin-server through PulseAudio. Every wait is for a reply or a signal on the bus.

#include "core/player/player_controller.h"
#include "integrations/media_keys/media_keys_handler.h"
#include "integrations/mpris/mpris_service.h"
#include "support/audio_fixture.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/mpris_client.h"
#include "workers/cover_provider.h"

#include <QBuffer>
#include <QDBusObjectPath>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// Three tracks of 20000 ms each. The same list feeds the fixture album, the expected
// `mpris:length` of the second track and the past-the-end SetPosition offset, so changing one
// length changes all three expectations.
const QList<int> TRACK_MS{20000, 20000, 20000};

// `mpris:trackid` arrives as a QDBusObjectPath wrapped in a QVariant. Taking its path string lets
// it be compared with `NO_TRACK` or with the service's `track_id()`.
QString object_path(const QVariant& value) {
    return value.value<QDBusObjectPath>().path();
}

} // namespace

// Each test builds a fresh player, service and client through `start()`, and `cleanup()` drops
// them. The cover provider and the fixture album are made once and shared by every test.
class TestMpris : public QObject {
    Q_OBJECT

    ServerProcess _server;
    FixtureAlbum _fixture;
    // Root of the cover cache. The art test checks that `mpris:artUrl` points at a file directly
    // inside this folder.
    QTemporaryDir _covers_dir;
    // Shared by every service through `options.covers`, so it outlives each test's service. It is
    // shut down once in `cleanupTestCase`.
    std::unique_ptr<CoverProvider> _covers;
    std::unique_ptr<PlayerController> _player;
    std::unique_ptr<MprisService> _mpris;
    // Connected to the name the service actually got on the bus, which can differ from the
    // requested name.
    std::unique_ptr<MprisClient> _client;

    // A name of this process's own: test programs that run side by side never meet on the bus.
    static QString service_name() {
        // The process id is appended, so a test program with pid 4242 registers `SERVICE_NAME +
        // ".test4242"`. Two programs running at once therefore never compete for one name.
        return MprisService::SERVICE_NAME + QStringLiteral(".test%1").arg(QCoreApplication::applicationPid());
    }

    // `options` is taken by value, so whatever the caller passes, the service name and the cover
    // provider are always overwritten here. Returns false if the service cannot start or the
    // client cannot connect to it.
    bool start(MprisService::Options options = {}) {
        options.service_name = service_name();
        PlayerController::Options o{_server.url(), {}, {}};
        // A 20 ms step guard. `transport_through_the_bus` waits 50 ms after Next so that Previous
        // is not swallowed by it.
        o.timing.step_guard_ms = 20;
        o.timing.position_tick_ms = 100;
        _player = std::make_unique<PlayerController>(o);
        _player->setup_connections();
        // Volume 80 is the baseline the settable-property rows expect whenever their property does
        // not touch the volume.
        _player->set_volume(80);
        options.covers = _covers.get();
        _mpris = std::make_unique<MprisService>(_player.get(), options);
        QString error;
        if (!_mpris->start(&error)) {
            qWarning() << "MPRIS did not start:" << error;
            return false;
        }
        // Built on `bus_name()` rather than `service_name()`, because the service may fall back to
        // a per-instance name.
        _client = std::make_unique<MprisClient>(_mpris->bus_name());
        return _client->connected();
    }

    // Waits up to 10 s until both duration and position are positive, meaning the track is really
    // decoding. Without this wait, the length, Position and seek checks would race the start of
    // playback.
    bool play(int index) {
        if (!_player->play_album(_fixture.album, _fixture.artist, index)) return false;
        return wait_until([&] { return _player->get_duration() > 0 && _player->get_current_position() > 0; },
                          10000);
    }

    // Returns the index in the client's recorded changes of the first PlaybackStatus change to
    // `status` at or after `from`. Tests treat a negative result as a failure. Passing the count
    // taken before an action keeps an older identical status from satisfying the wait.
    int wait_status(const QString& status, int from = 0) {
        return _client->wait_for_change(
            QStringLiteral("PlaybackStatus"), [&](const QVariant& v) { return v.toString() == status; },
            from);
    }

private slots:
    void initTestCase() {
        QVERIFY2(_server.start(), qPrintable(_server.error()));
        _fixture = write_fixture_album(_server, TRACK_MS);
        // A cover for the album, served from the music folder like the library's covers.
        QImage cover(64, 64, QImage::Format_RGB32);
        cover.fill(QColor(200, 40, 90));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // Encoded as PNG into memory, then written with `write_file` into the server's music
        // folder.
        cover.save(&buffer, "PNG");
        QVERIFY(
            write_file(QDir(_server.music_dir()).filePath(QStringLiteral("Fixture/Album/cover.png")), png));
        // The album's cover field is set to the server path of the file just written. The player
        // and the cover provider fetch it through the server, as they do for library covers.
        _fixture.album->cover = QStringLiteral("/cover/Fixture/Album/cover.png");
        _covers = std::make_unique<CoverProvider>(
            CoverProvider::Options{_server.url(), CoverCacheLimits{_covers_dir.path(), 10, 1 << 24, 100}});
    }

    // The client is dropped first, then the service, then the player. The service was given a raw
    // pointer to the player, so the player must be the last to go.
    void cleanup() {
        _client.reset();
        _mpris.reset();
        _player.reset();
    }

    // The shared cover provider is stopped once, after all tests, and waits at most 2000 ms for
    // its work to end.
    void cleanupTestCase() { _covers->shutdown(QDeadlineTimer(2000)); }

    void identifies_itself_on_the_bus() {
        QVERIFY(start());
        QCOMPARE(_mpris->bus_name(), service_name());
        QCOMPARE(_client->get(QStringLiteral("Identity"), MprisClient::ROOT).toString(),
                 QStringLiteral("Tavrin"));
        QCOMPARE(_client->get(QStringLiteral("DesktopEntry"), MprisClient::ROOT).toString(),
                 QStringLiteral("org.tavrin.Tavrin"));
        QCOMPARE(_client->get(QStringLiteral("CanRaise"), MprisClient::ROOT).toBool(), true);
        QCOMPARE(_client->get(QStringLiteral("CanQuit"), MprisClient::ROOT).toBool(), false);
        QCOMPARE(_client->get(QStringLiteral("HasTrackList"), MprisClient::ROOT).toBool(), false);
        QSignalSpy raise(_mpris.get(), &MprisService::raise_requested);
        QCOMPARE(_client->call(QStringLiteral("Raise"), {}, MprisClient::ROOT).type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(raise.size(), 1);

        // Nothing loaded: stopped, no track, nothing to do.
        QCOMPARE(_client->get(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
        // With nothing loaded, Metadata holds exactly one entry: the track id set to `NO_TRACK`.
        const QVariantMap empty = _client->get(QStringLiteral("Metadata")).toMap();
        QCOMPARE(object_path(empty.value(QStringLiteral("mpris:trackid"))), MprisService::NO_TRACK);
        QCOMPARE(empty.size(), 1);
        QCOMPARE(_client->get(QStringLiteral("CanPlay")).toBool(), false);
        QCOMPARE(_client->get(QStringLiteral("CanGoNext")).toBool(), false);
        QCOMPARE(_client->get(QStringLiteral("CanControl")).toBool(), true);
        // Rate and its bounds are all pinned at 1.0. The settable-property test relies on this
        // when a set of Rate 2 leaves it unchanged.
        QCOMPARE(_client->get(QStringLiteral("Rate")).toDouble(), 1.0);
        QCOMPARE(_client->get(QStringLiteral("MinimumRate")).toDouble(), 1.0);
        QCOMPARE(_client->get(QStringLiteral("MaximumRate")).toDouble(), 1.0);
        // A second service of the same name takes the per-instance name.
        PlayerController other_player;
        MprisService::Options same;
        same.service_name = service_name();
        // A second service requesting the same name while the first holds it. It gets
        // `.instance<pid>` appended, and after `stop()` it reports itself unregistered.
        MprisService other(&other_player, same);
        QVERIFY(other.start());
        QCOMPARE(other.bus_name(),
                 service_name() + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid()));
        other.stop();
        QVERIFY(!other.registered());
    }

    // Every property the desktop shows follows the real player, announced as it changes.
    void properties_follow_the_player() {
        TAVRIN_REQUIRE_AUDIO();
        QVERIFY(start());
        // Index 1 is the second track, so the title expected below is "Track 2".
        QVERIFY(play(1));
        const int playing = wait_status(QStringLiteral("Playing"));
        QVERIFY(playing >= 0);
        // The metadata of the second track, with its length and the cover as a file of the cache.
        const int with_art = _client->wait_for_change(QStringLiteral("Metadata"), [](const QVariant& v) {
            return v.toMap().contains(QStringLiteral("mpris:artUrl")) &&
                   v.toMap().contains(QStringLiteral("mpris:length"));
        });
        QVERIFY(with_art >= 0);
        const QVariantMap metadata = _client->get(QStringLiteral("Metadata")).toMap();
        QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Track 2"));
        QCOMPARE(metadata.value(QStringLiteral("xesam:artist")).toStringList(),
                 QStringList{QStringLiteral("Fixture Artist")});
        QCOMPARE(metadata.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Fixture Album"));
        QCOMPARE(object_path(metadata.value(QStringLiteral("mpris:trackid"))), _mpris->track_id());
        QVERIFY(_mpris->track_id().startsWith(QStringLiteral("/org/tavrin/")));
        const qlonglong length = metadata.value(QStringLiteral("mpris:length")).toLongLong();
        // MPRIS lengths are in microseconds: 20000 ms becomes 20,000,000 µs. A difference of up to
        // 200,000 µs (0.2 s) is allowed for what the decoder reports.
        QVERIFY2(std::abs(length - qlonglong(TRACK_MS[1]) * 1000) < 200000,
                 qPrintable(QString::number(length)));
        const QUrl art(metadata.value(QStringLiteral("mpris:artUrl")).toString());
        QVERIFY(art.isLocalFile());
        QVERIFY(QFileInfo(art.toLocalFile()).absolutePath() ==
                QFileInfo(_covers_dir.path()).absoluteFilePath());
        QCOMPARE(QImage(art.toLocalFile()).size(), QSize(MprisService::ART_SIZE, MprisService::ART_SIZE));
        QCOMPARE(_client->get(QStringLiteral("CanPlay")).toBool(), true);
        QCOMPARE(_client->get(QStringLiteral("CanGoNext")).toBool(), true);
        QCOMPARE(_client->get(QStringLiteral("CanGoPrevious")).toBool(), true);
        QCOMPARE(_client->get(QStringLiteral("CanSeek")).toBool(), true);
        QVERIFY(_client->get(QStringLiteral("Position")).toLongLong() > 0);

        // Changes made in the window (the bar calls the same operations).
        int from = _client->changes.size();
        _player->toggle_playback();
        QVERIFY(wait_status(QStringLiteral("Paused"), from) >= 0);
        from = _client->changes.size();
        // The first repeat toggle shows as "Playlist" and the second as "Track", matching the data
        // rows where "album" maps to Playlist and "track" maps to Track.
        _player->toggle_repeat();
        QVERIFY(_client->wait_for_change(
                    QStringLiteral("LoopStatus"), [](const QVariant& v) { return v == "Playlist"; }, from) >=
                0);
        _player->toggle_repeat();
        QVERIFY(_client->wait_for_change(
                    QStringLiteral("LoopStatus"), [](const QVariant& v) { return v == "Track"; }, from) >= 0);
        _player->toggle_shuffle();
        QVERIFY(_client->wait_for_change(
                    QStringLiteral("Shuffle"), [](const QVariant& v) { return v.toBool(); }, from) >= 0);
        _player->set_volume(35);
        QVERIFY(_client->wait_for_change(
                    QStringLiteral("Volume"),
                    [](const QVariant& v) { return qFuzzyCompare(v.toDouble(), 0.35); }, from) >= 0);
        from = _client->changes.size();
        _player->stop();
        QVERIFY(wait_status(QStringLiteral("Stopped"), from) >= 0);
        // Only real changes are announced: a volume set to what it is says nothing.
        QVERIFY(run_posted_events());
        from = _client->changes.size();
        // Both values repeat what is already set: volume 35 and shuffle, which was turned on
        // above. Neither may produce a change.
        _player->set_volume(35);
        _player->set_shuffle(true);
        QVERIFY(run_posted_events());
        // A full Get round trip gives any announcement already sent time to reach the client. Only
        // then is the change count compared with the one taken before.
        QCOMPARE(_client
                     ->call(QStringLiteral("Get"), {MprisClient::PLAYER, QStringLiteral("Volume")},
                            QStringLiteral("org.freedesktop.DBus.Properties"))
                     .type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(_client->changes.size(), from);
    }

    // Properties the desktop may set, each checked against the player; what MPRIS does not
    // allow changes nothing.
    void settable_properties_change_the_player_data() {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<bool>("shuffle");
        QTest::addColumn<int>("volume");
        QTest::newRow("loop track") << "LoopStatus" << QVariant("Track") << "track" << false << 80;
        QTest::newRow("loop playlist") << "LoopStatus" << QVariant("Playlist") << "album" << false << 80;
        QTest::newRow("loop none") << "LoopStatus" << QVariant("None") << "off" << false << 80;
        QTest::newRow("loop nonsense") << "LoopStatus" << QVariant("Forever") << "off" << false << 80;
        QTest::newRow("shuffle") << "Shuffle" << QVariant(true) << "off" << true << 80;
        QTest::newRow("volume") << "Volume" << QVariant(0.3) << "off" << false << 30;
        QTest::newRow("volume below 0") << "Volume" << QVariant(-2.5) << "off" << false << 0;
        QTest::newRow("volume above 1") << "Volume" << QVariant(7.0) << "off" << false << 100;
        QTest::newRow("volume NaN") << "Volume" << QVariant(std::nan("")) << "off" << false << 80;
        QTest::newRow("volume infinite")
            << "Volume" << QVariant(std::numeric_limits<double>::infinity()) << "off" << false << 80;
        QTest::newRow("rate 2") << "Rate" << QVariant(2.0) << "off" << false << 80;
    }
    void settable_properties_change_the_player() {
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        QFETCH(QString, repeat);
        QFETCH(bool, shuffle);
        QFETCH(int, volume);
        QVERIFY(start());
        QCOMPARE(_client->set(property, value), QString());
        QVERIFY(run_posted_events());
        QCOMPARE(_player->repeat_mode(), repeat);
        QCOMPARE(_player->shuffle_enabled(), shuffle);
        QCOMPARE(_player->get_volume(), volume);
        // Whatever was set, Rate still reads back 1.0.
        QCOMPARE(_client->get(QStringLiteral("Rate")).toDouble(), 1.0);
    }

    void transport_through_the_bus() {
        TAVRIN_REQUIRE_AUDIO();
        QVERIFY(start());
        QVERIFY(play(0));
        // Every call must be answered with a reply, not an error. The posted events are then
        // drained, so the player has acted before the next check.
        auto call = [&](const QString& method, const QVariantList& args = {}) {
            const QDBusMessage reply = _client->call(method, args);
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
            QVERIFY(run_posted_events());
        };
        call(QStringLiteral("PlayPause"));
        QVERIFY(wait_until([&] { return !_player->is_playing(); }, 5000));
        QCOMPARE(_client->get(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
        call(QStringLiteral("Pause")); // already paused: stays so
        QCOMPARE(_player->is_playing(), false);
        call(QStringLiteral("Play"));
        QVERIFY(wait_until([&] { return _player->is_playing(); }, 5000));
        call(QStringLiteral("Play")); // already playing: stays so
        QCOMPARE(_player->is_playing(), true);

        call(QStringLiteral("Next"));
        // Checked right after the call: the switch of the current track is already done once the
        // posted events have run.
        QCOMPARE(_player->current_track(), 1);
        QVERIFY(wait_until([&] { return _player->get_duration() > 0 && _player->get_current_position() > 0; },
                           10000));
        QTest::qWait(50); // past the player's own guard against a double Next
        call(QStringLiteral("Previous"));
        QCOMPARE(_player->current_track(), 0);
        QVERIFY(wait_until([&] { return _player->get_duration() > 0 && _player->get_current_position() > 0; },
                           10000));

        // Seek: forward, back past the start (to 0), and past the end (the next track).
        const qint64 before = _player->get_current_position();
        // Seek offsets are in microseconds: 5,000,000 µs is 5 s, checked as at least 4500 ms past
        // `before` to allow for timing. The −60 s seek must stop at the start, and the maximum
        // offset must carry over into the next track.
        call(QStringLiteral("Seek"), {qlonglong(5'000'000)});
        QVERIFY(wait_until([&] { return _player->get_current_position() >= before + 4500; }, 5000));
        QVERIFY(!_client->seeked.isEmpty());
        call(QStringLiteral("Seek"), {qlonglong(-60'000'000)});
        QVERIFY(wait_until([&] { return _player->get_current_position() < 2000; }, 5000));
        call(QStringLiteral("Seek"), {std::numeric_limits<qlonglong>::max()});
        QCOMPARE(_player->current_track(), 1);
        QVERIFY(wait_until([&] { return _player->get_duration() > 0 && _player->get_current_position() > 0; },
                           10000));

        // SetPosition: only for the current track, and only inside it.
        const QDBusObjectPath current(_mpris->track_id());
        call(QStringLiteral("SetPosition"), {QVariant::fromValue(current), qlonglong(12'000'000)});
        QVERIFY(wait_until([&] { return _player->get_current_position() >= 12000; }, 5000));
        QVERIFY(std::any_of(_client->seeked.begin(), _client->seeked.end(),
                            [](qlonglong us) { return std::abs(us - 12'000'000) < 500'000; }));
        // An id that differs from the current track's, so the SetPosition call that uses it
        // changes nothing.
        const QDBusObjectPath stale(QStringLiteral("/org/tavrin/Tavrin/track/0123"));
        call(QStringLiteral("SetPosition"), {QVariant::fromValue(stale), qlonglong(1'000'000)});
        call(QStringLiteral("SetPosition"), {QVariant::fromValue(current), qlonglong(-1)});
        // (20000 + 5000) × 1000 = 25,000,000 µs, which is past the 20 s track. Like the negative
        // position and the stale id, it leaves the position at or beyond 12 s and the track at 1.
        call(QStringLiteral("SetPosition"),
             {QVariant::fromValue(current), qlonglong(TRACK_MS[1] + 5000) * 1000});
        QVERIFY(_player->get_current_position() >= 12000);
        QCOMPARE(_player->current_track(), 1);

        // A rate of 0 pauses; Stop stops.
        QVERIFY(wait_until([&] { return _player->is_playing(); }, 5000));
        // Setting Rate to 0 pauses playback, while Rate still reads back 1.0.
        QCOMPARE(_client->set(QStringLiteral("Rate"), 0.0), QString());
        QVERIFY(wait_until([&] { return !_player->is_playing(); }, 5000));
        call(QStringLiteral("Stop"));
        QCOMPARE(_client->get(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
        // Methods that need a track are harmless without one.
        _player->set_album(nullptr, nullptr);
        call(QStringLiteral("Seek"), {qlonglong(1'000'000)});
        call(QStringLiteral("OpenUri"), {QStringLiteral("file:///etc/passwd")});
    }

    // A burst of calls from a misbehaving client: every one is answered or dropped, the player
    // stays usable, and the service still answers afterwards.
    void a_flood_of_calls_does_no_harm() {
        TAVRIN_REQUIRE_AUDIO();
        QVERIFY(start());
        QVERIFY(play(0));
        // 900 calls are sent without waiting for any reply. The blocking Get of CanControl
        // afterwards proves the service still answers once it has worked through them.
        for (int i = 0; i < 300; ++i) {
            _client->send(QStringLiteral("Next"));
            _client->send(QStringLiteral("Seek"), {qlonglong(i % 2 ? -3'000'000 : 3'000'000)});
            _client->send(QStringLiteral("PlayPause"));
        }
        QCOMPARE(_client->get(QStringLiteral("CanControl")).toBool(), true);
        QVERIFY(run_posted_events());
        QVERIFY(_player->current_track().has_value());
        QCOMPARE(_client->get(QStringLiteral("Identity"), MprisClient::ROOT).toString(),
                 QStringLiteral("Tavrin"));
    }

    // playerctl, the desktop's command-line MPRIS client, sees the track and drives the player.
    void playerctl_drives_the_player() {
        TAVRIN_REQUIRE_AUDIO();
        // Where audio is expected, a missing playerctl fails the test; elsewhere the test is
        // skipped.
        if (QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty()) {
            if (audio_expected()) QFAIL("playerctl is not installed");
            QSKIP("playerctl is not installed");
        }
        QVERIFY(start());
        QVERIFY(play(0));
        // playerctl's `--player` takes the name after the `org.mpris.MediaPlayer2.` prefix, so the
        // prefix is cut from the bus name.
        const QString name = _mpris->bus_name().mid(QStringLiteral("org.mpris.MediaPlayer2.").size());
        auto playerctl = [&](const QStringList& args) {
            QProcess p;
            p.start(QStringLiteral("playerctl"), QStringList{QStringLiteral("--player=") + name} + args);
            // Each playerctl run may take up to 20 s. Its trimmed standard output is the result,
            // and it is empty if the run produced none.
            wait_until([&] { return p.state() == QProcess::NotRunning; }, 20000);
            return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        };
        QCOMPARE(playerctl({QStringLiteral("metadata"), QStringLiteral("title")}), QStringLiteral("Track 1"));
        QCOMPARE(playerctl({QStringLiteral("metadata"), QStringLiteral("artist")}),
                 QStringLiteral("Fixture Artist"));
        QCOMPARE(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));
        playerctl({QStringLiteral("play-pause")});
        QVERIFY(wait_until([&] { return !_player->is_playing(); }, 5000));
        playerctl({QStringLiteral("next")});
        QVERIFY(wait_until([&] { return _player->current_track() == 1; }, 5000));
        playerctl({QStringLiteral("loop"), QStringLiteral("Track")});
        QVERIFY(wait_until([&] { return _player->repeat_mode() == PlayerController::REPEAT_TRACK; }, 5000));
    }

    // The desktop forwards a media key as a call while the listener heard the key itself.
    void a_call_that_repeats_a_heard_key_does_nothing() {
        TAVRIN_REQUIRE_AUDIO();
        QVERIFY(start());
        double now = 1700000000.0;
        MediaKeysHandler::Options options;
        // The handler runs on a local clock that the test moves by hand, and its printed lines are
        // discarded.
        options.clock = [&] { return now; };
        options.print = [](const QString&) {};
        MediaKeysHandler keys(_player.get(), options);
        // With the handler attached, a PlayPause call from the bus is held back if the handler
        // heard the same key less than a second earlier.
        _mpris->set_media_keys(&keys);
        QVERIFY(play(0));
        keys.on_press(MediaKey::play_pause);
        QVERIFY(wait_until([&] { return !_player->is_playing(); }, 5000));
        // 0.05 s after the heard press, the forwarded PlayPause still gets a reply but leaves the
        // player paused.
        now += 0.05;
        QCOMPARE(_client->call(QStringLiteral("PlayPause")).type(), QDBusMessage::ReplyMessage);
        QVERIFY(run_posted_events());
        QCOMPARE(_player->is_playing(), false);
        // 1.15 s after the heard press the lock has passed, so this PlayPause resumes playback.
        now += 1.1;
        QCOMPARE(_client->call(QStringLiteral("PlayPause")).type(), QDBusMessage::ReplyMessage);
        QVERIFY(wait_until([&] { return _player->is_playing(); }, 5000));
    }
};

QTEST_MAIN(TestMpris)
#include "test_mpris.moc"
