// The playlists in the window: the panel's presenter, the playlist page and what it asks for,
// and the menus that add to a playlist.

#include "ui/main_window/music_app.h"

#include "ui/app_window/app_services.h"

#include "core/account_data/account_lists.h"
#include "core/navigation/navigator.h"
#include "core/player/player_controller.h"
#include "core/playlists/playlist_sync.h"
#include "ui/pages/album_page.h"
#include "ui/pages/playlist_page.h"
#include "ui/playback_controls.h"
#include "ui/sidebar/playlists_presenter.h"
#include "ui/sidebar/playlists_section.h"
#include "ui/sidebar/sidebar.h"

#include <QRandomGenerator>
#include <QStackedWidget>

namespace tavrin::ui {

void MusicApp::_connect_playlists() {
    PlaylistSync* playlists = _services->playlists();
    _playlists_presenter =
        new PlaylistsPresenter(playlists, library_manager, _sidebar->playlists_section(), this, this);
    connect(_playlists_presenter, &PlaylistsPresenter::open_album, _navigator, &Navigator::show_playlist);
    connect(_playlists_presenter, &PlaylistsPresenter::refreshed_album, _navigator,
            &Navigator::refresh_playlist);
    connect(_playlists_presenter, &PlaylistsPresenter::closed, this, [this] {
        if (_navigator->page() == View::Page::playlist) _navigator->show_home();
    });
    connect(_navigator, &Navigator::playlist_wanted, _playlists_presenter, &PlaylistsPresenter::open);
    _playlists_presenter->keep_order_in(_settings);
    connect(_album_page, &AlbumPage::add_to_playlist_requested, _playlists_presenter,
            &PlaylistsPresenter::ask_add);
    connect(_controls, &PlaybackControls::add_to_playlist_clicked, this, [this] {
        if (const TrackPtr track = _playing_album_track(); track && !track->url.isEmpty())
            _playlists_presenter->ask_add({track->url});
    });

    connect(_playlist_page, &PlaylistPage::track_play_requested, this, &MusicApp::_on_track_play_requested);
    connect(_playlist_page, &PlaylistPage::shuffle_requested, this, &MusicApp::_shuffle_play);
    connect(_playlist_page, &PlaylistPage::track_like_clicked, this, &MusicApp::_on_album_track_like_clicked);
    connect(_playlist_page, &PlaylistPage::add_to_playlist_requested, _playlists_presenter,
            &PlaylistsPresenter::ask_add);
    connect(_playlist_page, &PlaylistPage::remove_requested, playlists,
            [playlists](qint64 id, const std::vector<qint64>& entries) { playlists->remove(id, entries); });
    connect(_playlist_page, &PlaylistPage::reorder_requested, playlists,
            [playlists](qint64 id, const std::vector<qint64>& entries, qint64 before) {
                playlists->reorder(id, entries, before);
            });
}

void MusicApp::_show_playlist(const View& view, bool opened) {
    _playlist_page->load_playlist(view.album, _playing_url, _playing_track);
    if (_lists->keeps_lists()) _playlist_page->refresh_track_likes(_lists->liked_keys());
    if (!opened) return;
    _sidebar->select_artist({});
    _page_stack->setCurrentWidget(_playlist_page);
}

void MusicApp::_shuffle_play(const AlbumPtr& album, const ArtistPtr& artist) {
    if (!album || album->tracks.empty()) return;
    // Shuffle on, from a track drawn at random: the rest follow in the shuffled order.
    player->set_shuffle(true);
    _play_track(int(QRandomGenerator::global()->bounded(quint32(album->tracks.size()))), album, artist);
}

} // namespace tavrin::ui
