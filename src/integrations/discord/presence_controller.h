#pragma once

// The listening presence in Discord, owned in one place: the DiscordRPC instance in use, the
// connection attempt under way, and the single refresh timer. It follows the setting
// "discord_rpc" (switched on, it connects on the presence's own thread; switched off, the
// activity is cleared and the instance stops in the background), reads what plays from the
// now-playing controller and the player's play state, and sends one activity a moment after a
// burst of track or play-state changes.
//
// Only the first attempt's failure switches the presence off: it emits
// switched_off_after_failure(), and whoever keeps the setting turns it off. A build without a
// Discord application id never tries, so a stored choice of the account's other machines stays.
// shutdown() (also run by the destructor) clears the activity and joins every instance's thread
// within its deadline.

#include "core/net/server_connection.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QTimer;

namespace tavrin {

class DiscordRPC;
class NowPlayingController;
class PlayerController;
class SettingsStore;
struct PlayingTrack;

class PresenceController : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString client_id;          // the Discord application's id; empty: not configured
        QStringList ipc_paths;      // where Discord is looked for; empty: the platform's places
        ServerConnectionPtr server; // covers and the local proxy's origin
        // The wait after the last change of a burst before the activity goes out.
        int refresh_delay_ms = 650;
    };
    // Clearing the activity waits shortly for Discord's reply; then the thread is joined.
    static constexpr int SHUTDOWN_MS = 800;

    PresenceController(Options options, SettingsStore* settings, PlayerController* player,
                       NowPlayingController* now_playing, QObject* parent = nullptr);
    ~PresenceController() override;

    // This build has a Discord application id to speak as.
    bool configured() const;
    // The connected instance (null while off or connecting).
    DiscordRPC* rpc() const { return _rpc; }
    // A first connection attempt is under way.
    bool connecting() const;
    // The refresh timer; null until first used.
    QTimer* refresh_timer() const { return _refresh_timer; }

    // Switches on when the setting is on: the first attempt after `delay_ms`, so that the window
    // is up before anything else runs.
    void follow_setting(int delay_ms);
    // Starts an attempt unless one is under way, the presence is connected, the build has no
    // application id or the controller has shut down.
    void switch_on();
    // Clears the activity and lets the instance (and an attempt under way) stop on its own.
    void switch_off();

    // A refresh once things have settled: each request restarts the wait, so a burst of changes
    // (skipping through an album) sends one activity. Nothing while not connected.
    void schedule_refresh(int delay_ms);
    void schedule_refresh();
    // Sends what plays now (or clears the activity when nothing does).
    void refresh();

    // Clears the activity, closes every instance (also those still stopping after a
    // switch-off) and joins their threads within `deadline`. Runs once; nothing starts after it.
    void shutdown(QDeadlineTimer deadline = QDeadlineTimer(SHUTDOWN_MS));

signals:
    // The first attempt found no Discord while the setting was on.
    void switched_off_after_failure();

private:
    void _on_setting_changed(const QStringList& keys);
    void _on_now_playing_changed(const PlayingTrack& now);
    void _on_connect_result(DiscordRPC* instance, bool connected);
    // The instance goes once it has stopped.
    static void _let_go(DiscordRPC* instance, bool clear_first);

    Options _options;
    SettingsStore* _settings;
    PlayerController* _player;
    NowPlayingController* _now_playing;
    DiscordRPC* _rpc = nullptr;
    QPointer<DiscordRPC> _attempt; // the instance of the attempt under way
    QTimer* _refresh_timer = nullptr;
    bool _shut_down = false;
};

} // namespace tavrin
