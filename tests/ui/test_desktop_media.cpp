// The main window's media keys and desktop media controls, against the reference server serving
// the demo library, a virtual X display (Xvfb) that the test starts, and the private session
// bus: the setting "global_media_keys" decides whether a listener starts, a real media key
// pressed on the display moves the window's player, the desktop's volume shows in the bar and
// is kept, and closing the window stops the listener and leaves the bus.

#include "core/library/library_manager.h"
#include "core/player/player_controller.h"
#include "core/settings/settings_store.h"
#include "integrations/desktop_media_controls.h"
#include "support/audio_fixture.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/mpris_client.h"
#include "support/threads.h"
#include "support/virtual_display.h"
#include "ui/playback_controls.h"
#include "ui/widgets/clickable_slider.h"

#include "window_fixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <memory>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

const QStringList LISTENER = {QStringLiteral("media keys")};

bool name_on_bus(const QString& name) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

} // namespace

class TestDesktopMedia : public QObject, private WindowFixture {
    Q_OBJECT

    VirtualDisplay _display;

    std::unique_ptr<MusicApp> window_with(bool media_keys) {
        write_file(_settings, media_keys ? QByteArrayLiteral(R"({"global_media_keys": true})")
                                         : QByteArrayLiteral(R"({"global_media_keys": false})"));
        return make_window();
    }

private slots:
    void initTestCase() {
        const QString error = start_server();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        TAVRIN_REQUIRE_DISPLAY(_display);
        // The window's listener finds the session's display as it would on a desktop; the
        // widgets themselves stay offscreen.
        qputenv("DISPLAY", _display.name().toLocal8Bit());
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_SESSION_TYPE");
    }

    void init() { reset_files(); }

    void setting_off_starts_no_listener() {
        auto app = window_with(false);
        QCOMPARE(app->media_keys(), nullptr);
        QVERIFY(threads_named(LISTENER).isEmpty());
        // The desktop's media controls are there all the same.
        QVERIFY(app->desktop_media()->mpris()->registered());
        QVERIFY(wait_loaded(*app));
        ArtistPtr artist = app->library_manager->get_artist_by_name(QStringLiteral("Северный Ветер"));
        QVERIFY(artist && !artist->albums.empty());
        QVERIFY(app->player->play_album(artist->albums.front(), artist, 0));
        QVERIFY(_display.press_keys({QStringLiteral("XF86AudioNext")}));
        QVERIFY(run_posted_events());
        QCOMPARE(app->player->current_track(), 0);
    }

    void a_media_key_moves_the_player_and_the_close_stops_the_listener() {
        TAVRIN_REQUIRE_AUDIO();
        auto app = window_with(true);
        QVERIFY(app->media_keys());
        QVERIFY(app->media_keys()->listener() && app->media_keys()->listener()->running());
        QCOMPARE(threads_named(LISTENER), LISTENER);
        QVERIFY(wait_loaded(*app));
        ArtistPtr artist = app->library_manager->get_artist_by_name(QStringLiteral("Северный Ветер"));
        QVERIFY(artist && !artist->albums.empty());
        QVERIFY(app->player->play_album(artist->albums.front(), artist, 0));
        QVERIFY(wait_until([&] { return app->player->get_current_position() > 0; }, 10000));
        QVERIFY(_display.press_keys({QStringLiteral("XF86AudioNext")}));
        QVERIFY(wait_until([&] { return app->player->current_track() == 1; }, 10000));

        const QString name = app->desktop_media()->mpris()->bus_name();
        QVERIFY(name_on_bus(name));
        app->close();
        QCOMPARE(app->media_keys()->listener(), nullptr);
        QCOMPARE(threads_left_after(LISTENER), QStringList());
        QVERIFY(wait_until([&] { return !name_on_bus(name); }, 5000));
    }

    // What the desktop changes outside the bar shows in the bar and is kept like the bar's own.
    void the_desktops_changes_show_in_the_bar_and_are_kept() {
        auto app = window_with(false);
        MprisClient desktop(app->desktop_media()->mpris()->bus_name());
        QCOMPARE(desktop.set(QStringLiteral("Volume"), 0.25), QString());
        QVERIFY(run_posted_events());
        QCOMPARE(app->controls()->volume_slider->value(), 25);
        QCOMPARE(desktop.set(QStringLiteral("Shuffle"), true), QString());
        QCOMPARE(desktop.set(QStringLiteral("LoopStatus"), QStringLiteral("Track")), QString());
        QVERIFY(run_posted_events());
        QVERIFY(app->settings_store()->flush());
        const Json saved = Json::parse(read_file(_settings).toStdString(), nullptr, false);
        QCOMPARE(saved.value("volume", -1), 25);
        QCOMPARE(saved.value("shuffle", false), true);
        QCOMPARE(saved.value("repeat", std::string()), std::string("track"));
        QCOMPARE(saved.value("global_media_keys", true), false);
    }
};

QTEST_MAIN(TestDesktopMedia)
#include "test_desktop_media.moc"
