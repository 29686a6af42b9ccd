#include "core/player/play_order.h"

#include <algorithm>
#include <numeric>

namespace tavrin {

namespace {

const QString REPEAT_OFF_TEXT = QStringLiteral("off");
const QString REPEAT_ALBUM_TEXT = QStringLiteral("album");
const QString REPEAT_TRACK_TEXT = QStringLiteral("track");

} // namespace

std::optional<RepeatMode> repeat_mode_from_text(const QString& text) {
    if (text == REPEAT_OFF_TEXT) return RepeatMode::off;
    if (text == REPEAT_ALBUM_TEXT) return RepeatMode::album;
    if (text == REPEAT_TRACK_TEXT) return RepeatMode::track;
    return std::nullopt;
}

const QString& repeat_mode_text(RepeatMode mode) {
    switch (mode) {
    case RepeatMode::album:
        return REPEAT_ALBUM_TEXT;
    case RepeatMode::track:
        return REPEAT_TRACK_TEXT;
    case RepeatMode::off:
        break;
    }
    return REPEAT_OFF_TEXT;
}

void PlayOrder::reset(int track_count, bool shuffled, std::mt19937& random) {
    _indices.resize(std::size_t(std::max(track_count, 0)));
    std::iota(_indices.begin(), _indices.end(), 0);
    if (shuffled) std::shuffle(_indices.begin(), _indices.end(), random);
    _current.reset();
}

void PlayOrder::rebuild(int track_count, bool shuffled, std::mt19937& random) {
    const std::optional<int> playing = current_index();
    reset(track_count, shuffled, random);
    if (playing) _current = position_of(*playing).value_or(0);
    if (_indices.empty()) _current.reset();
}

std::optional<int> PlayOrder::current_index() const {
    if (!_current || !is_valid_position(*_current)) return std::nullopt;
    return _indices[std::size_t(*_current)];
}

bool PlayOrder::set_current(int position) {
    if (!is_valid_position(position)) return false;
    _current = position;
    return true;
}

std::optional<int> PlayOrder::position_of(int index) const {
    const auto it = std::find(_indices.begin(), _indices.end(), index);
    if (it == _indices.end()) return std::nullopt;
    return int(it - _indices.begin());
}

PlayOrder::Step PlayOrder::next(RepeatMode repeat) const {
    if (empty()) return Step::nothing();
    if (!_current) return Step::play(0);
    if (repeat == RepeatMode::track) return Step::play(*_current); // Next restarts the track
    if (is_valid_position(*_current + 1)) return Step::play(*_current + 1);
    if (repeat == RepeatMode::album) return Step::play(0);
    return Step::finish_album();
}

PlayOrder::Step PlayOrder::after_track_end(RepeatMode repeat) const {
    if (repeat != RepeatMode::off) return next(repeat);
    // An end without a current track is a report about something this order never started.
    if (empty() || !_current) return Step::nothing();
    return next(repeat);
}

PlayOrder::Step PlayOrder::previous(RepeatMode repeat, long long played_ms) const {
    if (empty()) return Step::nothing();
    const int last = size() - 1;
    if (!_current) return Step::play(last);
    if (repeat == RepeatMode::track || played_ms >= PREVIOUS_RESTARTS_AFTER_MS) return Step::play(*_current);
    // Previous wraps around inside the album, with repeat "off" and "album" alike; only before
    // the first track with repeat "off" may the owner step back to something else.
    const int wrapped = *_current == 0 ? last : *_current - 1;
    if (repeat == RepeatMode::off && *_current == 0) return Step::ask_previous(wrapped);
    return Step::play(wrapped);
}

} // namespace tavrin
