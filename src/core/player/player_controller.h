#pragma once

// The playback engine: one audio engine (GStreamer's playbin, see audio_engine.h) that joins
// each track to the next without a gap, a QAudioOutput that holds the chosen device and volume,
// a queue that is always exactly one album plus a position in its play order, the transport
// operations, shuffle, the three repeat modes and the detection of a track's natural end. It
// knows nothing of widgets. Its state is its own: others read it through accessors and follow
// it through signals, which are emitted only when a value really changes. What happens when an
// album runs out is for its listeners to decide: asked early (`continuation_wanted`, when the
// album's last track starts), one may name the album that follows, whose first track is then
// joined to the last one without a gap; otherwise a listener of `album_finished` may start
// another album while that signal is delivered, and the controller stops when nobody did.
//
// Besides the queue it keeps real playback on the output device that the settings prefer
// (falling back to the system's default while that device is missing) and offers a warm-up
// that pays the media backend's cold start with a muted throw-away player.
//
// Everything runs on the interface thread.

#include "core/library/records.h"
#include "core/net/server_connection.h"
#include "core/player/album_continuation.h"
#include "core/player/play_order.h"
#include "core/player/replay_gain.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <random>
#include <vector>

class QAudioDevice;
class QAudioOutput;
class QMediaDevices;
class QMediaPlayer;
class QTimer;
class QUrl;

namespace tavrin {

class AudioEngine;

// The id of an audio device: its id bytes as UTF-8, invalid bytes dropped. None for a null
// device or empty bytes.
std::optional<QString> audio_device_id(const QAudioDevice& device);

class PlayerController : public QObject {
    Q_OBJECT
public:
    inline static const QString REPEAT_OFF = QStringLiteral("off");
    inline static const QString REPEAT_ALBUM = QStringLiteral("album");
    inline static const QString REPEAT_TRACK = QStringLiteral("track");

    static constexpr int POSITION_TICK_MS = 500;
    static constexpr int MANUAL_SWITCH_MS = 300;
    static constexpr int STEP_GUARD_MS = 200;
    static constexpr int PREVIOUS_RESTARTS_AFTER_MS = int(PlayOrder::PREVIOUS_RESTARTS_AFTER_MS);
    static constexpr int STOPPED_NEAR_END_MS = 800;
    static constexpr int WARMUP_MS = 600;
    static constexpr int OUTPUTS_POLL_MS = 1000;
    static constexpr int RETRY_FIRST_MS = 1000;
    static constexpr int RETRY_LONGEST_MS = 30000;

    // The controller's intervals. The defaults are the product's; tests shorten them.
    struct Timing {
        int manual_switch_ms = MANUAL_SWITCH_MS; // a stopped state this soon after a play is no end
        int step_guard_ms = STEP_GUARD_MS;       // a second Next (or Previous) this soon is dropped
        int warmup_ms = WARMUP_MS;               // how long a throw-away warm-up player lives
        int outputs_poll_ms = OUTPUTS_POLL_MS;   // how often the list of outputs is compared
        int position_tick_ms = POSITION_TICK_MS; // position reports while a track is loaded
        int retry_first_ms = RETRY_FIRST_MS;     // the first pause before a stream is tried again
        int retry_longest_ms = RETRY_LONGEST_MS; // the pauses double up to this
    };

    struct Options {
        QString server_url;   // the Tavrin server at this address, when `server` is not given
        QString warmup_sound; // a local sound for a warm-up without URL; empty: none
        Timing timing;
        // A GStreamer bin that replaces the audio output (a recording sink in tests); empty:
        // the sound server's output device.
        QString audio_sink = {};
        // The server whose media addresses the tracks' "url" name; without one (and without
        // `server_url`), a track's "url" is its address.
        ServerConnectionPtr server = nullptr;
    };

    explicit PlayerController(Options options, QObject* parent = nullptr);
    // The server's base URL as given; no warm-up sound.
    explicit PlayerController(QObject* parent = nullptr, const QString& server_url = {});
    ~PlayerController() override;

    // Before the first operation: the timers take the new intervals.
    void set_timing(const Timing& timing);
    const Timing& timing() const { return _timing; }

    void setup_connections();

    // --- the queue, read ---
    AlbumPtr current_playing_album() const { return _album; }
    ArtistPtr current_playing_artist() const { return _artist; }
    std::optional<int> current_track() const { return _order.current(); } // position in the play order
    std::optional<int> current_track_idx() const { return _order.current_index(); } // index in "tracks"
    TrackPtr current_track_record() const; // the track at current_track_idx, or null
    const std::vector<int>& shuffled_indices() const { return _order.indices(); } // the play order
    bool shuffle_enabled() const { return _shuffle; }
    const QString& repeat_mode() const { return repeat_mode_text(_repeat); }
    std::optional<int> get_current_track_real_index() const { return current_track_idx(); }

    AudioEngine* media_player() const { return _player; }
    QAudioOutput* audio_output() const { return _audio_output; }

    // --- the queue, changed ---
    void set_album(AlbumPtr album, ArtistPtr artist);
    bool play_track(int position);
    // Makes the album the queue and plays the track at album index `index`, at its place in the
    // play order: with shuffle on the clicked track plays, and the tracks after it in the order
    // follow. False for a null album or an index outside its tracks.
    bool play_album(AlbumPtr album, ArtistPtr artist, int index);
    // The same queue and position as play_album, but nothing plays (and what played stops);
    // a later toggle_playback() starts that track.
    bool prime(AlbumPtr album, ArtistPtr artist, int index);
    // The album that follows the queue's when its last track ends with repeat off, its first track
    // joined to that end without a gap; none (or a null album): nothing is joined, and the end
    // goes to `album_finished`. The answer to `continuation_wanted`, kept until the queue changes;
    // once the joined track sounds that album becomes the queue, as set_album and play_track(0)
    // would make it.
    void set_continuation(const std::optional<AlbumContinuation>& next);
    std::optional<AlbumContinuation> continuation() const { return _continuation; }
    void set_shuffle(bool on);
    // The flag alone, for a state that arrives from elsewhere (the account's settings): the order
    // in play is kept, so the upcoming tracks do not change under the listener; the next queue
    // is ordered by the new flag.
    void set_shuffle_flag(bool on);
    // "off", "album" or "track"; anything else is refused.
    bool set_repeat_mode(const QString& mode);
    bool toggle_shuffle();   // the new state
    QString toggle_repeat(); // the new mode: off → album → track → off

    // --- transport ---
    void toggle_playback();
    void play_next();
    void play_prev();
    void stop();
    void seek_position(double percentage);
    // To a time in the track (a line of its lyrics), within its length.
    void seek_to(qint64 position_ms);
    void set_volume(int value);
    int get_volume() const;

    qint64 get_current_position() const;
    qint64 get_duration() const;
    bool is_playing() const;

    // The stream URL of a track: its "url" as a media address of the server.
    QString stream_url(const TrackRecord& track) const;

    // ReplayGain: the mode and the pre-amp (dB) for tracks without gains. Takes effect at once
    // for the current track and for the one queued to follow it.
    void set_replaygain(ReplayGainMode mode, double preamp_db);
    ReplayGainMode replaygain_mode() const { return _replaygain_mode; }
    double replaygain_preamp_db() const { return _replaygain_preamp_db; }
    // The factor the track is played at under the current ReplayGain settings.
    double gain_for(const TrackRecord& track) const;

    // --- audio outputs ---
    bool set_audio_output_device(const QString& device_id);
    std::optional<QString> preferred_audio_output_id() const { return _preferred_audio_output_id; }
    std::optional<QString> current_audio_output_id() const { return _current_audio_output_id; }

    // Plays `url` (or, without one, the local warm-up sound) once, muted, on a throw-away
    // player for `Timing::warmup_ms`. The real player and output are never touched.
    void warm_up(const std::optional<QString>& url = std::nullopt);
    QMediaPlayer* warmup_player() const { return _warmup_player; }

    bool manual_track_switch() const { return _manual_track_switch; }

    // Why playback waits, for the controls bar: the server cannot be reached and the current
    // track is tried again at the place it stopped. Empty when nothing is wrong.
    QString playback_problem() const { return _problem; }

signals:
    // Each time a track starts (also the same track again).
    void track_changed(const tavrin::TrackPtr& track, const tavrin::ArtistPtr& artist,
                       const tavrin::AlbumPtr& album);
    void playback_state_changed(bool playing);
    void position_changed(qint64 position_ms);
    void duration_changed(qint64 duration_ms);
    void shuffle_changed(bool on);
    void repeat_changed(const QString& mode);
    // The volume (0..100) as get_volume() reads it.
    void volume_changed(int value);
    // The album's last track in the play order has ended with repeat off (or Next was pressed
    // on it). A listener connected directly may start another album (or track) before it
    // returns; when none was started, the controller stops and the queue stays.
    void album_finished(const tavrin::ArtistPtr& artist, const tavrin::AlbumPtr& album);
    // The album's last track has started with repeat and shuffle off: which album follows it?
    // Asked once per queue, early enough for a join without a gap; a listener answers with
    // set_continuation (connected directly, before the signal returns). Without an answer the
    // end of the album goes to `album_finished` as usual.
    void continuation_wanted(const tavrin::ArtistPtr& artist, const tavrin::AlbumPtr& album);
    // Previous early in the first track of the play order. A listener connected directly may
    // start something else; when none was started, the last track of the order plays.
    void album_previous(const tavrin::ArtistPtr& artist, const tavrin::AlbumPtr& album);
    // playback_problem() changed.
    void playback_problem_changed(const QString& text);

private:
    int _track_count() const;
    bool _place(AlbumPtr album, ArtistPtr artist, int index);
    void _set_repeat(RepeatMode mode);
    void _on_media_status_changed(int status);
    void _on_playback_state_changed(int state);
    void _report_position();
    void _report_track_end();
    bool _played_to_end();
    void _reload_current();
    void _handle_track_end();
    void _on_error();
    static QStringList _output_list_signature();
    void _on_outputs_changed();
    void _finish_album();
    bool _apply_audio_device();
    void _notify_state(bool playing);
    bool _start_track(int position, bool load);
    void _on_advanced(const QUrl& url);
    void _update_next();
    TrackPtr _continuation_track() const;
    void _on_network_error();
    void _retry();
    void _cancel_retry();
    void _set_problem(const QString& text);

    ServerConnectionPtr _server;
    QString _warmup_sound;
    Timing _timing;

    AudioEngine* _player = nullptr;
    ReplayGainMode _replaygain_mode = ReplayGainMode::album;
    double _replaygain_preamp_db = 0;
    QAudioOutput* _audio_output = nullptr;
    QTimer* _position_tick = nullptr;

    AlbumPtr _album;
    ArtistPtr _artist;
    PlayOrder _order;
    // What follows the queue's album (asked once per queue).
    std::optional<AlbumContinuation> _continuation;
    bool _continuation_asked = false;
    bool _shuffle = false;
    RepeatMode _repeat = RepeatMode::off;
    std::mt19937 _random;

    // What the signals last reported.
    bool _playing = false;
    qint64 _reported_position = -1;

    QMediaDevices* _media_devices = nullptr;
    std::optional<QString> _preferred_audio_output_id;
    std::optional<QString> _current_audio_output_id;
    bool _has_emitted_audio_device = false;
    QMediaPlayer* _warmup_player = nullptr;
    QAudioOutput* _warmup_output = nullptr;

    bool _manual_track_switch = false;
    bool _processing_next = false;
    bool _processing_prev = false;
    // Single-shot timers that clear the three flags; restarted by each operation that sets one,
    // so a flag stays set for its full time after the latest call.
    QTimer* _manual_switch_timer = nullptr;
    QTimer* _next_guard_timer = nullptr;
    QTimer* _prev_guard_timer = nullptr;
    // The loaded track's end has been reported: a backend that reports one end twice (as a
    // stopped state and as end of media) moves the queue once. `_load_count` tells tracks apart.
    bool _end_handled = false;
    quint64 _load_count = 0;
    // The furthest position the loaded track has reported after the manual-switch window: an end
    // counts only for a track that has really played (see _played_to_end).
    qint64 _furthest_position = 0;
    bool _reload_allowed = true; // the loaded track may still be loaded again once (see _report_track_end)
    // Trying the current track again while the server is away: where it stopped, how many
    // tries have failed, and whether the player is waiting for the server (between tries or
    // during one that has not sounded yet).
    QTimer* _retry_timer = nullptr;
    qint64 _retry_position = 0;
    qint64 _last_position = 0; // the loaded track's position while it plays
    int _retry_count = 0;
    bool _retrying = false;
    QString _problem;
    QTimer* _outputs_poll = nullptr;
    QStringList _known_outputs;
};

} // namespace tavrin
