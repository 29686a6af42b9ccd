#pragma once

// Follows what plays and says when a track starts ("now playing") and when its play counts as a
// listen (PlayCounter's rule), with what a listening service needs to know of it.

#include "core/history/listen.h"
#include "core/history/play_counter.h"

#include <QObject>

namespace tavrin {

class NowPlayingController;
class PlayerController;
struct PlayingTrack;

class ListeningHistory : public QObject {
    Q_OBJECT
public:
    // Null sources: nothing is followed (the steps below are then driven by hand).
    ListeningHistory(NowPlayingController* now_playing, PlayerController* player, QObject* parent = nullptr);

    // A track starts, at the wall-clock time `started_at_ms`.
    void track_started(const PlayingTrack& now, qint64 started_at_ms);
    void position(qint64 position_ms);
    void duration_known(qint64 duration_ms);

signals:
    void now_playing(const tavrin::Listen& listen);
    void listened(const tavrin::Listen& listen);

private:
    PlayCounter _counter;
    Listen _current;
};

} // namespace tavrin

Q_DECLARE_METATYPE(tavrin::Listen)
