#pragma once

// When a play counts as a listen: once a track has been heard for half its length or four
// minutes, whichever comes first; a track shorter than 30 seconds never counts, one of unknown
// length counts at four minutes. Only time heard counts: the counter follows the position the
// player reports, so time paused adds nothing, a jump forward (a seek) adds nothing, and a jump
// back counts again only what is heard again. Each start of a track counts at most once.

#include <QtGlobal>

namespace tavrin {

class PlayCounter {
public:
    static constexpr qint64 SHORTEST_MS = 30'000;
    static constexpr qint64 ENOUGH_MS = 240'000;
    // The most one position report may advance and still be heard time rather than a seek:
    // reports come every few hundred milliseconds.
    static constexpr qint64 LARGEST_STEP_MS = 2'000;

    // What must be heard of a track of `duration_ms` (0: unknown) for it to count; -1: never.
    static qint64 needed_ms(qint64 duration_ms);

    // A track starts (or starts again) at `position_ms`.
    void start(qint64 duration_ms, qint64 position_ms = 0);
    // The length became known after the start.
    void set_duration(qint64 duration_ms) { _needed = needed_ms(duration_ms); }
    // The player is at `position_ms`. True exactly once per start: when this report makes the
    // play count.
    bool position(qint64 position_ms);

    qint64 heard_ms() const { return _heard; }
    bool counted() const { return _counted; }
    bool started() const { return _started; }

private:
    bool _started = false;
    bool _counted = false;
    qint64 _needed = -1;
    qint64 _heard = 0;
    qint64 _last = 0;
};

} // namespace tavrin
