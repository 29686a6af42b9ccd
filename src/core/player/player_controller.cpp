#include "core/player/player_controller.h"

#include "core/player/audio_engine.h"

#include "core/text/unicode_basics.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace tavrin {

namespace {

void print_error(const char* operation, const std::exception& e) {
    std::printf("%s error: %s\n", operation, e.what());
    std::fflush(stdout);
}

QTimer* single_shot_timer(QObject* parent, std::function<void()> done) {
    auto* t = new QTimer(parent);
    t->setSingleShot(true);
    QObject::connect(t, &QTimer::timeout, parent, std::move(done));
    return t;
}

} // namespace

std::optional<QString> audio_device_id(const QAudioDevice& device) {
    if (device.isNull()) return std::nullopt;
    const QByteArray bytes = device.id();
    if (bytes.isEmpty()) return std::nullopt;
    const std::string_view text(bytes.constData(), std::size_t(bytes.size()));
    QString id;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode_utf8_at(text, i, c);
        if (length == 0) { // an invalid byte is dropped
            ++i;
            continue;
        }
        id.append(QString::fromUcs4(&c, 1));
        i += length;
    }
    return id;
}

PlayerController::PlayerController(Options options, QObject* parent)
    : QObject(parent), _server(options.server                 ? std::move(options.server)
                               : options.server_url.isEmpty() ? nullptr
                                                              : tavrin_server(options.server_url)),
      _warmup_sound(std::move(options.warmup_sound)), _random(std::random_device{}()) {
    AudioEngine::Options engine;
    engine.sink_description = options.audio_sink;
    engine.position_tick_ms = std::min(100, options.timing.position_tick_ms);
    _player = new AudioEngine(std::move(engine), this);
    // The output that the device choice and the volume are kept on; the engine plays on the
    // device and at the volume it holds.
    _audio_output = new QAudioOutput(this);
    _media_devices = new QMediaDevices(this);

    _position_tick = new QTimer(this);
    _outputs_poll = new QTimer(this);
    _manual_switch_timer = single_shot_timer(this, [this] { _manual_track_switch = false; });
    _next_guard_timer = single_shot_timer(this, [this] { _processing_next = false; });
    _prev_guard_timer = single_shot_timer(this, [this] { _processing_prev = false; });
    _retry_timer = single_shot_timer(this, [this] { _retry(); });
    set_timing(options.timing);
}

PlayerController::PlayerController(QObject* parent, const QString& server_url)
    : PlayerController(Options{server_url, {}, {}}, parent) {}

PlayerController::~PlayerController() {
    _player->shutdown();
}

void PlayerController::set_timing(const Timing& timing) {
    _timing = timing;
    _position_tick->setInterval(timing.position_tick_ms);
    _outputs_poll->setInterval(timing.outputs_poll_ms);
    _manual_switch_timer->setInterval(timing.manual_switch_ms);
    _next_guard_timer->setInterval(timing.step_guard_ms);
    _prev_guard_timer->setInterval(timing.step_guard_ms);
}

void PlayerController::setup_connections() {
    connect(_player, &AudioEngine::position_changed, this, &PlayerController::_report_position);
    connect(_player, &AudioEngine::duration_changed, this,
            [this](qint64 duration) { emit duration_changed(duration); });
    connect(_player, &AudioEngine::media_status_changed, this, [this](QMediaPlayer::MediaStatus status) {
        // A try after the server went away has the stream again: playback goes on.
        if (status == QMediaPlayer::BufferedMedia && _retrying) {
            _cancel_retry();
            _notify_state(true);
        }
        _on_media_status_changed(int(status));
    });
    connect(_player, &AudioEngine::playback_state_changed, this,
            [this](QMediaPlayer::PlaybackState state) { _on_playback_state_changed(int(state)); });
    connect(_player, &AudioEngine::error_occurred, this, [this](QMediaPlayer::Error error) {
        if (error == QMediaPlayer::NetworkError)
            _on_network_error();
        else
            _on_error();
    });
    connect(_player, &AudioEngine::advanced, this, &PlayerController::_on_advanced);
    connect(_position_tick, &QTimer::timeout, this, &PlayerController::_report_position);
    // A headset plugged in or out: the preferred device comes back or gives way to the default.
    connect(_media_devices, &QMediaDevices::audioOutputsChanged, this, [this] { _on_outputs_changed(); });
    // Qt 6.4's GStreamer backend keeps the list of outputs current but never emits
    // audioOutputsChanged (nor follows a change of the default output), so the list is also
    // compared on a timer; reading it is cheap (the backend's device monitor keeps it).
    connect(_outputs_poll, &QTimer::timeout, this, [this] {
        if (_output_list_signature() != _known_outputs) _on_outputs_changed();
    });
    _known_outputs = _output_list_signature();
    _outputs_poll->start();
}

// The player's own reports and the ticks both land here; the signal speaks only when the
// position moved.
void PlayerController::_report_position() {
    const qint64 position = _player->position();
    if (_player->playbackState() != QMediaPlayer::StoppedState) _last_position = position;
    // Reports right after a load may still carry the replaced track's position.
    if (!_manual_track_switch) _furthest_position = std::max(_furthest_position, position);
    if (std::exchange(_reported_position, position) != position) emit position_changed(position);
}

// --- queue -----------------------------------------------------------------------------------

int PlayerController::_track_count() const {
    return _album ? int(_album->tracks.size()) : 0;
}

TrackPtr PlayerController::current_track_record() const {
    const std::optional<int> index = current_track_idx();
    if (!_album || !index || *index >= _track_count()) return nullptr;
    return _album->tracks[std::size_t(*index)];
}

void PlayerController::set_album(AlbumPtr album, ArtistPtr artist) {
    _album = std::move(album);
    _artist = std::move(artist);
    // What was to follow the old queue does not follow this one.
    _continuation.reset();
    _continuation_asked = false;
    _order.reset(_track_count(), _shuffle, _random);
    _update_next();
}

void PlayerController::set_continuation(const std::optional<AlbumContinuation>& next) {
    _continuation = next && next->album ? next : std::nullopt;
    _update_next();
}

// The first track of the album that follows the queue's, when it can be streamed.
TrackPtr PlayerController::_continuation_track() const {
    if (!_continuation || _continuation->album->tracks.empty()) return nullptr;
    const TrackPtr& track = _continuation->album->tracks.front();
    return track && !track->url.isEmpty() ? track : nullptr;
}

bool PlayerController::_place(AlbumPtr album, ArtistPtr artist, int index) {
    if (!album || index < 0 || index >= int(album->tracks.size())) return false;
    set_album(std::move(album), std::move(artist));
    return _order.set_current(_order.position_of(index).value_or(index));
}

bool PlayerController::play_album(AlbumPtr album, ArtistPtr artist, int index) {
    if (!_place(std::move(album), std::move(artist), index)) return false;
    return play_track(*_order.current());
}

bool PlayerController::prime(AlbumPtr album, ArtistPtr artist, int index) {
    if (!_place(std::move(album), std::move(artist), index)) return false;
    // Play starts a primed track only from an empty player, so whatever was loaded goes.
    if (!_player->source().isEmpty()) {
        ++_load_count;
        _furthest_position = 0;
        _cancel_retry();
        _player->set_source(QUrl());
        _position_tick->stop();
        if (_playing) _notify_state(false);
    }
    return true;
}

QString PlayerController::stream_url(const TrackRecord& track) const {
    return _server ? _server->media_url(track.url) : track.url;
}

bool PlayerController::play_track(int position) {
    if (!_album) return false;
    if (_order.empty()) _order.reset(_track_count(), _shuffle, _random);
    if (!_order.is_valid_position(position)) return false;
    return _start_track(position, true);
}

// A track starts: loaded from its start (`load`), or already sounding because the engine joined
// it to the end of the one before.
bool PlayerController::_start_track(int position, bool load) {
    try {
        _manual_track_switch = true;
        const int index = _order.indices()[std::size_t(position)];
        // The play order may be older than a change of the album's tracks.
        const TrackPtr track = _album->tracks.at(std::size_t(index));
        if (!track) throw std::runtime_error("track record is missing");
        _order.set_current(position);

        // A restarted track is loaded again from its start, never sought to 0.
        ++_load_count;
        _end_handled = false;
        _reload_allowed = true;
        _furthest_position = 0;
        _last_position = 0;
        if (load) {
            _cancel_retry();
            _player->set_source(QUrl(stream_url(*track)));
        }
        // A joined track's gain already took over in the stream at its first sample.
        _player->set_gain(gain_for(*track));
        // The track to join is known before the first sample plays: a short track may be decoded
        // to its end at once.
        _update_next();
        if (load) _player->play();
        _position_tick->start();

        emit track_changed(track, _artist, _album);
        _notify_state(true);
        _manual_switch_timer->start();
        return true;
    } catch (const std::exception& e) {
        print_error("play_track", e);
        return false;
    }
}

void PlayerController::toggle_playback() {
    try {
        if (_retrying && !_playing) {
            // Waiting for the server, the bar shows Play: it tries at once.
            _retry_timer->stop();
            _retry();
            _notify_state(true);
        } else if (_player->playbackState() == QMediaPlayer::PlayingState) {
            _cancel_retry();
            _player->pause();
            _notify_state(false);
        } else if (_player->source().isEmpty()) {
            // A primed track starts here.
            if (const std::optional<int> position = _order.current(); position && _album)
                play_track(*position);
        } else {
            _player->play();
            _notify_state(true);
        }
    } catch (const std::exception& e) {
        print_error("toggle_playback", e);
    }
}

void PlayerController::play_next() {
    if (_processing_next) return;
    _processing_next = true;
    try {
        if (_album) {
            const PlayOrder::Step step = _order.next(_repeat);
            if (step.kind == PlayOrder::Step::Kind::play)
                play_track(step.position);
            else if (step.kind == PlayOrder::Step::Kind::finish_album)
                _finish_album();
        }
    } catch (const std::exception& e) {
        print_error("play_next", e);
    }
    _next_guard_timer->start();
}

void PlayerController::play_prev() {
    if (_processing_prev) return;
    _processing_prev = true;
    try {
        if (_album) {
            const PlayOrder::Step step = _order.previous(_repeat, get_current_position());
            using Kind = PlayOrder::Step::Kind;
            if (step.kind == Kind::play) {
                play_track(step.position);
            } else if (step.kind == Kind::ask_previous) {
                const quint64 load = _load_count;
                const ArtistPtr artist = _artist; // a listener may replace the queue
                const AlbumPtr album = _album;
                emit album_previous(artist, album);
                if (_load_count == load) play_track(step.position);
            }
        }
    } catch (const std::exception& e) {
        print_error("play_prev", e);
    }
    _prev_guard_timer->start();
}

void PlayerController::_finish_album() {
    // A listener that starts another album loads a track, and the load count tells.
    const quint64 load = _load_count;
    const ArtistPtr artist = _artist;
    const AlbumPtr album = _album;
    emit album_finished(artist, album);
    if (_load_count == load) stop();
}

void PlayerController::stop() {
    _cancel_retry();
    _player->stop(); // the position goes back to 0; the source stays
    _position_tick->stop();
    _notify_state(false);
}

void PlayerController::seek_position(double percentage) {
    const qint64 duration = _player->duration();
    if (duration <= 0 || !std::isfinite(percentage)) return;
    seek_to(qint64(double(duration) * percentage / 100.0));
}

void PlayerController::seek_to(qint64 position_ms) {
    const qint64 duration = _player->duration();
    if (duration <= 0) return;
    const qint64 to = std::clamp<qint64>(position_ms, 0, duration);
    _last_position = to; // where a try after a lost connection goes on
    _player->set_position(to);
}

void PlayerController::set_volume(int value) {
    const int before = get_volume();
    _audio_output->setVolume(float(value) / 100.0f);
    _player->set_volume(double(_audio_output->volume()));
    if (const int after = get_volume(); after != before) emit volume_changed(after);
}

int PlayerController::get_volume() const {
    const long volume = std::lround(double(_audio_output->volume()) * 100.0);
    return int(std::clamp(volume, 0L, 100L));
}

void PlayerController::set_shuffle(bool on) {
    if (std::exchange(_shuffle, on) == on) return;
    // A new order for the new state; the playing track keeps playing at its new position and
    // the tracks after it come from the new order.
    if (_album) _order.rebuild(_track_count(), _shuffle, _random);
    _update_next();
    emit shuffle_changed(on);
}

void PlayerController::set_shuffle_flag(bool on) {
    if (std::exchange(_shuffle, on) == on) return;
    emit shuffle_changed(on);
}

bool PlayerController::toggle_shuffle() {
    set_shuffle(!_shuffle);
    return _shuffle;
}

bool PlayerController::set_repeat_mode(const QString& mode) {
    const std::optional<RepeatMode> parsed = repeat_mode_from_text(mode);
    if (!parsed) return false;
    _set_repeat(*parsed);
    return true;
}

void PlayerController::_set_repeat(RepeatMode mode) {
    if (std::exchange(_repeat, mode) == mode) return;
    _update_next();
    emit repeat_changed(repeat_mode_text(mode));
}

QString PlayerController::toggle_repeat() {
    switch (_repeat) {
    case RepeatMode::off:
        _set_repeat(RepeatMode::album);
        break;
    case RepeatMode::album:
        _set_repeat(RepeatMode::track);
        break;
    case RepeatMode::track:
        _set_repeat(RepeatMode::off);
        break;
    }
    return repeat_mode();
}

qint64 PlayerController::get_current_position() const {
    return _player->position();
}

// The track that follows the current one at its natural end, for the engine to join without a
// gap: the next in the play order, or at the album's end the first track of the album the
// listeners named to follow it. None where nothing follows, nothing is current, or the end of
// the album is theirs to handle (shuffle: the next album starts at a track of its own order).
void PlayerController::_update_next() {
    TrackPtr track;
    if (_album && _order.current()) {
        const PlayOrder::Step step = _order.after_track_end(_repeat);
        if (step.kind == PlayOrder::Step::Kind::play && _order.is_valid_position(step.position)) {
            const int index = _order.indices()[std::size_t(step.position)];
            if (index >= 0 && index < _track_count()) track = _album->tracks[std::size_t(index)];
        } else if (step.kind == PlayOrder::Step::Kind::finish_album && !_shuffle) {
            if (!std::exchange(_continuation_asked, true)) {
                // Asked while the last track is still ahead of its end, so that the answer is in
                // the engine before that track's decoding ends. A listener may answer (which
                // comes back here) or even start something else.
                const quint64 load = _load_count;
                const ArtistPtr artist = _artist;
                const AlbumPtr album = _album;
                emit continuation_wanted(artist, album);
                if (_load_count != load || _album != album) return;
            }
            track = _continuation_track();
        }
    }
    if (track && !track->url.isEmpty())
        _player->set_next(QUrl(stream_url(*track)), gain_for(*track));
    else
        _player->set_next(QUrl());
}

void PlayerController::set_replaygain(ReplayGainMode mode, double preamp_db) {
    _replaygain_mode = mode;
    _replaygain_preamp_db = std::isfinite(preamp_db) ? preamp_db : 0.0;
    if (const TrackPtr track = current_track_record(); track && !_player->source().isEmpty())
        _player->set_gain(gain_for(*track));
    if (!_player->source().isEmpty()) _update_next();
}

double PlayerController::gain_for(const TrackRecord& track) const {
    return replaygain_factor(_replaygain_mode, replaygain_tags(track), _replaygain_preamp_db);
}

// The engine joined the queued track to the end of the one before, which played to its last
// sample. If it is still the track that follows, it is adopted as it sounds: the next of the
// album, or the first of the album that continues it, which then becomes the queue. If the queue
// changed after the join was prepared, the change is an ordinary one, as at a track's end.
void PlayerController::_on_advanced(const QUrl& url) {
    if (!_album) return;
    const PlayOrder::Step step = _order.after_track_end(_repeat);
    if (step.kind == PlayOrder::Step::Kind::play && _order.is_valid_position(step.position)) {
        const int index = _order.indices()[std::size_t(step.position)];
        const TrackPtr track = index < _track_count() ? _album->tracks[std::size_t(index)] : nullptr;
        if (track && QUrl(stream_url(*track)) == url) {
            _start_track(step.position, false);
            return;
        }
    } else if (step.kind == PlayOrder::Step::Kind::finish_album) {
        const TrackPtr first = _continuation_track();
        if (first && QUrl(stream_url(*first)) == url) {
            const AlbumContinuation next = *_continuation;
            set_album(next.album, next.artist);
            // Its first track is the one sounding, wherever a shuffled order put it.
            _start_track(_order.position_of(0).value_or(0), false);
            return;
        }
    }
    _end_handled = true;
    _handle_track_end();
}

qint64 PlayerController::get_duration() const {
    return _player->duration();
}

bool PlayerController::is_playing() const {
    return _player->playbackState() == QMediaPlayer::PlayingState;
}

void PlayerController::_notify_state(bool playing) {
    if (std::exchange(_playing, playing) != playing) emit playback_state_changed(playing);
}

// --- end of a track --------------------------------------------------------------------------

// Qt 6.4's GStreamer backend reports a natural end twice, in this order and in one go: the
// playing state turns to stopped (position equal to the duration), then the status turns to
// EndOfMedia. Both lead here; the handling runs once, on the next turn of the event loop, and
// only for the track that ended (a report about a track that has since been replaced, or one
// already handled, is dropped). Without this, the end of the last track would ask the owner
// twice, and an album that the owner started meanwhile would skip its first track.
void PlayerController::_on_media_status_changed(int status) {
    if (status == QMediaPlayer::EndOfMedia) _report_track_end();
}

void PlayerController::_on_playback_state_changed(int state) {
    if (state != QMediaPlayer::StoppedState || _manual_track_switch) return;
    const qint64 duration = _player->duration();
    const qint64 position = _player->position();
    if (duration > 0 && duration - position <= STOPPED_NEAR_END_MS) _report_track_end();
}

void PlayerController::_report_track_end() {
    if (_end_handled) return;
    if (!_played_to_end()) {
        // The backend stopped the new track before it played, taking the replaced track's end for
        // its own: the track is loaded again, once per play, so that a track that really cannot
        // play stays stopped instead of starting over and over.
        if (_reload_allowed && _player->playbackState() == QMediaPlayer::StoppedState) {
            _reload_allowed = false;
            QTimer::singleShot(0, this, [this, load = _load_count] {
                if (load == _load_count) _reload_current();
            });
        }
        return;
    }
    _end_handled = true;
    QTimer::singleShot(0, this, [this, load = _load_count] {
        if (load == _load_count) _handle_track_end();
    });
}

// Whether the loaded track has really played to its end. The load counter drops the reports
// that were queued before a new track loaded, but right after a hand-off the backend can also
// report, for the new track, the old one's position and then an end of media at position 0,
// when the counter already names the new track: taken for its end, the first track of the album
// the owner had just started would be skipped. So within the manual-switch window (when such
// reports come) only the present position speaks and it must be near the track's length, and
// the furthest position a track has reached counts only from reports after that window. After
// it, an end counts when that furthest position is near the length or beyond half of it (a
// length that the backend only estimated may be off by seconds at the end of a long track).
// Without a known length, an end counts after the window.
bool PlayerController::_played_to_end() {
    const qint64 duration = _player->duration();
    const qint64 position = _player->position();
    if (_manual_track_switch)
        return duration > 0 && position > 0 && duration - position <= STOPPED_NEAR_END_MS;
    _furthest_position = std::max(_furthest_position, position);
    if (duration <= 0) return true;
    return duration - _furthest_position <= STOPPED_NEAR_END_MS || _furthest_position >= duration / 2;
}

// The current track from its start again, on a fresh pipeline; for the owner it is the same play.
void PlayerController::_reload_current() {
    const TrackPtr track = current_track_record();
    if (!track) return;
    ++_load_count;
    _end_handled = false;
    _furthest_position = 0;
    _manual_track_switch = true;
    _player->set_source(QUrl(stream_url(*track)));
    _update_next();
    _player->play();
    _position_tick->start();
    _manual_switch_timer->start();
}

void PlayerController::_handle_track_end() {
    try {
        if (!_album) return;
        // Moving on goes through Next and its guard, so that a Next pressed just before the end
        // and the end itself move the queue once.
        switch (_order.after_track_end(_repeat).kind) {
        case PlayOrder::Step::Kind::play:
            play_next();
            break;
        case PlayOrder::Step::Kind::finish_album:
            _finish_album();
            break;
        case PlayOrder::Step::Kind::none:
        case PlayOrder::Step::Kind::ask_previous:
            break;
        }
    } catch (...) {
        // A failure while moving on leaves the player as it is.
    }
}

// A stream that cannot be played (not found, not audio, the server gone) leaves the engine
// stopped; the owner hears it, and Play starts the track again. Nothing advances.
void PlayerController::_on_error() {
    _cancel_retry();
    _position_tick->stop();
    _notify_state(false);
}

// The server cannot be reached (refused, or gone in the middle of a stream): the current track
// is tried again where it stopped, after pauses that double, until it sounds or the listener
// chooses otherwise. The bar shows the player stopped, and why.
void PlayerController::_on_network_error() {
    if (!current_track_record()) {
        _on_error();
        return;
    }
    if (!_retrying) _retry_position = _last_position;
    _retrying = true;
    _position_tick->stop();
    _notify_state(false);
    const int shift = std::min(_retry_count, 16);
    const int delay =
        int(std::min<qint64>(qint64(_timing.retry_first_ms) << shift, _timing.retry_longest_ms));
    ++_retry_count;
    _set_problem(
        QStringLiteral("Нет связи с сервером, повтор через %1 с").arg(std::max(1, (delay + 999) / 1000)));
    _retry_timer->start(delay);
}

void PlayerController::_retry() {
    const TrackPtr track = current_track_record();
    if (!track) {
        _cancel_retry();
        return;
    }
    _set_problem(QStringLiteral("Нет связи с сервером, подключаемся…"));
    // The same play for the owner: no new track, no end of the one before.
    ++_load_count;
    _end_handled = false;
    _furthest_position = 0;
    _manual_track_switch = true;
    _manual_switch_timer->start();
    _player->set_source(QUrl(stream_url(*track)));
    _update_next();
    if (_retry_position > 0) _player->set_position(_retry_position);
    _player->play();
    _position_tick->start();
}

void PlayerController::_cancel_retry() {
    _retry_timer->stop();
    _retrying = false;
    _retry_count = 0;
    _set_problem({});
}

void PlayerController::_set_problem(const QString& text) {
    if (std::exchange(_problem, text) != text) emit playback_problem_changed(text);
}

// --- audio outputs ---------------------------------------------------------------------------

QStringList PlayerController::_output_list_signature() {
    QStringList ids;
    for (const QAudioDevice& device : QMediaDevices::audioOutputs())
        ids << QString::fromUtf8(device.id());
    ids << QStringLiteral("default:") + QString::fromUtf8(QMediaDevices::defaultAudioOutput().id());
    return ids;
}

void PlayerController::_on_outputs_changed() {
    _known_outputs = _output_list_signature();
    _apply_audio_device();
}

bool PlayerController::set_audio_output_device(const QString& device_id) {
    _preferred_audio_output_id = device_id.isEmpty() ? std::nullopt : std::optional<QString>(device_id);
    return _apply_audio_device();
}

bool PlayerController::_apply_audio_device() {
    try {
        QAudioDevice chosen;
        if (_preferred_audio_output_id) {
            for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
                if (audio_device_id(device) == _preferred_audio_output_id) {
                    chosen = device;
                    break;
                }
            }
        }
        const bool preferred_found = !chosen.isNull();
        if (!preferred_found) chosen = QMediaDevices::defaultAudioOutput();
        if (chosen.isNull()) return false;
        _audio_output->setDevice(chosen);
        _player->set_device(QString::fromUtf8(chosen.id()));
        const std::optional<QString> in_use = preferred_found ? _preferred_audio_output_id : std::nullopt;
        if (in_use != _current_audio_output_id || !_has_emitted_audio_device) {
            _current_audio_output_id = in_use;
            _has_emitted_audio_device = true;
        }
        return true;
    } catch (const std::exception& e) {
        std::printf("Audio device error: %s\n", e.what());
        std::fflush(stdout);
        return false;
    }
}

// --- warm-up ---------------------------------------------------------------------------------

void PlayerController::warm_up(const std::optional<QString>& url) {
    QUrl source;
    if (url && !url->isEmpty())
        source = QUrl(*url);
    else if (!_warmup_sound.isEmpty() && QFileInfo::exists(_warmup_sound))
        source = QUrl::fromLocalFile(_warmup_sound);
    else
        return;

    auto* warm_player = new QMediaPlayer(this);
    auto* warm_output = new QAudioOutput(this);
    warm_output->setMuted(true);
    warm_output->setVolume(0.0f);
    warm_player->setAudioOutput(warm_output);
    warm_player->setSource(source);
    warm_player->play();
    _warmup_player = warm_player;
    _warmup_output = warm_output;

    // Each warm-up discards its own player, also when another one started in the meantime.
    QTimer::singleShot(_timing.warmup_ms, this, [this, p = QPointer(warm_player), o = QPointer(warm_output)] {
        if (p) {
            p->stop();
            p->setSource(QUrl());
            p->deleteLater();
        }
        if (o) o->deleteLater();
        if (_warmup_player == p) _warmup_player = nullptr;
        if (_warmup_output == o) _warmup_output = nullptr;
    });
}

} // namespace tavrin
