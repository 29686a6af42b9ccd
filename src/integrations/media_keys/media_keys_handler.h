#pragma once

// The keyboard's media keys while another program has the focus. A global keyboard listener
// reports key presses on its own thread; the handler turns a media key into an action under a
// one-second lock for all keys (a held or bouncing key acts once) and carries the action to the
// interface thread through a queued signal, where it calls the player.
//
// The desktop's media controls (MPRIS) may deliver the same press a second time: a desktop that
// grabs the media keys forwards them to the active player while the listener hears them too.
// take_remote_press() lets such a call through only when the listener has not heard that key in
// the last second, and a key the listener hears within a second after the desktop delivered it
// counts as that same press, so one press acts once.

#include "integrations/media_keys/keyboard_listener.h"

#include <QMutex>
#include <QObject>

#include <array>
#include <functional>
#include <memory>

namespace tavrin {

class PlayerController;

class MediaKeysHandler : public QObject {
    Q_OBJECT
public:
    // Seconds since the Unix epoch, with fractions.
    using Clock = std::function<double()>;
    using ListenerFactory = std::function<std::unique_ptr<KeyboardListener>()>;
    using Print = std::function<void(const QString& line)>;

    static constexpr double LOCK_SECONDS = 1.0;
    // How far apart the listener's and the desktop's report of one press may be.
    static constexpr double SAME_PRESS_SECONDS = 1.0;

    struct Options {
        Clock clock;                   // default: the Unix time, advanced by the monotonic clock
        ListenerFactory make_listener; // default: the platform's global listener
        Print print;                   // default: a line on standard output
    };

    explicit MediaKeysHandler(PlayerController* player, QObject* parent = nullptr);
    MediaKeysHandler(PlayerController* player, Options options, QObject* parent = nullptr);
    // Stops the listener.
    ~MediaKeysHandler() override;

    // Stops a listener that runs, then creates and starts a new one. False (and the failure
    // printed) when none could start.
    bool setup_media_keys();
    void stop_listener();
    KeyboardListener* listener() const { return _listener.get(); }

    // The listener's press callback; runs on the listener's thread (tests call it directly).
    void on_press(MediaKey key);

    // A transport call of the desktop's media controls for `key`'s action: false when it is a
    // press the listener has already handled (and the call must do nothing).
    bool take_remote_press(MediaKey key);

    double global_lock_until() const;

    // The action's name: "play_pause", "next", "prev", "stop"; empty for other keys.
    static QString action_name(MediaKey key);

signals:
    void play_pause_requested();
    void next_requested();
    void prev_requested();
    void stop_requested();

private:
    void _run(const char* name, const std::function<void()>& call);
    void _print(const QString& line) const;

    PlayerController* _player;
    Options _options;
    std::unique_ptr<KeyboardListener> _listener;

    mutable QMutex _action_mutex; // guards the fields below
    double _global_lock_until = 0;
    // When the listener last heard each action's key, and when the desktop last delivered it.
    std::array<double, 4> _heard_at{};
    std::array<double, 4> _delivered_at{};
};

} // namespace tavrin
