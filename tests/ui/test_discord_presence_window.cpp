// The main window's Discord presence against a stand-in for the Discord client in a private
// runtime folder and the reference server with the demo library: the settings switch turns it
// on and off, a Discord that is not there turns the switch off again, playing and pausing show
// in the activity, and closing the window clears it and stops the presence's thread.

#include "core/player/player_controller.h"
#include "core/settings/settings_store.h"
#include "integrations/discord/discord_rpc.h"
#include "integrations/discord/presence_controller.h"
#include "support/audio_fixture.h"
#include "support/discord_peer.h"
#include "support/files.h"
#include "support/threads.h"
#include "ui/pages/settings_page.h"
#include "ui/widgets/toggle_switch.h"

#include "window_fixture.h"

#include <QLabel>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <memory>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;
using Frame = DiscordPeer::Frame;

namespace {

const QStringList PRESENCE_THREAD = {QStringLiteral("TavrinPresence")};

bool is_clear(const Frame& frame) {
    return frame.cmd() == "SET_ACTIVITY" && !frame.json["args"].contains("activity");
}

bool has_activity(const Frame& frame) {
    return frame.cmd() == "SET_ACTIVITY" && frame.json["args"].contains("activity");
}

} // namespace

class TestDiscordPresenceWindow : public QObject, private WindowFixture {
    Q_OBJECT

    QTemporaryDir _runtime;

    QString socket_path() const { return _runtime.filePath(QStringLiteral("discord-ipc-0")); }

    std::unique_ptr<MusicApp> window() {
        AppConfig config = window_config(_settings, _cache, _server->url());
        config.discord_client_id = QStringLiteral("1234567890");
        config.discord_ipc_paths = {socket_path()};
        auto app = std::make_unique<MusicApp>(config);
        app->show();
        return app;
    }

    // The user's click on the settings page's switch.
    static void click_switch(MusicApp& app, bool on) {
        app.settings_page()->discord_switch->set_checked(on);
        emit app.settings_page()->discord_switch->toggled(on);
    }

    static int count(const DiscordPeer& peer, bool (*what)(const Frame&)) {
        const auto frames = peer.frames();
        return int(std::count_if(frames.begin(), frames.end(), what));
    }

private slots:
    void initTestCase() {
        const QString error = start_server();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init() { reset_files(); }

    void absent_discord_turns_the_switch_off() {
        auto app = window();
        click_switch(*app, true);
        QVERIFY(app->presence()->connecting());
        QTRY_VERIFY_WITH_TIMEOUT(!app->presence()->connecting(), 10000);
        QCOMPARE(app->presence()->rpc(), nullptr);
        QVERIFY(!app->settings_page()->discord_switch->is_checked());
        QVERIFY(!app->settings_store()->flag("discord_rpc", true));
        QTRY_VERIFY(threads_named(PRESENCE_THREAD).isEmpty());
    }

    // A build without an application id never tries: the switch is disabled and says why, and a
    // choice stored by another machine of the account stays stored.
    void without_an_application_id_the_switch_is_disabled() {
        write_file(_settings, QByteArrayLiteral(R"({"discord_rpc": true})"));
        AppConfig config = window_config(_settings, _cache, _server->url());
        config.discord_ipc_paths = {socket_path()};
        auto app = std::make_unique<MusicApp>(config);
        app->show();
        QVERIFY(!app->settings_page()->discord_switch->isEnabled());
        QVERIFY(!app->settings_page()->discord_switch->is_checked());
        QVERIFY(!app->settings_page()->discord_note->isHidden());
        app->presence()->switch_on();
        QVERIFY(!app->presence()->connecting());
        QCOMPARE(app->presence()->rpc(), nullptr);
        QVERIFY(app->settings_store()->flag("discord_rpc", false));
        QVERIFY(threads_named(PRESENCE_THREAD).isEmpty());
        app->close();
    }

    void presence_follows_playback() {
        TAVRIN_REQUIRE_AUDIO();
        DiscordPeer peer(socket_path());
        QVERIFY(peer.start());
        write_file(_settings, QByteArrayLiteral(R"({"discord_rpc": true})"));
        auto app = window();
        QVERIFY(app->settings_page()->discord_switch->is_checked());
        QVERIFY(wait_loaded(*app));
        // Started a moment after the window; nothing plays yet, so the activity is cleared.
        QTRY_VERIFY_WITH_TIMEOUT(app->presence()->rpc() && app->presence()->rpc()->connected(), 10000);
        QVERIFY(peer.wait_for([&](const auto&) { return count(peer, is_clear) >= 1; }));

        ArtistPtr artist = app->library_manager->get_artist_by_name(QStringLiteral("Северный Ветер"));
        QVERIFY(artist && !artist->albums.empty());
        const AlbumPtr album = artist->albums.front();
        QVERIFY(app->player->play_album(album, artist, 0));
        QVERIFY(peer.wait_for([&](const auto&) { return count(peer, has_activity) >= 1; }));
        QVERIFY(wait_until([&] { return app->player->is_playing(); }, 10000));
        QVERIFY(peer.wait_for([&](const auto& frames) {
            return std::any_of(frames.begin(), frames.end(), [](const Frame& f) {
                return has_activity(f) && f.json["args"]["activity"].contains("timestamps");
            });
        }));
        auto last_activity = [&] {
            const auto frames = peer.commands("SET_ACTIVITY");
            return frames.back().json["args"].value("activity", Json());
        };
        const Json playing = last_activity();
        QCOMPARE(QString::fromStdString(playing["state"].get<std::string>()),
                 QStringLiteral("Северный Ветер"));
        QVERIFY(!playing["details"].get<std::string>().empty());
        // The demo covers are on the server: a short link of the server's, or a local address.
        const QString large = QString::fromStdString(playing["assets"]["large_image"].get<std::string>());
        QVERIFY2(large.startsWith(_server->url() + "/rpc/c/") || large.startsWith("mp:"), qPrintable(large));

        // Pausing keeps the activity without its progress.
        const int before = int(peer.commands("SET_ACTIVITY").size());
        app->player->toggle_playback();
        QVERIFY(peer.wait_for([&](const auto&) {
            return int(peer.commands("SET_ACTIVITY").size()) > before && !last_activity().is_null() &&
                   !last_activity().contains("timestamps");
        }));
        QCOMPARE(last_activity()["details"].dump(), playing["details"].dump());
        // The pause was sent once the change had settled.
        QCOMPARE(app->presence()->refresh_timer()->interval(), 650);

        // Of a burst of refreshes, the last one's delay counts.
        app->presence()->schedule_refresh(90);
        app->presence()->schedule_refresh(650);
        QVERIFY(app->presence()->refresh_timer()->isActive());
        QCOMPARE(app->presence()->refresh_timer()->interval(), 650);

        // Switching off clears the activity and ends the thread.
        click_switch(*app, false);
        QCOMPARE(app->presence()->rpc(), nullptr);
        QVERIFY(!app->settings_store()->flag("discord_rpc", true));
        QVERIFY(peer.wait_for([&](const auto&) { return is_clear(peer.commands("SET_ACTIVITY").back()); }));
        QTRY_VERIFY(threads_named(PRESENCE_THREAD).isEmpty());
        app->close();
    }

    void closing_clears_the_activity() {
        DiscordPeer peer(socket_path());
        QVERIFY(peer.start());
        auto app = window();
        click_switch(*app, true);
        QTRY_VERIFY_WITH_TIMEOUT(app->presence()->rpc() != nullptr, 10000);
        QVERIFY(peer.wait_for([&](const auto&) { return count(peer, is_clear) >= 1; }));
        app->presence()->rpc()->set_play(QStringLiteral("Song"), QStringLiteral("A"), QString(), 0, 10000);
        QVERIFY(peer.wait_for([&](const auto&) { return count(peer, has_activity) >= 1; }));
        app->close();
        // The close waited for the clear and the thread.
        QVERIFY(is_clear(peer.commands("SET_ACTIVITY").back()));
        QVERIFY(wait_until([] { return threads_named(PRESENCE_THREAD).isEmpty(); }, 2000));
    }
};

QTEST_MAIN(TestDiscordPresenceWindow)
#include "test_discord_presence_window.moc"
