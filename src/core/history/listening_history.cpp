/*
 * Turns player events into Listen records. A change of the now-playing track builds the current
 * Listen, restarts the PlayCounter and emits now_playing. Position reports feed the counter, and
 * listened is emitted once the play counts. A duration learned later fills in a track that started
 * without one.
 */
#include "core/history/listening_history.h"

#include "core/player/now_playing.h"
#include "core/player/player_controller.h"

#include <QDateTime>

namespace tavrin {

ListeningHistory::ListeningHistory(NowPlayingController* now_playing, PlayerController* player,
                                   QObject* parent)
    : QObject(parent) {
    // The start time is the wall clock at the moment the change arrives.
    if (now_playing)
        connect(now_playing, &NowPlayingController::changed, this,
                [this](const PlayingTrack& now) { track_started(now, QDateTime::currentMSecsSinceEpoch()); });
    if (player) {
        connect(player, &PlayerController::position_changed, this, &ListeningHistory::position);
        connect(player, &PlayerController::duration_changed, this, &ListeningHistory::duration_known);
    }
}

void ListeningHistory::track_started(const PlayingTrack& now, qint64 started_at_ms) {
    // With no track, the counter is reset to "not started", so later position reports count
    // nothing until the next track.
    if (!now.track) {
        _counter = PlayCounter();
        return;
    }
    // Multiple display artists are joined as one name: ["A", "B"] becomes "A, B". Without display
    // artists, the single artist name is used.
    _current = Listen{now.track->url,
                      now.track->title,
                      now.display_artists.isEmpty() ? now.artist_name
                                                    : now.display_artists.join(QStringLiteral(", ")),
                      now.album_title,
                      now.track->duration,
                      started_at_ms};
    _counter.start(now.track->duration);
    emit now_playing(_current);
}

void ListeningHistory::position(qint64 position_ms) {
    if (_counter.position(position_ms)) emit listened(_current);
}

void ListeningHistory::duration_known(qint64 duration_ms) {
    // Applies only to a started track whose duration was unknown (0), so a known length is never
    // overwritten.
    if (duration_ms <= 0 || !_counter.started() || _current.duration_ms > 0) return;
    _current.duration_ms = duration_ms;
    _counter.set_duration(duration_ms);
}

} // namespace tavrin
