#pragma once

// The playback engine: one QMediaPlayer with one QAudioOutput, a queue that is always exactly
// one album plus a position in its play order, the transport operations, shuffle, the three
// repeat modes and the detection of a track's natural end. It knows nothing of widgets and
// reports to its owner through plain callbacks; what happens when an album runs out is the
// owner's choice (`on_album_finished`), the controller only stops when the owner declines.
//
// Besides the queue it keeps real playback on the output device that the settings prefer
// (falling back to the system's default while that device is missing) and offers a warm-up
// that pays the media backend's cold start with a muted throw-away player.
//
// Everything runs on the interface thread. Fields that the main window reads or writes
// directly are public, as in the rest of the client's shared records.

#include "core/library/records.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QAudioDevice;
class QAudioOutput;
class QMediaDevices;
class QMediaPlayer;
class QTimer;

namespace tavrin {

// The id of an audio device: its id bytes as UTF-8, invalid bytes dropped. None for a null
// device or empty bytes.
std::optional<QString> audio_device_id(const QAudioDevice& device);

class PlayerController : public QObject {
    Q_OBJECT
public:
    using TrackChanged = std::function<void(const TrackPtr&, const ArtistPtr&, const AlbumPtr&)>;
    using PlaybackStateChanged = std::function<void(bool playing)>;
    using Tick = std::function<void()>;
    // Returns whether the owner handled the end of (or the step back before) the album.
    using AlbumHandoff = std::function<bool(const ArtistPtr&, const AlbumPtr&)>;

    inline static const QString REPEAT_OFF = QStringLiteral("off");
    inline static const QString REPEAT_ALBUM = QStringLiteral("album");
    inline static const QString REPEAT_TRACK = QStringLiteral("track");

    static constexpr int POSITION_TICK_MS = 500;
    static constexpr int MANUAL_SWITCH_MS = 300;
    static constexpr int STEP_GUARD_MS = 200;
    static constexpr int PREVIOUS_RESTARTS_AFTER_MS = 2000;
    static constexpr int STOPPED_NEAR_END_MS = 800;
    static constexpr int WARMUP_MS = 600;
    static constexpr int OUTPUTS_POLL_MS = 1000;

    // `server_url` empty: the configured server (stream URLs are the server's base URL followed
    // by a track's "url").
    explicit PlayerController(QObject* parent = nullptr, const QString& server_url = {});
    ~PlayerController() override;

    void setup_connections();
    void set_callbacks(TrackChanged track_changed, PlaybackStateChanged playback_state_changed,
                       Tick position_changed, Tick duration_changed, AlbumHandoff album_finished,
                       AlbumHandoff album_previous);

    void set_album(AlbumPtr album, ArtistPtr artist);
    bool play_track(int position);
    void toggle_playback();
    void play_next();
    void play_prev();
    void stop();
    void seek_position(double percentage);
    void set_volume(int value);
    int get_volume() const;
    bool toggle_shuffle();
    QString toggle_repeat();

    qint64 get_current_position() const;
    qint64 get_duration() const;
    bool is_playing() const;
    std::optional<int> get_current_track_real_index() const { return current_track_idx; }

    // The stream URL of a track: the server's base URL followed by its "url".
    QString stream_url(const TrackRecord& track) const;

    // Audio outputs.
    bool set_audio_output_device(const QString& device_id);
    std::optional<QString> preferred_audio_output_id() const { return _preferred_audio_output_id; }
    std::optional<QString> current_audio_output_id() const { return _current_audio_output_id; }

    // Plays `url` (or, without one, the local warm-up sound) once, muted, on a throw-away
    // player for 600 ms. The real player and output are never touched.
    void warm_up(const std::optional<QString>& url = std::nullopt);
    QMediaPlayer* warmup_player() const { return _warmup_player; }

    QMediaPlayer* player = nullptr;
    QAudioOutput* audio_output = nullptr;
    AlbumPtr current_playing_album;
    ArtistPtr current_playing_artist;
    std::optional<int> current_track;     // position in the play order
    std::optional<int> current_track_idx; // index in the album's "tracks"
    std::vector<int> shuffled_indices;    // the play order
    bool shuffle_enabled = false;
    QString repeat_mode = REPEAT_OFF;
    QTimer* timer = nullptr;

    TrackChanged on_track_changed;
    PlaybackStateChanged on_playback_state_changed;
    Tick on_position_changed;
    Tick on_duration_changed;
    AlbumHandoff on_album_finished;
    AlbumHandoff on_album_previous;

    bool manual_track_switch() const { return _manual_track_switch; }

private:
    void _build_play_order();
    int _track_count() const;
    void _on_media_status_changed(int status);
    void _on_playback_state_changed(int state);
    void _report_track_end();
    void _handle_track_end();
    void _on_error();
    static QStringList _output_list_signature();
    void _on_outputs_changed();
    void _finish_album();
    bool _apply_audio_device();
    void _notify_state(bool playing);

    QString _server_url;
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
    QTimer* _outputs_poll = nullptr;
    QStringList _known_outputs;
};

} // namespace tavrin
