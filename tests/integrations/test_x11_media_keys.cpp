// The X11 keyboard listener on a real X server: a virtual display (Xvfb) that the test starts
// on a free display number, real key presses sent through the XTEST extension (xdotool) while
// another client's window has the focus, and that client still receiving every key. Then one
// press heard both by the listener and through the desktop's media controls (a real D-Bus
// client calling the MPRIS service) against a real player with real audio.
//
// The keymap's reading of the server's bytes is checked first, from tables, without a server.

#include "core/player/player_controller.h"
#include "integrations/media_keys/media_keys_handler.h"
#include "integrations/media_keys/x11_keymap.h"
#include "integrations/mpris/mpris_service.h"
#include "support/audio_fixture.h"
#include "support/event_loop.h"
#include "support/mpris_client.h"
#include "support/virtual_display.h"

#ifdef TAVRIN_HAVE_X11_RECORD
#include "integrations/media_keys/x11_key_listener.h"
#include <xcb/xcb.h>
#endif

#include <QMutex>
#include <QTest>

#include <bit>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace tavrin;
using namespace tavrin::test;

Q_DECLARE_METATYPE(tavrin::MediaKey)

namespace {

constexpr std::uint32_t PLAY = 0x1008FF14, NEXT = 0x1008FF17, LETTER_A = 0x61;

// A ChangeKeyboardMapping request as a client of the given byte order sends it.
QByteArray change_request(std::uint8_t first, const std::vector<std::vector<std::uint32_t>>& rows,
                          bool swapped, bool big = false) {
    const int per = rows.empty() ? 0 : int(rows.front().size());
    const bool little = (std::endian::native == std::endian::little) != swapped;
    auto put16 = [&](QByteArray& b, std::uint16_t v) {
        little ? b.append(char(v & 0xff)).append(char(v >> 8))
               : b.append(char(v >> 8)).append(char(v & 0xff));
    };
    auto put32 = [&](QByteArray& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.append(char(little ? (v >> (8 * i)) & 0xff : (v >> (8 * (3 - i))) & 0xff));
    };
    QByteArray body;
    body.append(char(first)).append(char(per)).append(2, '\0');
    for (const auto& row : rows)
        for (std::uint32_t keysym : row)
            put32(body, keysym);
    QByteArray request;
    request.append(char(100)).append(char(rows.size()));
    if (big) {
        put16(request, 0);
        put32(request, std::uint32_t((8 + body.size()) / 4));
    } else {
        put16(request, std::uint16_t((4 + body.size()) / 4));
    }
    return request + body;
}

#ifdef TAVRIN_HAVE_X11_RECORD
// Another X client: a window that has the keyboard focus and counts the key presses it gets.
struct FocusedWindow {
    xcb_connection_t* c = nullptr;
    QList<int> keycodes;

    bool open(const QString& display) {
        c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(c)) return false;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        xcb_map_window(c, window);
        xcb_flush(c);
        bool mapped = false;
        wait_until(
            [&] {
                while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                    mapped |= (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
                    std::free(e);
                }
                return mapped;
            },
            10000);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return mapped;
    }
    void take_events() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_KEY_PRESS)
                keycodes << reinterpret_cast<xcb_key_press_event_t*>(e)->detail;
            std::free(e);
        }
    }
    ~FocusedWindow() {
        if (c) xcb_disconnect(c);
    }
};
#endif

} // namespace

class TestX11MediaKeys : public QObject {
    Q_OBJECT

    QMutex _mutex;
    QList<MediaKey> _heard;

    QList<MediaKey> heard() {
        QMutexLocker lock(&_mutex);
        return _heard;
    }

private slots:
    void initTestCase() { qRegisterMetaType<MediaKey>(); }

    void keymap_reads_the_servers_bytes_data() {
        QTest::addColumn<bool>("swapped");
        QTest::addColumn<bool>("big");
        QTest::newRow("client of this byte order") << false << false;
        QTest::newRow("client of the other byte order") << true << false;
        QTest::newRow("big-requests form") << false << true;
        QTest::newRow("big-requests, other byte order") << true << true;
    }
    void keymap_reads_the_servers_bytes() {
        QFETCH(bool, swapped);
        QFETCH(bool, big);
        X11Keymap keymap;
        const std::uint32_t initial[] = {LETTER_A, 0, 0, 0, PLAY, PLAY};
        keymap.set(38, 3, 2, initial); // a letter, nothing, play/pause
        QCOMPARE(keymap.key(38), MediaKey::other);
        QCOMPARE(keymap.key(40), MediaKey::play_pause);
        // A client remaps 39 to Next (its first keysym missing) and 40 to the letter.
        const QByteArray request = change_request(39, {{0, NEXT}, {LETTER_A, LETTER_A}}, swapped, big);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.constData());
        QCOMPARE(x11_request_size(bytes, std::size_t(request.size()), swapped), std::size_t(request.size()));
        QVERIFY(keymap.apply_change_request(bytes, std::size_t(request.size()), swapped));
        QCOMPARE(keymap.key(39), MediaKey::next);
        QCOMPARE(keymap.key(40), MediaKey::other);
        // Cut short, or another request: nothing changes.
        const QByteArray back = change_request(39, {{LETTER_A, 0}}, swapped, big);
        const auto* back_bytes = reinterpret_cast<const std::uint8_t*>(back.constData());
        QVERIFY(!keymap.apply_change_request(back_bytes, std::size_t(back.size() - 4), swapped));
        QByteArray other = back;
        other[0] = char(101);
        QVERIFY(!keymap.apply_change_request(reinterpret_cast<const std::uint8_t*>(other.constData()),
                                             std::size_t(other.size()), swapped));
        QCOMPARE(keymap.key(39), MediaKey::next);
        // Keycodes near the top of the range stay inside the table.
        const QByteArray top = change_request(255, {{PLAY}, {PLAY}}, swapped, big);
        QVERIFY(keymap.apply_change_request(reinterpret_cast<const std::uint8_t*>(top.constData()),
                                            std::size_t(top.size()), swapped));
        QCOMPARE(keymap.key(255), MediaKey::play_pause);
    }

#ifdef TAVRIN_HAVE_X11_RECORD
    void listener_hears_the_keys_and_the_focused_window_still_gets_them() {
        VirtualDisplay display;
        TAVRIN_REQUIRE_DISPLAY(display);
        FocusedWindow window;
        QVERIFY(window.open(display.name()));

        X11KeyListener listener(display.name().toLocal8Bit());
        QString error;
        QVERIFY2(listener.start(
                     [this](MediaKey key) {
                         QMutexLocker lock(&_mutex);
                         _heard << key;
                     },
                     &error),
                 qPrintable(error));
        QVERIFY(listener.running());
        const QStringList keys = {QStringLiteral("XF86AudioPlay"), QStringLiteral("XF86AudioNext"),
                                  QStringLiteral("XF86AudioPrev"), QStringLiteral("XF86AudioStop"),
                                  QStringLiteral("a")};
        QVERIFY(display.press_keys(keys));
        const QList<MediaKey> expected = {MediaKey::play_pause, MediaKey::next, MediaKey::previous,
                                          MediaKey::stop, MediaKey::other};
        QVERIFY2(wait_until([&] { return heard().size() >= expected.size(); }, 10000),
                 qPrintable(QString::number(heard().size())));
        QCOMPARE(heard(), expected);
        // Observed, not taken: the window with the focus got all five.
        QVERIFY(wait_until(
            [&] {
                window.take_events();
                return window.keycodes.size() >= 5;
            },
            10000));
        QCOMPARE(window.keycodes.size(), 5);

        listener.stop();
        QVERIFY(!listener.running());
        QVERIFY(display.press_keys({QStringLiteral("XF86AudioPlay")}));
        QVERIFY(wait_until(
            [&] {
                window.take_events();
                return window.keycodes.size() >= 6;
            },
            10000));
        QCOMPARE(heard().size(), expected.size());
        listener.stop(); // a second stop is harmless
    }

    void a_display_that_is_gone_is_a_failure_to_start() {
        X11KeyListener listener(QByteArrayLiteral(":9999"));
        QString error;
        QVERIFY(!listener.start([](MediaKey) {}, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!listener.running());
    }

    // The listener hears the media key and the desktop forwards it to the active player: the
    // press acts once, in either order.
    void one_press_through_both_paths_acts_once() {
        TAVRIN_REQUIRE_AUDIO();
        VirtualDisplay display;
        TAVRIN_REQUIRE_DISPLAY(display);
        ServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        const FixtureAlbum fixture = write_fixture_album(server, {20000, 20000, 20000});
        PlayerController::Options o{server.url(), {}, {}};
        o.timing.step_guard_ms = 20;
        PlayerController player(o);
        player.setup_connections();

        double now = 1700000000.0;
        MediaKeysHandler::Options options;
        options.clock = [&] { return now; };
        options.print = [](const QString&) {};
        const QByteArray name = display.name().toLocal8Bit();
        options.make_listener = [name] { return std::make_unique<X11KeyListener>(name); };
        MediaKeysHandler keys(&player, options);
        QVERIFY(keys.setup_media_keys());
        MprisService::Options mpris_options;
        mpris_options.service_name =
            MprisService::SERVICE_NAME + QStringLiteral(".test%1").arg(QCoreApplication::applicationPid());
        MprisService mpris(&player, mpris_options);
        QVERIFY(mpris.start());
        mpris.set_media_keys(&keys);
        MprisClient desktop(mpris.bus_name());

        QVERIFY(player.play_album(fixture.album, fixture.artist, 0));
        QVERIFY(wait_until([&] { return player.get_current_position() > 0; }, 10000));

        // The listener first: the key moves on, the desktop's Next for the same press does not.
        QVERIFY(display.press_keys({QStringLiteral("XF86AudioNext")}));
        QVERIFY(wait_until([&] { return player.current_track() == 1; }, 10000));
        QTest::qWait(50); // past the player's own guard against a double Next
        QCOMPARE(desktop.call(QStringLiteral("Next")).type(), QDBusMessage::ReplyMessage);
        QVERIFY(run_posted_events());
        QCOMPARE(player.current_track(), 1);
        // A press a second later is a new press.
        now += 1.1;
        QCOMPARE(desktop.call(QStringLiteral("Next")).type(), QDBusMessage::ReplyMessage);
        QVERIFY(run_posted_events());
        QCOMPARE(player.current_track(), 2);

        // The desktop first: its PlayPause pauses, the listener's play/pause of that press does not
        // resume.
        now += 1.1;
        QVERIFY(wait_until([&] { return player.is_playing(); }, 10000));
        QCOMPARE(desktop.call(QStringLiteral("PlayPause")).type(), QDBusMessage::ReplyMessage);
        QVERIFY(wait_until([&] { return !player.is_playing(); }, 5000));
        QVERIFY(display.press_keys({QStringLiteral("XF86AudioPlay")}));
        // The listener has heard it once the lock has moved.
        QVERIFY(wait_until([&] { return keys.global_lock_until() > now; }, 10000));
        QVERIFY(run_posted_events());
        QCOMPARE(player.is_playing(), false);
        keys.stop_listener();
    }
#endif
};

QTEST_MAIN(TestX11MediaKeys)
#include "test_x11_media_keys.moc"
