// The hearts of the bar, the track rows, the album page and the artist page, the library panel
// and the liked tracks shown (and played) as one album: what the account's lists say, shown.
// The lists and every change to them belong to AccountLists; its `changed` rebuilds the panel
// and brings every heart on screen up to date, also when the lists came from another machine.

#include "ui/main_window/music_app.h"

#include "ui/app_window/app_services.h"

#include "core/account_data/account_lists.h"
#include "core/home/home_shelves.h"
#include "core/library/liked_album.h"
#include "core/navigation/navigator.h"
#include "core/player/player_controller.h"
#include "ui/pages/album_page.h"
#include "ui/pages/artist_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/playlist_page.h"
#include "ui/playback_controls.h"
#include "ui/sidebar/sidebar.h"

namespace tavrin::ui {

TrackPtr MusicApp::_playing_album_track(AlbumPtr* album, ArtistPtr* artist) const {
    const AlbumPtr current = player->current_playing_album();
    const std::optional<int> index = player->current_track_idx();
    if (!current || !index || *index < 0 || *index >= int(current->tracks.size())) return nullptr;
    if (album) *album = current;
    if (artist) *artist = player->current_playing_artist();
    return current->tracks[size_t(*index)];
}

void MusicApp::_on_like_clicked() {
    if (!_lists->keeps_lists() || _closing) return;
    AlbumPtr album;
    ArtistPtr artist;
    const TrackPtr track = _playing_album_track(&album, &artist);
    if (!track || !player->current_track()) return;
    const bool liked = _lists->toggle_like(*track, album.get(), artist.get());
    _controls->set_like_state(liked, true);
    if (_navigator->showing_liked_tracks())
        _navigator->refresh_liked_tracks();
    else
        _album_page->set_track_liked(*track, liked);
    _playlist_page->set_track_liked(*track, liked);
}

void MusicApp::_on_album_track_like_clicked(const TrackPtr& track) {
    if (!_lists->keeps_lists() || _closing || !track) return;
    const bool liked = _lists->toggle_like(*track, _navigator->current_album().get());
    _sync_like_button();
    if (_navigator->showing_liked_tracks())
        _navigator->refresh_liked_tracks();
    else
        _album_page->set_track_liked(*track, liked);
    _playlist_page->set_track_liked(*track, liked);
}

void MusicApp::_on_album_like_clicked() {
    const AlbumPtr& album = _navigator->current_album();
    if (!_lists->keeps_lists() || _closing || !album || is_liked_album(*album)) return;
    _album_page->set_album_liked(_lists->toggle_save(*album, _navigator->current_artist().get()));
}

void MusicApp::_on_artist_like_clicked() {
    const ArtistPtr& artist = _navigator->current_artist();
    if (!_lists->keeps_lists() || _closing || !artist) return;
    _artist_page->set_liked(_lists->toggle_follow(*artist));
}

void MusicApp::_sync_like_button() {
    if (!_lists->keeps_lists()) return;
    const TrackPtr track = _playing_album_track();
    _controls->set_like_state(track && _lists->is_liked(*track), bool(track));
}

void MusicApp::_on_account_lists_changed() {
    _update_sidebar_from_account();
    // Every heart on screen follows the lists, also when they came from another machine.
    _sync_like_button();
    if (_navigator->page() == View::Page::artist)
        _artist_page->set_liked(_lists->is_followed(*_navigator->current_artist()));
    // The saved albums on the home page follow too; its random albums stay.
    if (_navigator->page() == View::Page::home && !_home_page->showing_whole())
        _home_page->show_shelves(_services->home_feed()->again(), true);
    if (_lists->keeps_lists()) _playlist_page->refresh_track_likes(_lists->liked_keys());
    if (const AlbumPtr& shown = _album_page->current_album()) {
        _album_page->refresh_track_likes(_lists->liked_keys());
        if (!is_liked_album(*shown) && _album_page->current_artist())
            _album_page->set_album_liked(_lists->is_saved(*shown, *_album_page->current_artist()));
    }
}

void MusicApp::_update_sidebar_from_account() {
    if (!_sidebar) return;
    if (!_lists->keeps_lists()) {
        _sidebar->load_account_content(false, {});
        return;
    }
    const std::vector<LibraryPanelEntry> entries = _lists->panel_entries();
    _sidebar->load_account_content(_lists->has_liked_tracks(), entries);
}

void MusicApp::_on_sidebar_order_changed(const QStringList& keys) {
    if (_closing) return;
    _lists->set_panel_order(keys);
}

} // namespace tavrin::ui
