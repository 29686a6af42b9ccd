// Between the player and everything that shows what is playing: play requests become queues,
// the player's signals update the bar, its cover, the playing row and the stored last played
// track, and an album that has played through hands over to the artist's next album.

#include "ui/main_window/music_app.h"

#include "core/library/library_manager.h"
#include "core/player/album_continuation.h"
#include "core/player/now_playing.h"
#include "core/player/player_controller.h"
#include "ui/overlays/now_playing_disc_overlay.h"
#include "ui/pages/album_page.h"
#include "ui/pages/playlist_page.h"
#include "ui/pages/search_results_page.h"
#include "ui/playback_controls.h"
#include "workers/cover_provider.h"

#include <QFileInfo>

namespace tavrin::ui {

void MusicApp::_on_track_play_requested(int index, const AlbumPtr& album, const ArtistPtr& artist) {
    _play_track(index, album, artist);
}

void MusicApp::_play_track(int index, const AlbumPtr& album, const ArtistPtr& artist) {
    // The clicked track plays also with shuffle on; the tracks after it in the order follow.
    if (album) player->play_album(album, artist, index);
}

QStringList MusicApp::_display_artist_names(const QString& album_id, const QString& fallback_name) const {
    return display_artist_names(library_manager.get(), album_id, fallback_name);
}

void MusicApp::_load_controls_cover(const QString& path) {
    if (path.isEmpty() || (QFileInfo(path).isAbsolute() && QFileInfo::exists(path))) {
        _controls->set_cover(std::nullopt);
        return;
    }
    const QString url = _covers->cover_url(path);
    const int size = PlaybackControls::COVER_SIZE, radius = PlaybackControls::COVER_RADIUS;
    if (auto cached = _covers->peek(url, size, radius)) {
        _controls->set_cover(*cached);
        return;
    }
    // The bar shows one cover: a request for the previous track's is of no use any more.
    _covers->cancel(_controls);
    _covers->request(_controls, {url}, size, radius,
                     [this](const QString&, const QPixmap& picture) { _controls->set_cover(picture); });
}

void MusicApp::_on_now_playing_changed(const PlayingTrack& now) {
    if (!now.track) return;
    _controls->update_track_info(now);
    _controls->set_playing(true);
    _load_controls_cover(now.cover);
    _sync_like_button();
    _playing_url = now.track->url;
    _playing_track = now.track;
    _album_page->mark_playing_url(_playing_url, _playing_track);
    _playlist_page->mark_playing_url(_playing_url, _playing_track);
    _search_page->refresh_playing(_playing_url, _playing_track);
    _save_ui_state({{"last_played_track", now.last_played()}});
}

void MusicApp::_on_playback_state_changed(bool playing) {
    _controls->set_playing(playing);
    _disc_overlay->set_playing(playing);
}

void MusicApp::_on_position_changed() {
    _controls->update_position(player->get_current_position(), player->get_duration());
}

void MusicApp::_continue_after_album(const ArtistPtr& artist, const AlbumPtr& album) {
    if (const auto next = next_album(*library_manager, artist, album)) {
        player->set_album(next->album, next->artist);
        player->play_track(0);
    }
}

void MusicApp::_on_shuffle(bool on) {
    player->set_shuffle(on);
    _save_ui_state({{"shuffle", player->shuffle_enabled()}});
}

void MusicApp::_on_repeat() {
    const QString mode = player->toggle_repeat();
    _save_ui_state({{"repeat", mode.toStdString()}});
}

void MusicApp::_on_seek(double percent) {
    player->seek_position(percent);
}

void MusicApp::_on_volume_changed(int value) {
    player->set_volume(value);
    _save_ui_state({{"volume", value}});
}

void MusicApp::_open_now_playing_disc() {
    // For the liked-tracks album the cover is that of the playing track's own album.
    const QString cover = _now_playing->queued().cover;
    if (!cover.isEmpty()) _disc_overlay->show_for(cover, player->is_playing());
}

} // namespace tavrin::ui
