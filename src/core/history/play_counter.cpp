/*
 * Counts only small forward steps of the reported position as heard time, and compares that time
 * with a threshold taken from the track's length.
 */
#include "core/history/play_counter.h"

#include <algorithm>

namespace tavrin {

// Examples: 180 000 ms needs 90 000; 600 000 needs 240 000; 20 000 gives -1 (never); 0 gives 240
// 000.
qint64 PlayCounter::needed_ms(qint64 duration_ms) {
    if (duration_ms <= 0) return ENOUGH_MS;
    if (duration_ms < SHORTEST_MS) return -1;
    return std::min(duration_ms / 2, ENOUGH_MS);
}

void PlayCounter::start(qint64 duration_ms, qint64 position_ms) {
    _started = true;
    _counted = false;
    _needed = needed_ms(duration_ms);
    _heard = 0;
    _last = std::max<qint64>(0, position_ms);
}

bool PlayCounter::position(qint64 position_ms) {
    if (!_started) return false;
    const qint64 step = position_ms - _last;
    // _last moves even on an ignored step, so after a seek the count goes on from the new
    // position.
    _last = position_ms;
    // Backwards (a seek back, a restart) or a jump forward: nothing heard in between.
    if (step <= 0 || step > LARGEST_STEP_MS) return false;
    _heard += step;
    if (_counted || _needed < 0 || _heard < _needed) return false;
    _counted = true;
    return true;
}

} // namespace tavrin
