// The presence controller on its own, without a window: it follows the setting "discord_rpc"
// as the settings store reports it (switched on, off, junk from another machine), reports a
// first attempt that finds no Discord only while the setting is still on, never tries without
// an application id, and leaves no presence thread after its shutdown. Discord is a stand-in
// that speaks its published protocol in a private runtime folder.

#include "core/player/now_playing.h"
#include "core/player/player_controller.h"
#include "core/settings/settings_store.h"
#include "integrations/discord/discord_rpc.h"
#include "integrations/discord/presence_controller.h"
#include "support/discord_peer.h"
#include "support/threads.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <memory>

using namespace tavrin;
using namespace tavrin::test;

namespace {

const QStringList PRESENCE_THREAD = {QStringLiteral("TavrinPresence")};

bool is_clear(const DiscordPeer::Frame& frame) {
    return frame.cmd() == "SET_ACTIVITY" && !frame.json["args"].contains("activity");
}

// Lets every zero-delay timer started before this call fire.
void settle() {
    bool passed = false;
    QTimer::singleShot(0, [&] { passed = true; });
    QVERIFY(QTest::qWaitFor([&] { return passed; }));
}

} // namespace

class TestPresenceController : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _runtime;
    std::unique_ptr<SettingsStore> _settings;
    std::unique_ptr<PlayerController> _player;
    std::unique_ptr<NowPlayingController> _now_playing;

    QString socket_path() const { return _runtime->filePath(QStringLiteral("discord-ipc-0")); }

    std::unique_ptr<PresenceController> controller(const QString& client_id = QStringLiteral("1234567890")) {
        PresenceController::Options options;
        options.client_id = client_id;
        options.ipc_paths = {socket_path()};
        return std::make_unique<PresenceController>(options, _settings.get(), _player.get(),
                                                    _now_playing.get());
    }

private slots:
    void init() {
        _runtime = std::make_unique<QTemporaryDir>();
        QVERIFY(_runtime->isValid());
        _settings = std::make_unique<SettingsStore>(QString());
        _player = std::make_unique<PlayerController>();
        _now_playing = std::make_unique<NowPlayingController>(_player.get(), nullptr);
    }

    void cleanup() {
        _now_playing.reset();
        _player.reset();
        _settings.reset();
        QCOMPARE(threads_left_after(PRESENCE_THREAD), QStringList());
    }

    void follows_the_setting() {
        DiscordPeer peer(socket_path());
        QVERIFY(peer.start());
        auto presence = controller();
        QSignalSpy failed(presence.get(), &PresenceController::switched_off_after_failure);

        _settings->update({{"discord_rpc", true}});
        QVERIFY(presence->connecting());
        QVERIFY(QTest::qWaitFor([&] { return presence->rpc() && presence->rpc()->connected(); }, 10000));
        QVERIFY(!presence->connecting());
        // Nothing plays: the first refresh clears the activity.
        QVERIFY(peer.wait_for(
            [](const auto& frames) { return std::any_of(frames.begin(), frames.end(), is_clear); }));

        // Junk from another machine and the same value again change nothing.
        DiscordRPC* connected = presence->rpc();
        _settings->merge_synced({{"discord_rpc", 7}});
        _settings->update({{"discord_rpc", true}});
        QCOMPARE(presence->rpc(), connected);

        // Off from another machine: cleared and let go in the background.
        const auto clears = [&] {
            const auto frames = peer.frames();
            return std::count_if(frames.begin(), frames.end(), is_clear);
        };
        const auto before = clears();
        _settings->merge_synced({{"discord_rpc", false}});
        QCOMPARE(presence->rpc(), nullptr);
        QVERIFY(peer.wait_for([&](const auto&) { return clears() > before; }));
        QVERIFY(QTest::qWaitFor([] { return threads_named(PRESENCE_THREAD).isEmpty(); }, 10000));
        QCOMPARE(failed.count(), 0);
    }

    // Only a first attempt that fails while the setting is still on turns it off: one given up
    // by switching off, and a build without an application id, report nothing.
    void a_failed_first_attempt_is_reported_while_the_setting_is_on() {
        auto presence = controller();
        QSignalSpy failed(presence.get(), &PresenceController::switched_off_after_failure);
        _settings->update({{"discord_rpc", true}});
        QVERIFY(presence->connecting());
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.count(), 1);
        QVERIFY(!presence->connecting());
        QCOMPARE(presence->rpc(), nullptr);

        // Given up: its result (it finds no Discord either) is dropped with its instance.
        _settings->update({{"discord_rpc", false}});
        presence->switch_on();
        QVERIFY(presence->connecting());
        presence->switch_off();
        QVERIFY(!presence->connecting());
        QVERIFY(QTest::qWaitFor([] { return threads_named(PRESENCE_THREAD).isEmpty(); }, 10000));
        settle();
        QCOMPARE(failed.count(), 1);

        presence.reset();

        // The choice another machine stored stays.
        auto unconfigured = controller(QStringLiteral("  "));
        QSignalSpy unconfigured_failed(unconfigured.get(), &PresenceController::switched_off_after_failure);
        QVERIFY(!unconfigured->configured());
        _settings->update({{"discord_rpc", true}});
        unconfigured->follow_setting(0);
        settle();
        unconfigured->switch_on();
        QVERIFY(!unconfigured->connecting());
        QVERIFY(threads_named(PRESENCE_THREAD).isEmpty());
        QCOMPARE(unconfigured_failed.count(), 0);
    }

    // The start a moment after the window does nothing when the setting was turned off meanwhile,
    // and nothing starts once the controller has shut down.
    void the_delayed_start_and_the_shutdown() {
        _settings->update({{"discord_rpc", true}});
        auto presence = controller();
        presence->follow_setting(0);
        _settings->update({{"discord_rpc", false}});
        settle();
        QVERIFY(!presence->connecting());

        _settings->update({{"discord_rpc", true}});
        QVERIFY(presence->connecting());
        presence->shutdown(QDeadlineTimer(PresenceController::SHUTDOWN_MS));
        QVERIFY(!presence->connecting());
        presence->switch_on();
        _settings->update({{"discord_rpc", true}});
        QVERIFY(!presence->connecting());
    }
};

QTEST_MAIN(TestPresenceController)
#include "test_presence_controller.moc"
