/*
 * Turns global key presses into player calls with a debounce: on_press, run on the listener's
 * thread, records the time of each media key, applies a global lock window and emits a request
 * signal, which a queued connection then runs on this object's thread. take_remote_press lets
 * presses delivered by the desktop's media controls share the same timestamps, so one physical
 * press heard both ways acts once. A single mutex guards the timestamps and the lock.
 */
#include "integrations/media_keys/media_keys_handler.h"

#include "core/player/player_controller.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace tavrin {

namespace {

// The Unix time at the first call, moved on by the monotonic clock: a wall clock set back by
// the system never holds the keys locked for the time it went back.
double unix_seconds() {
    // Function-local statics are initialised once, even when the listener thread and this thread
    // make the first call together.
    static const qint64 start_ms = QDateTime::currentMSecsSinceEpoch();
    static const QElapsedTimer since = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(start_ms) / 1000.0 + double(since.nsecsElapsed()) / 1e9;
}

QString seconds_text(double seconds) {
    return QString::number(seconds, 'f', 6);
}

int slot(MediaKey key) {
    return int(key); // play_pause, next, previous, stop are 0..3
}

} // namespace

MediaKeysHandler::MediaKeysHandler(PlayerController* player, QObject* parent)
    : MediaKeysHandler(player, Options{}, parent) {}

MediaKeysHandler::MediaKeysHandler(PlayerController* player, Options options, QObject* parent)
    : QObject(parent), _player(player), _options(std::move(options)) {
    // Options may supply a clock and a listener factory; otherwise the monotonic Unix clock and
    // the platform listener are used.
    if (!_options.clock) _options.clock = unix_seconds;
    if (!_options.make_listener) _options.make_listener = make_global_keyboard_listener;
    // -1e18 stands for never: now minus it is far beyond SAME_PRESS_SECONDS, so no first press
    // looks like a duplicate.
    _heard_at.fill(-1e18);
    _delivered_at.fill(-1e18);

    // Queued whatever thread emits: the player is only ever called on this object's thread.
    connect(
        this, &MediaKeysHandler::play_pause_requested, this,
        [this] { _run("toggle_playback", [this] { _player->toggle_playback(); }); }, Qt::QueuedConnection);
    connect(
        this, &MediaKeysHandler::next_requested, this,
        [this] { _run("play_next", [this] { _player->play_next(); }); }, Qt::QueuedConnection);
    connect(
        this, &MediaKeysHandler::prev_requested, this,
        [this] { _run("play_prev", [this] { _player->play_prev(); }); }, Qt::QueuedConnection);
    connect(
        this, &MediaKeysHandler::stop_requested, this, [this] { _run("stop", [this] { _player->stop(); }); },
        Qt::QueuedConnection);
}

MediaKeysHandler::~MediaKeysHandler() {
    stop_listener();
}

void MediaKeysHandler::_print(const QString& line) const {
    if (_options.print) {
        _options.print(line);
        return;
    }
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString MediaKeysHandler::action_name(MediaKey key) {
    switch (key) {
    case MediaKey::play_pause:
        return QStringLiteral("play_pause");
    case MediaKey::next:
        return QStringLiteral("next");
    case MediaKey::previous:
        return QStringLiteral("prev");
    case MediaKey::stop:
        return QStringLiteral("stop");
    case MediaKey::other:
        break;
    }
    return {};
}

bool MediaKeysHandler::setup_media_keys() {
    // A running listener is stopped and joined before a new one starts; an error from the old one
    // is ignored so the new attempt still runs.
    if (_listener) {
        try {
            _listener->stop();
        } catch (...) {
        }
        _listener.reset();
    }
    try {
        std::unique_ptr<KeyboardListener> listener = _options.make_listener();
        // A missing listener and a failed start share one catch, so both print one line and return
        // false.
        if (!listener) throw std::runtime_error("no global keyboard listener in this session");
        QString error;
        // The callback captures this, so the listener has to be stopped before this object goes;
        // the destructor's stop_listener does that.
        if (!listener->start([this](MediaKey key) { on_press(key); }, &error))
            throw std::runtime_error(error.toStdString());
        // Stored only after a successful start, so _listener stays null after any failure.
        _listener = std::move(listener);
        _print(QStringLiteral("Медиа-клавиши успешно настроены"));
        return true;
    } catch (const std::exception& e) {
        _print(QStringLiteral("Ошибка настройки медиа-клавиш: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

void MediaKeysHandler::stop_listener() {
    if (!_listener) return;
    try {
        _listener->stop();
        _listener.reset();
        _print(QStringLiteral("Медиа-клавиши остановлены"));
    } catch (const std::exception& e) {
        // Dropped even when stop throws, so a later call finds no listener to stop.
        _listener.reset();
        _print(QStringLiteral("Ошибка остановки медиа-клавиш: ") + QString::fromUtf8(e.what()));
    }
}

double MediaKeysHandler::global_lock_until() const {
    QMutexLocker lock(&_action_mutex);
    return _global_lock_until;
}

void MediaKeysHandler::on_press(MediaKey key) {
    QMutexLocker lock(&_action_mutex);
    try {
        const double now = _options.clock();
        const bool media_key = key != MediaKey::other;
        // Recorded before the lock check, so take_remote_press still recognises a press that the
        // lock swallowed.
        if (media_key) _heard_at[slot(key)] = now;
        // Any key during the lock, media key or not, only says so.
        if (now < _global_lock_until) {
            _print(QStringLiteral("Действие заблокировано глобально до ") + seconds_text(_global_lock_until));
            return;
        }
        if (!media_key) return;
        // The desktop has already delivered this press: it counts for the lock, and acts no more.
        const double delivered = _delivered_at[slot(key)];
        // now >= delivered rejects a stored time later than the clock; a press heard within
        // SAME_PRESS_SECONDS after the desktop's delivery of the same key only renews the lock.
        if (now >= delivered && now - delivered <= SAME_PRESS_SECONDS) {
            _global_lock_until = now + LOCK_SECONDS;
            return;
        }
        _print(QStringLiteral("Обработка медиа-клавиши: ") + action_name(key) + QStringLiteral(" в ") +
               seconds_text(now));
        // Set before emitting, so a second press inside the window is refused even before the
        // queued player call has run.
        _global_lock_until = now + LOCK_SECONDS;
        // Emitted under the mutex, but the queued connections run the player call later on this
        // object's thread, outside the lock.
        switch (key) {
        case MediaKey::play_pause:
            emit play_pause_requested();
            break;
        case MediaKey::next:
            emit next_requested();
            break;
        case MediaKey::previous:
            emit prev_requested();
            break;
        case MediaKey::stop:
            emit stop_requested();
            break;
        case MediaKey::other:
            break;
        }
    } catch (const std::exception& e) {
        _print(QStringLiteral("Ошибка обработки медиа-клавиши: ") + QString::fromUtf8(e.what()));
    }
}

bool MediaKeysHandler::take_remote_press(MediaKey key) {
    // Presses of non-media keys carry nothing to match, so they are always accepted.
    if (key == MediaKey::other) return true;
    QMutexLocker lock(&_action_mutex);
    const double now = _options.clock();
    const double heard = _heard_at[slot(key)];
    // The listener heard this key within SAME_PRESS_SECONDS (acted or was locked), so the remote
    // copy is refused; the global lock is neither checked nor set here.
    if (now >= heard && now - heard <= SAME_PRESS_SECONDS) return false;
    // Remembered so that the listener's copy of this press, if it arrives later, only sets the
    // lock.
    _delivered_at[slot(key)] = now;
    return true;
}

// Only std::exception is caught; the name appears in both the start line and the error line.
void MediaKeysHandler::_run(const char* name, const std::function<void()>& call) {
    _print(QStringLiteral("Выполнение ") + QString::fromLatin1(name));
    try {
        call();
    } catch (const std::exception& e) {
        _print(QStringLiteral("Ошибка ") + QString::fromLatin1(name) + QStringLiteral(": ") +
               QString::fromUtf8(e.what()));
    }
}

} // namespace tavrin
