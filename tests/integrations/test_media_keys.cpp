// The media-key handler: its table, its one-second lock for all keys, its lines, the hand-over
// from the listener's thread to the player's, and one press heard both by the listener and
// through the desktop's media controls. The lock's clock is the test's own, so no test sleeps
// through a second; the player is real, playing generated tracks from the real tavrin-server
// through the test command's PulseAudio.

#include "core/player/player_controller.h"
#include "integrations/media_keys/keyboard_listener.h"
#include "integrations/media_keys/media_keys_handler.h"
#include "support/audio_fixture.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>
#include <thread>

using namespace tavrin;
using namespace tavrin::test;

Q_DECLARE_METATYPE(tavrin::MediaKey)

namespace {

constexpr double T0 = 1700000000.0;

// A listener that reports what the test presses, from a thread of its own like a real one.
struct TestListener : KeyboardListener {
    PressCallback on_press;
    bool fail = false;
    bool started = false;
    int* stops = nullptr;

    bool start(PressCallback callback, QString* error) override {
        if (fail) {
            *error = QStringLiteral("no keyboard here");
            return false;
        }
        on_press = std::move(callback);
        started = true;
        return true;
    }
    void stop() override {
        if (started && stops) ++*stops;
        started = false;
    }
    bool running() const override { return started; }

    void press_from_thread(MediaKey key) {
        std::thread([this, key] { on_press(key); }).join();
    }
};

} // namespace

class TestMediaKeys : public QObject {
    Q_OBJECT

    ServerProcess _server;
    FixtureAlbum _fixture;
    std::unique_ptr<PlayerController> _player;
    std::unique_ptr<MediaKeysHandler> _keys;
    double _now = T0;
    QMutex _lines_mutex;
    QStringList _lines;

    QStringList lines() {
        QMutexLocker lock(&_lines_mutex);
        return _lines;
    }

    MediaKeysHandler::Options options(MediaKeysHandler::ListenerFactory factory = {}) {
        MediaKeysHandler::Options o;
        o.clock = [this] { return _now; };
        o.print = [this](const QString& line) {
            QMutexLocker lock(&_lines_mutex);
            _lines << line;
        };
        o.make_listener = std::move(factory);
        return o;
    }

    // A player on the fixture album playing its first track, and a handler with the test's clock.
    bool playing_with_keys() {
        PlayerController::Options o{_server.url(), {}, {}};
        // The player's own guard against a double Next lapses with the next turn of the event
        // loop, so only the handler's lock is tested.
        o.timing.step_guard_ms = 0;
        _player = std::make_unique<PlayerController>(o);
        _player->setup_connections();
        _keys = std::make_unique<MediaKeysHandler>(_player.get(), options());
        if (!_player->play_album(_fixture.album, _fixture.artist, 0)) return false;
        return wait_until([&] { return _player->get_current_position() > 0; }, 10000);
    }

    // Presses `key` and lets the queued handler run.
    void press(MediaKey key) {
        _keys->on_press(key);
        run_posted_events();
    }

    // Waits until the player's step guard has passed, then tells whether the current track is at
    // `position`.
    bool at_track(int position) {
        return wait_until([&] { return _player->current_track() == position; }, 5000);
    }

private slots:
    void initTestCase() {
        qRegisterMetaType<MediaKey>();
        QVERIFY2(_server.start(), qPrintable(_server.error()));
        _fixture = write_fixture_album(_server, {30000, 30000, 30000});
    }

    void init() {
        _now = T0;
        QMutexLocker lock(&_lines_mutex);
        _lines.clear();
    }

    void cleanup() {
        _keys.reset();
        _player.reset();
    }

    // The platforms' names of the four keys, and what each one does.
    void keys_map_to_actions_data() {
        QTest::addColumn<quint32>("keysym");
        QTest::addColumn<quint32>("virtual_key");
        QTest::addColumn<MediaKey>("key");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("handler_line");
        QTest::newRow("play/pause") << 0x1008FF14u << 0xB3u << MediaKey::play_pause << "play_pause"
                                    << "Выполнение toggle_playback";
        QTest::newRow("next") << 0x1008FF17u << 0xB0u << MediaKey::next << "next"
                              << "Выполнение play_next";
        QTest::newRow("previous") << 0x1008FF16u << 0xB1u << MediaKey::previous << "prev"
                                  << "Выполнение play_prev";
        QTest::newRow("stop") << 0x1008FF15u << 0xB2u << MediaKey::stop << "stop"
                              << "Выполнение stop";
        QTest::newRow("letter") << quint32('a') << quint32('A') << MediaKey::other << ""
                                << "";
        QTest::newRow("volume up") << 0x1008FF13u << 0xAFu << MediaKey::other << ""
                                   << "";
    }
    void keys_map_to_actions() {
        QFETCH(quint32, keysym);
        QFETCH(quint32, virtual_key);
        QFETCH(MediaKey, key);
        QFETCH(QString, action);
        QFETCH(QString, handler_line);
        QCOMPARE(media_key_from_keysym(keysym), key);
        QCOMPARE(media_key_from_virtual_key(virtual_key), key);
        QCOMPARE(MediaKeysHandler::action_name(key), action);

        PlayerController player;
        MediaKeysHandler keys(&player, options());
        QSignalSpy play_pause(&keys, &MediaKeysHandler::play_pause_requested);
        QSignalSpy next(&keys, &MediaKeysHandler::next_requested);
        QSignalSpy prev(&keys, &MediaKeysHandler::prev_requested);
        QSignalSpy stop(&keys, &MediaKeysHandler::stop_requested);
        keys.on_press(key);
        QVERIFY(run_posted_events());
        const int emitted = int(play_pause.size() + next.size() + prev.size() + stop.size());
        if (action.isEmpty()) {
            QCOMPARE(emitted, 0);
            QVERIFY(lines().isEmpty());
            QCOMPARE(keys.global_lock_until(), 0.0);
            return;
        }
        QCOMPARE(emitted, 1);
        QCOMPARE(lines(),
                 QStringList({QStringLiteral("Обработка медиа-клавиши: %1 в 1700000000.000000").arg(action),
                              handler_line}));
        QCOMPARE(keys.global_lock_until(), T0 + 1.0);
    }

    void next_twice_within_a_second_moves_once() {
        TAVRIN_REQUIRE_AUDIO();
        QVERIFY(playing_with_keys());
        QSignalSpy next(_keys.get(), &MediaKeysHandler::next_requested);
        press(MediaKey::next);
        QVERIFY(at_track(1));
        _now = T0 + 0.6;
        press(MediaKey::next);
        QCOMPARE(next.size(), 1);
        QCOMPARE(lines().last(), QStringLiteral("Действие заблокировано глобально до 1700000001.000000"));
        // Whatever the blocked press posted has run: still the second track.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(_player->current_track(), 1);
        // The lock counts from the accepted press, not from the blocked one.
        _now = T0 + 1.01;
        press(MediaKey::next);
        QVERIFY(at_track(2));
    }

    void play_pause_after_next_data() {
        QTest::addColumn<double>("after");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("0.5 s: ignored") << 0.5 << false;
        QTest::newRow("1.1 s: toggles") << 1.1 << true;
    }
    void play_pause_after_next() {
        TAVRIN_REQUIRE_AUDIO();
        QFETCH(double, after);
        QFETCH(bool, toggles);
        QVERIFY(playing_with_keys());
        press(MediaKey::next);
        QVERIFY(at_track(1));
        QVERIFY(wait_until([&] { return _player->is_playing(); }, 5000));
        _now = T0 + after;
        press(MediaKey::play_pause);
        if (toggles)
            QVERIFY(wait_until([&] { return !_player->is_playing(); }, 5000));
        else
            QVERIFY(_player->is_playing());
        QCOMPARE(lines().last(),
                 toggles ? QStringLiteral("Выполнение toggle_playback")
                         : QStringLiteral("Действие заблокировано глобально до 1700000001.000000"));
    }

    void a_letter_only_says_it_is_blocked_during_the_lock() {
        PlayerController player;
        MediaKeysHandler keys(&player, options());
        QSignalSpy next(&keys, &MediaKeysHandler::next_requested);
        keys.on_press(MediaKey::other);
        QVERIFY(lines().isEmpty());
        keys.on_press(MediaKey::next);
        QVERIFY(run_posted_events());
        const QStringList before = lines();
        _now = T0 + 0.3;
        keys.on_press(MediaKey::other);
        QVERIFY(run_posted_events());
        QCOMPARE(lines(), before + QStringList{QStringLiteral(
                                       "Действие заблокировано глобально до 1700000001.000000")});
        QCOMPARE(next.size(), 1);
        QCOMPARE(keys.global_lock_until(), T0 + 1.0); // a blocked key does not move the lock
        _now = T0 + 1.5;
        keys.on_press(MediaKey::other);
        QCOMPARE(lines().size(), before.size() + 1);
    }

    // The listener calls back on its own thread; the player is called on the handler's.
    void the_player_is_called_on_the_interface_thread() {
        TAVRIN_REQUIRE_AUDIO();
        QVERIFY(playing_with_keys());
        TestListener* listener = nullptr;
        _keys = std::make_unique<MediaKeysHandler>(_player.get(), options([&] {
                                                       auto made = std::make_unique<TestListener>();
                                                       listener = made.get();
                                                       return made;
                                                   }));
        QVERIFY(_keys->setup_media_keys());
        QThread* called_on = nullptr;
        connect(
            _player.get(), &PlayerController::track_changed, this,
            [&] { called_on = QThread::currentThread(); }, Qt::DirectConnection);
        listener->press_from_thread(MediaKey::next);
        QVERIFY(at_track(1));
        QCOMPARE(called_on, QThread::currentThread());
    }

    void setting_up_and_stopping_say_so() {
        PlayerController player;
        int stops = 0;
        bool fail = false;
        int made = 0;
        auto factory = [&]() -> std::unique_ptr<KeyboardListener> {
            ++made;
            auto listener = std::make_unique<TestListener>();
            listener->fail = fail;
            listener->stops = &stops;
            return listener;
        };
        {
            MediaKeysHandler keys(&player, options(factory));
            QVERIFY(keys.setup_media_keys());
            QVERIFY(keys.listener() && keys.listener()->running());
            QCOMPARE(lines(), QStringList{QStringLiteral("Медиа-клавиши успешно настроены")});
            // A second setup replaces the listener.
            QVERIFY(keys.setup_media_keys());
            QCOMPARE(stops, 1);
            keys.stop_listener();
            QCOMPARE(stops, 2);
            QCOMPARE(keys.listener(), nullptr);
            QCOMPARE(lines().last(), QStringLiteral("Медиа-клавиши остановлены"));
            keys.stop_listener(); // nothing to stop: nothing said
            QCOMPARE(lines().size(), 3);

            fail = true;
            QVERIFY(!keys.setup_media_keys());
            QCOMPARE(keys.listener(), nullptr);
            QCOMPARE(lines().last(), QStringLiteral("Ошибка настройки медиа-клавиш: no keyboard here"));
            fail = false;
            QVERIFY(keys.setup_media_keys());
        }
        // The handler's end stops its listener.
        QCOMPARE(stops, 3);
        QCOMPARE(lines().last(), QStringLiteral("Медиа-клавиши остановлены"));

        MediaKeysHandler none(&player, options([] { return std::unique_ptr<KeyboardListener>(); }));
        QVERIFY(!none.setup_media_keys());
        QVERIFY(lines().last().startsWith(QStringLiteral("Ошибка настройки медиа-клавиш: ")));
    }

    // A desktop that grabs the media keys forwards a press to its active player while the
    // listener hears the same press: in whichever order the two arrive, the press acts once.
    void one_press_heard_twice_acts_once_data() {
        QTest::addColumn<bool>("listener_first");
        QTest::addColumn<double>("gap");
        QTest::addColumn<int>("actions");
        QTest::newRow("listener, then the desktop") << true << 0.05 << 1;
        QTest::newRow("the desktop, then the listener") << false << 0.05 << 1;
        QTest::newRow("listener, the desktop 1.1 s later") << true << 1.1 << 2;
        QTest::newRow("the desktop, the listener 1.1 s later") << false << 1.1 << 2;
    }
    void one_press_heard_twice_acts_once() {
        QFETCH(bool, listener_first);
        QFETCH(double, gap);
        QFETCH(int, actions);
        PlayerController player;
        MediaKeysHandler keys(&player, options());
        QSignalSpy next(&keys, &MediaKeysHandler::next_requested);
        int remote = 0;
        const std::function<void()> from_listener = [&] { keys.on_press(MediaKey::next); };
        const std::function<void()> from_desktop = [&] {
            remote += keys.take_remote_press(MediaKey::next) ? 1 : 0;
        };
        (listener_first ? from_listener : from_desktop)();
        _now += gap;
        (listener_first ? from_desktop : from_listener)();
        QCOMPARE(int(next.size()) + remote, actions);
        // After a press the desktop delivered, the lock holds as after any other.
        if (!listener_first && actions == 1) QCOMPARE(keys.global_lock_until(), T0 + gap + 1.0);
    }

    // Without the listener having heard anything, every call of the desktop acts (clicks on the
    // panel's buttons come as fast as the user clicks).
    void the_desktop_alone_is_never_held_back() {
        PlayerController player;
        MediaKeysHandler keys(&player, options());
        for (int i = 0; i < 3; ++i)
            QVERIFY(keys.take_remote_press(MediaKey::next));
        QVERIFY(keys.take_remote_press(MediaKey::play_pause));
        // A key the listener heard holds back only the same action.
        keys.on_press(MediaKey::previous);
        QVERIFY(keys.take_remote_press(MediaKey::play_pause));
        QVERIFY(!keys.take_remote_press(MediaKey::previous));
    }
};

QTEST_GUILESS_MAIN(TestMediaKeys)
#include "test_media_keys.moc"
