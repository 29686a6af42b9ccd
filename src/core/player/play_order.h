#pragma once

// The order in which an album's tracks play and the place in it, with the decisions that move
// the place: Next, Previous and the natural end of a track under the three repeat modes, and
// a reshuffle that keeps the playing track. Plain values and no audio, so that every decision
// can be checked from a table; the player controller carries the decisions out.
//
// A position is a place in the play order; an index is a place in the album's "tracks". With
// shuffle off both are the same.

#include <QString>

#include <optional>
#include <random>
#include <vector>

namespace tavrin {

enum class RepeatMode { off, album, track };

// "off", "album" or "track"; anything else is none.
std::optional<RepeatMode> repeat_mode_from_text(const QString& text);
const QString& repeat_mode_text(RepeatMode mode);

class PlayOrder {
public:
    // Previous restarts the current track once it has played this long.
    static constexpr long long PREVIOUS_RESTARTS_AFTER_MS = 2000;

    // What a transport operation leads to.
    struct Step {
        enum class Kind {
            none,         // nothing happens
            play,         // play `position`
            finish_album, // the queue ran out: the owner decides, else playback stops
            ask_previous, // the owner may take Previous before the album; declined, play `position`
        };
        Kind kind = Kind::none;
        int position = -1;

        friend bool operator==(const Step&, const Step&) = default;
        static Step nothing() { return {}; }
        static Step play(int position) { return {Kind::play, position}; }
        static Step finish_album() { return {Kind::finish_album, -1}; }
        static Step ask_previous(int otherwise) { return {Kind::ask_previous, otherwise}; }
    };

    PlayOrder() = default;

    // A fresh order of `track_count` tracks (shuffled from `random` when `shuffled`), with no
    // current position.
    void reset(int track_count, bool shuffled, std::mt19937& random);
    // A fresh order that keeps the current track's index current at its new position (the
    // first position when that index no longer exists). Playback of that track is not affected.
    void rebuild(int track_count, bool shuffled, std::mt19937& random);

    const std::vector<int>& indices() const { return _indices; }
    int size() const { return int(_indices.size()); }
    bool empty() const { return _indices.empty(); }
    bool is_valid_position(int position) const { return position >= 0 && position < size(); }

    std::optional<int> current() const { return _current; }
    // The album index at the current position.
    std::optional<int> current_index() const;
    // Makes `position` current; false (and nothing changes) for a position not in the order.
    bool set_current(int position);
    void clear_current() { _current.reset(); }

    // The position of an album index in the order, if it is there.
    std::optional<int> position_of(int index) const;

    // Next pressed.
    Step next(RepeatMode repeat) const;
    // The current track played to its end.
    Step after_track_end(RepeatMode repeat) const;
    // Previous pressed `played_ms` into the current track.
    Step previous(RepeatMode repeat, long long played_ms) const;

private:
    std::vector<int> _indices;
    std::optional<int> _current;
};

} // namespace tavrin
