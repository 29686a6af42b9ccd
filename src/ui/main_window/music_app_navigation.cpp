// The pages shown as the navigator says, and bringing back the last played track at start (the
// navigator brings back the last view).

#include "ui/main_window/music_app.h"

#include "ui/app_window/app_services.h"

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_sync.h"
#include "core/accounts/account_manager.h"
#include "core/home/home_shelves.h"
#include "core/library/library_manager.h"
#include "core/library/liked_album.h"
#include "core/navigation/navigator.h"
#include "core/player/now_playing.h"
#include "core/player/player_controller.h"
#include "core/playlists/playlist_album.h"
#include "core/settings/settings_store.h"
#include "core/text/display_text.h"
#include "core/text/json_text.h"
#include "core/text/unicode_text.h"
#include "ui/pages/album_page.h"
#include "ui/pages/all_artists_page.h"
#include "ui/pages/artist_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/search_results_page.h"
#include "ui/pages/settings_page.h"
#include "ui/playback_controls.h"
#include "ui/sidebar/sidebar.h"

#include <QScrollArea>
#include <QScrollBar>

#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>

namespace tavrin::ui {

namespace {

QString setting_text(const Json& settings, const char* key) {
    const auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                   : QString();
}

} // namespace

void MusicApp::_go_home() {
    _search_bar->clear();
    _search_page->set_loading(false);
    _navigator->go_home();
}

void MusicApp::_on_view_changed(const View& view, Navigator::Change change) {
    using Page = View::Page;
    if (change == Navigator::Change::refreshed) {
        if (view.page == Page::playlist)
            _show_playlist(view, false);
        else
            _show_liked_album(view, false);
        return;
    }
    const bool opened = change == Navigator::Change::opened;
    switch (view.page) {
    case Page::home:
        _refresh_home();
        _page_stack->setCurrentWidget(_home_page);
        break;
    case Page::artist:
        if (opened) {
            _sidebar->select_artist(view.artist->artist);
            _artist_page->load_artist(view.artist);
            _artist_page->set_liked(_lists->is_followed(*view.artist));
        }
        _page_stack->setCurrentWidget(_artist_page);
        break;
    case Page::album: {
        const QStringList names = _display_artist_names(view.album->album_id, view.artist->artist);
        _album_page->load_album(view.album, view.artist, _playing_url, names, _playing_track);
        _album_page->set_album_like_visible(!is_liked_album(*view.album) && !is_playlist_album(*view.album));
        _album_page->set_album_liked(_lists->is_saved(*view.album, *view.artist));
        if (_lists->keeps_lists()) _album_page->refresh_track_likes(_lists->liked_keys());
        _page_stack->setCurrentWidget(_album_page);
        break;
    }
    case Page::liked_tracks:
        _show_liked_album(view, true);
        break;
    case Page::playlist:
        _show_playlist(view, true);
        break;
    case Page::all_artists:
        _all_artists_page->load_artists(library_manager->get_library());
        _page_stack->setCurrentWidget(_all_artists_page);
        break;
    case Page::search:
        _page_stack->setCurrentWidget(_search_page);
        break;
    case Page::settings:
        _page_stack->setCurrentWidget(_settings_page);
        break;
    }
}

void MusicApp::_refresh_home() {
    _home_page->show_shelves(_services->home_feed()->visit());
}

void MusicApp::_show_liked_album(const View& view, bool show_page) {
    // A rebuild of the album that is open keeps the place the user scrolled to.
    const bool rebuild = _album_page->current_album() && is_liked_album(*_album_page->current_album());
    const int scrolled = rebuild ? _album_page->scroll->verticalScrollBar()->value() : 0;
    _album_page->load_album(view.album, view.artist, _playing_url, {}, _playing_track);
    _album_page->set_album_like_visible(false);
    if (_lists->keeps_lists()) _album_page->refresh_track_likes(_lists->liked_keys());
    if (rebuild && scrolled > 0) _album_page->scroll->verticalScrollBar()->setValue(scrolled);
    if (!show_page) return;
    if (_sidebar) _sidebar->select_liked_tracks();
    _page_stack->setCurrentWidget(_album_page);
}

void MusicApp::_on_controls_album_clicked(const QString& title, const QString& artist_name) {
    const AlbumPtr album = player->current_playing_album();
    QString album_id;
    if (album && player->current_track_idx()) {
        const int index = *player->current_track_idx();
        if (index >= 0 && index < int(album->tracks.size()) && album->tracks[size_t(index)])
            album_id = album->tracks[size_t(index)]->album_id;
    }
    _navigator->show_playing_album(album, player->current_playing_artist(), album_id, title, artist_name);
}

void MusicApp::_on_logout() {
    player->stop();
    // What the account has not received yet goes now, while its credentials are still there:
    // a pending settings sync, then the saves under way, within the close's bound.
    _sync->send_pending();
    _account_data->drain(QDeadlineTimer(AccountDataStore::DRAIN_MS));
    // The saved login goes with the account.
    if (account_manager) account_manager->logout();
    // The last view and the last played track are forgotten on this machine so that the next
    // account starts on its own; the account keeps its own, which the next sign-in restores.
    Json forgotten = Navigator::forgotten_view();
    forgotten["last_played_track"] = Json::object();
    _settings->update(forgotten, false);
    emit logout_requested();
}

void MusicApp::_restore_ui_state() {
    if (_state_restored || _closing) return;
    _state_restored = true;
    const Json& settings = _settings->record();
    const auto last = settings.find("last_played_track");
    if (last != settings.end() && last->is_object() && !setting_text(*last, "title").isEmpty()) {
        const Json& record = *last;
        auto track = std::make_shared<TrackRecord>();
        track->title = setting_text(record, "title");
        track->artist_name = setting_text(record, "artist_name");
        track->album_id = strip_unicode_space(setting_text(record, "album_id"));
        track->extra = Json::object({{"_real_album_title", record.value("album_title", Json(""))}});
        auto artist = std::make_shared<ArtistRecord>();
        artist->artist = track->artist_name;
        auto album = std::make_shared<AlbumRecord>();
        album->title = setting_text(record, "album_title");
        album->cover = setting_text(record, "album_cover");
        const PlayingTrack now = _now_playing->describe(track, artist, album);
        _controls->update_track_info(now);
        _load_controls_cover(now.cover);
        _prime_player_for_resume(record);
    }
    _nav_restored = _navigator->restore_last_view();
}

void MusicApp::_prime_player_for_resume(const Json& record) {
    if (!record.is_object()) return;
    const QString artist_name = setting_text(record, "artist_name");
    const QString album_title = setting_text(record, "album_title");
    const QString title = setting_text(record, "title");
    if (artist_name.isEmpty() || album_title.isEmpty() || title.isEmpty()) return;
    ArtistPtr artist = library_manager->get_artist_by_name(artist_name);
    if (!artist) return;
    AlbumPtr album;
    for (const AlbumPtr& a : artist->albums)
        if (a && clean_title(a->title) == clean_title(album_title)) {
            album = a;
            break;
        }
    if (!album) return;
    int index = -1;
    for (int i = 0; i < int(album->tracks.size()); ++i)
        if (album->tracks[size_t(i)] && clean_title(album->tracks[size_t(i)]->title) == clean_title(title)) {
            index = i;
            break;
        }
    if (index < 0) return;
    player->prime(album, artist, index);
}

void MusicApp::_retry_nav_restore() {
    const Json& settings = _settings->record();
    const auto last = settings.find("last_played_track");
    if (!player->current_playing_album() && last != settings.end() && last->is_object() &&
        !setting_text(*last, "title").isEmpty())
        _prime_player_for_resume(*last);
    _nav_restored = _navigator->restore_last_view();
}

} // namespace tavrin::ui
