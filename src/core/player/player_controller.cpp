#include "core/player/player_controller.h"

#include "app/config.h"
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
#include <numeric>
#include <random>
#include <stdexcept>
#include <string_view>

namespace tavrin {

namespace {

void print_error(const char* operation, const std::exception& e) {
    std::printf("%s error: %s\n", operation, e.what());
    std::fflush(stdout);
}

QTimer* single_shot_timer(QObject* parent, int interval_ms, std::function<void()> done) {
    auto* t = new QTimer(parent);
    t->setSingleShot(true);
    t->setInterval(interval_ms);
    QObject::connect(t, &QTimer::timeout, parent, std::move(done));
    return t;
}

// Calls an owner's hand-off; a failure inside it counts as "not handled".
bool ask_owner(const PlayerController::AlbumHandoff& handoff, const ArtistPtr& artist,
               const AlbumPtr& album) {
    if (!handoff) return false;
    try {
        return handoff(artist, album);
    } catch (...) {
        return false;
    }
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

PlayerController::PlayerController(QObject* parent, const QString& server_url)
    : QObject(parent), _server_url(server_url.isEmpty() ? config::SERVER_URL() : server_url) {
    player = new QMediaPlayer(this);
    audio_output = new QAudioOutput(this);
    player->setAudioOutput(audio_output);
    _media_devices = new QMediaDevices(this);

    timer = new QTimer(this);
    timer->setInterval(POSITION_TICK_MS);
    _outputs_poll = new QTimer(this);
    _outputs_poll->setInterval(OUTPUTS_POLL_MS);

    _manual_switch_timer =
        single_shot_timer(this, MANUAL_SWITCH_MS, [this] { _manual_track_switch = false; });
    _next_guard_timer = single_shot_timer(this, STEP_GUARD_MS, [this] { _processing_next = false; });
    _prev_guard_timer = single_shot_timer(this, STEP_GUARD_MS, [this] { _processing_prev = false; });
}

PlayerController::~PlayerController() = default;

void PlayerController::setup_connections() {
    connect(player, &QMediaPlayer::positionChanged, this, [this] {
        if (on_position_changed) on_position_changed();
    });
    connect(player, &QMediaPlayer::durationChanged, this, [this] {
        if (on_duration_changed) on_duration_changed();
    });
    connect(player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) { _on_media_status_changed(int(status)); });
    connect(player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { _on_playback_state_changed(int(state)); });
    connect(player, &QMediaPlayer::errorOccurred, this, [this] { _on_error(); });
    connect(timer, &QTimer::timeout, this, [this] {
        if (on_position_changed) on_position_changed();
    });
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

void PlayerController::set_callbacks(TrackChanged track_changed, PlaybackStateChanged playback_state_changed,
                                     Tick position_changed, Tick duration_changed,
                                     AlbumHandoff album_finished, AlbumHandoff album_previous) {
    on_track_changed = std::move(track_changed);
    on_playback_state_changed = std::move(playback_state_changed);
    on_position_changed = std::move(position_changed);
    on_duration_changed = std::move(duration_changed);
    on_album_finished = std::move(album_finished);
    on_album_previous = std::move(album_previous);
}

// --- queue -----------------------------------------------------------------------------------

int PlayerController::_track_count() const {
    return current_playing_album ? int(current_playing_album->tracks.size()) : 0;
}

void PlayerController::_build_play_order() {
    shuffled_indices.resize(std::size_t(_track_count()));
    std::iota(shuffled_indices.begin(), shuffled_indices.end(), 0);
    if (shuffle_enabled) {
        static thread_local std::mt19937 random{std::random_device{}()};
        std::shuffle(shuffled_indices.begin(), shuffled_indices.end(), random);
    }
}

void PlayerController::set_album(AlbumPtr album, ArtistPtr artist) {
    current_playing_album = std::move(album);
    current_playing_artist = std::move(artist);
    _build_play_order();
    current_track.reset();
    current_track_idx.reset();
}

QString PlayerController::stream_url(const TrackRecord& track) const {
    return _server_url + track.url;
}

bool PlayerController::play_track(int position) {
    if (!current_playing_album) return false;
    if (shuffled_indices.empty()) _build_play_order();
    if (position < 0 || position >= int(shuffled_indices.size())) return false;
    try {
        _manual_track_switch = true;
        current_track = position;
        current_track_idx = shuffled_indices[std::size_t(position)];
        // The play order may be older than a change of the album's tracks.
        const TrackPtr track = current_playing_album->tracks.at(std::size_t(*current_track_idx));
        if (!track) throw std::runtime_error("track record is missing");

        // A restarted track is loaded again from its start, never sought to 0.
        ++_load_count;
        _end_handled = false;
        player->setSource(QUrl(stream_url(*track)));
        player->play();
        timer->start();

        if (on_track_changed) on_track_changed(track, current_playing_artist, current_playing_album);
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
        if (player->playbackState() == QMediaPlayer::PlayingState) {
            player->pause();
            _notify_state(false);
        } else if (player->source().isEmpty()) {
            // A track primed by the resume step starts here.
            if (current_track && current_playing_album) play_track(*current_track);
        } else {
            player->play();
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
        if (current_playing_album && !shuffled_indices.empty()) {
            if (!current_track)
                play_track(0);
            else if (repeat_mode == REPEAT_TRACK)
                play_track(*current_track);
            else if (*current_track + 1 < int(shuffled_indices.size()))
                play_track(*current_track + 1);
            else if (repeat_mode == REPEAT_ALBUM)
                play_track(0);
            else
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
        if (current_playing_album && !shuffled_indices.empty()) {
            const int last = int(shuffled_indices.size()) - 1;
            if (!current_track) {
                play_track(last);
            } else if (repeat_mode == REPEAT_TRACK) {
                play_track(*current_track);
            } else if (get_current_position() < PREVIOUS_RESTARTS_AFTER_MS) {
                const bool asked = repeat_mode == REPEAT_OFF && *current_track == 0 && on_album_previous;
                if (!(asked && ask_owner(on_album_previous, current_playing_artist, current_playing_album)))
                    // Previous wraps around inside the album, with repeat "off" and "album" alike.
                    play_track(*current_track == 0 ? last : *current_track - 1);
            } else {
                play_track(*current_track);
            }
        }
    } catch (const std::exception& e) {
        print_error("play_prev", e);
    }
    _prev_guard_timer->start();
}

void PlayerController::_finish_album() {
    if (!ask_owner(on_album_finished, current_playing_artist, current_playing_album)) stop();
}

void PlayerController::stop() {
    player->stop(); // the position goes back to 0; the source stays
    timer->stop();
    _notify_state(false);
}

void PlayerController::seek_position(double percentage) {
    const qint64 duration = player->duration();
    if (duration <= 0 || !std::isfinite(percentage)) return;
    player->setPosition(qint64(double(duration) * percentage / 100.0));
}

void PlayerController::set_volume(int value) {
    audio_output->setVolume(float(value) / 100.0f);
}

int PlayerController::get_volume() const {
    const long volume = std::lround(double(audio_output->volume()) * 100.0);
    return int(std::clamp(volume, 0L, 100L));
}

bool PlayerController::toggle_shuffle() {
    shuffle_enabled = !shuffle_enabled;
    if (current_playing_album) {
        const std::optional<int> playing = current_track_idx;
        _build_play_order();
        if (playing) {
            const auto it = std::find(shuffled_indices.begin(), shuffled_indices.end(), *playing);
            current_track = it == shuffled_indices.end() ? 0 : int(it - shuffled_indices.begin());
        }
    }
    return shuffle_enabled;
}

QString PlayerController::toggle_repeat() {
    if (repeat_mode == REPEAT_OFF)
        repeat_mode = REPEAT_ALBUM;
    else if (repeat_mode == REPEAT_ALBUM)
        repeat_mode = REPEAT_TRACK;
    else
        repeat_mode = REPEAT_OFF;
    return repeat_mode;
}

qint64 PlayerController::get_current_position() const {
    return player->position();
}

qint64 PlayerController::get_duration() const {
    return player->duration();
}

bool PlayerController::is_playing() const {
    return player->playbackState() == QMediaPlayer::PlayingState;
}

void PlayerController::_notify_state(bool playing) {
    if (on_playback_state_changed) on_playback_state_changed(playing);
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
    const qint64 duration = player->duration();
    const qint64 position = player->position();
    if (duration > 0 && duration - position <= STOPPED_NEAR_END_MS) _report_track_end();
}

void PlayerController::_report_track_end() {
    if (_end_handled) return;
    _end_handled = true;
    QTimer::singleShot(0, this, [this, load = _load_count] {
        if (load == _load_count) _handle_track_end();
    });
}

void PlayerController::_handle_track_end() {
    try {
        if (repeat_mode == REPEAT_TRACK || repeat_mode == REPEAT_ALBUM) {
            play_next();
            return;
        }
        if (!current_playing_album || !current_track) return;
        if (*current_track + 1 < int(shuffled_indices.size()))
            play_next();
        else
            _finish_album();
    } catch (...) {
        // A failure while moving on leaves the player as it is.
    }
}

// A stream that cannot be played (not found, not audio, the server gone) leaves Qt 6.4's
// GStreamer backend in the playing state with no duration. The player is stopped, so that it
// reads as stopped and Play starts the track again; nothing advances.
void PlayerController::_on_error() {
    if (player->playbackState() == QMediaPlayer::StoppedState) return;
    player->stop();
    timer->stop();
    _notify_state(false);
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
        audio_output->setDevice(chosen);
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
    else if (QFileInfo::exists(config::PLAYER_WARMUP_SOUND()))
        source = QUrl::fromLocalFile(config::PLAYER_WARMUP_SOUND());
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
    QTimer::singleShot(WARMUP_MS, this, [this, p = QPointer(warm_player), o = QPointer(warm_output)] {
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
