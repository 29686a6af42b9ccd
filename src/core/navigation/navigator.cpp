/*
 * Holds the current View and changes it on request. Every move goes through _move, which writes
 * the last view to the settings for the pages that record one and emits view_changed. Refreshes
 * swap the album in place and emit directly, without recording. restore_last_view reads the three
 * settings keys and replays them through the same show methods, asking for a playlist by signal
 * because a playlist is known only to its owner. find_album and show_playing_album look albums up
 * by id or by cleaned title.
 */
#include "core/navigation/navigator.h"

#include "core/account_data/account_lists.h"
#include "core/library/library_manager.h"
#include "core/library/liked_album.h"
#include "core/playlists/playlist_album.h"
#include "core/settings/settings_store.h"
#include "core/text/display_text.h"
#include "core/text/unicode_text.h"

namespace tavrin {

namespace {

std::string trimmed(const QString& text) {
    return strip_unicode_space(text).toStdString();
}

} // namespace

Navigator::Navigator(std::shared_ptr<LibraryManager> library, SettingsStore* settings, AccountLists* lists,
                     QObject* parent)
    : QObject(parent), _library(std::move(library)), _settings(settings), _lists(lists) {}

bool Navigator::showing_liked_tracks() const {
    return _view.album && is_liked_album(*_view.album);
}

// The view is replaced before recording, so both the settings and the signal see the new one.
void Navigator::_move(View view, Change change, bool record) {
    _view = std::move(view);
    if (record) {
        // The artist and album pages dereference their pointers here; show_artist and show_album
        // refuse null ones before calling.
        switch (_view.page) {
        case View::Page::artist:
            _settings->update({{"last_view_page", "artist"},
                               {"last_view_artist", trimmed(_view.artist->artist)},
                               {"last_view_album", ""}});
            break;
        case View::Page::album:
            _settings->update({{"last_view_page", "album"},
                               {"last_view_artist", trimmed(_view.artist->artist)},
                               {"last_view_album", trimmed(_view.album->title)}});
            break;
        case View::Page::home:
            _settings->update(
                {{"last_view_page", "home"}, {"last_view_artist", ""}, {"last_view_album", ""}});
            break;
        case View::Page::playlist:
            _settings->update({{"last_view_page", "playlist"},
                               {"last_view_artist", ""},
                               {"last_view_album", std::to_string(playlist_id_of(*_view.album))}});
            break;
        case View::Page::liked_tracks:
            _settings->update(
                {{"last_view_page", "liked"}, {"last_view_artist", ""}, {"last_view_album", ""}});
            break;
        // All artists, search and settings write nothing, so the recorded view stays the page
        // shown before them.
        default:
            break;
        }
    }
    emit view_changed(_view, change);
}

void Navigator::show_artist(const ArtistPtr& artist) {
    if (!artist) return;
    // The album stood on is kept when moving to an artist.
    _move({View::Page::artist, artist, _view.album}, Change::opened, true);
}

void Navigator::show_album(const AlbumPtr& album, const ArtistPtr& artist) {
    if (!album || !artist) return;
    _move({View::Page::album, artist, album}, Change::opened, true);
}

void Navigator::show_liked_tracks() {
    // The liked tracks stand on an empty artist record, and the album is taken from the lists on
    // each call.
    _move({View::Page::liked_tracks, std::make_shared<ArtistRecord>(), _lists->liked_album()}, Change::opened,
          true);
}

void Navigator::refresh_liked_tracks() {
    // The album is rebuilt only when it is already shown, so a change in the lists never moves the
    // listener there.
    if (!showing_liked_tracks()) return;
    _view.album = _lists->liked_album();
    emit view_changed(_view, Change::refreshed);
}

void Navigator::show_playlist(const AlbumPtr& playlist) {
    if (!playlist || !is_playlist_album(*playlist)) return;
    // A playlist made here is recorded once the server has numbered it.
    _move({View::Page::playlist, std::make_shared<ArtistRecord>(), playlist}, Change::opened,
          playlist_id_of(*playlist) > 0);
}

void Navigator::refresh_playlist(const AlbumPtr& playlist) {
    // Only a playlist with the same id as the one shown replaces it.
    if (_view.page != View::Page::playlist || !playlist || !_view.album ||
        playlist_id_of(*playlist) != playlist_id_of(*_view.album))
        return;
    _view.album = playlist;
    emit view_changed(_view, Change::refreshed);
}

void Navigator::show_all_artists() {
    _move({View::Page::all_artists, _view.artist, _view.album}, Change::opened, false);
}

void Navigator::show_search() {
    if (_view.page == View::Page::search) return;
    _move({View::Page::search, _view.artist, _view.album}, Change::returned, false);
}

void Navigator::toggle_settings() {
    if (_view.page == View::Page::settings)
        go_home();
    else
        _move({View::Page::settings, _view.artist, _view.album}, Change::returned, false);
}

void Navigator::go_home() {
    // Whenever an artist pointer is held, the artist page is chosen; otherwise the home page is.
    _move({_view.artist ? View::Page::artist : View::Page::home, _view.artist, _view.album}, Change::returned,
          false);
}

void Navigator::show_home() {
    _move({View::Page::home, _view.artist, _view.album}, Change::opened, true);
}

void Navigator::show_artist_named(const QString& name) {
    show_artist(_library->get_artist_by_name(name));
}

void Navigator::show_playing_album(const AlbumPtr& playing, const ArtistPtr& playing_artist,
                                   const QString& album_id, const QString& title,
                                   const QString& artist_name) {
    // The liked-tracks album falls through to a lookup by the artist's name.
    if (playing && playing_artist && !is_liked_album(*playing)) {
        show_album(playing, playing_artist);
        return;
    }
    const ArtistPtr found = _library->get_artist_by_name(artist_name);
    if (!found) return;
    if (AlbumPtr match = find_album(found, album_id, title)) show_album(match, found);
}

AlbumPtr Navigator::find_album(const ArtistPtr& artist, const QString& album_id, const QString& title) {
    if (!artist) return {};
    // Only the given id is stripped; the albums' ids are compared as stored.
    const QString id = strip_unicode_space(album_id);
    if (!id.isEmpty())
        for (const AlbumPtr& album : artist->albums)
            if (album && album->album_id == id) return album;
    const QString wanted = clean_title(title);
    // An empty or unknown title gives no album, rather than the first album whose cleaned title
    // matches it.
    if (wanted.isEmpty() || wanted == UNKNOWN_TEXT) return {};
    for (const AlbumPtr& album : artist->albums)
        if (album && clean_title(album->title) == wanted) return album;
    return {};
}

bool Navigator::restore_last_view() {
    const QString page = _settings->text("last_view_page");
    const QString artist_name = _settings->text("last_view_artist");
    const QString album_title = _settings->text("last_view_album");
    if (page == QLatin1String("liked")) {
        show_liked_tracks();
        return true;
    }
    if (page == QLatin1String("playlist")) {
        bool ok = false;
        const qint64 id = album_title.toLongLong(&ok);
        // The page counts as restored even when the id is unreadable; the owner opens the playlist
        // once it is known.
        if (ok && id > 0) emit playlist_wanted(id);
        return true;
    }
    if (page == QLatin1String("home")) {
        show_home();
        return true;
    }
    // With no artist recorded there is nothing more to bring back, which counts as done.
    if (artist_name.isEmpty()) return true;
    const ArtistPtr artist = _library->get_artist_by_name(artist_name);
    // False lets the caller try again with a later library.
    if (!artist) return false;
    // Showing the artist first records it, so when no album of the recorded title is found, the
    // artist page stays as the last view.
    show_artist(artist);
    if (page == QLatin1String("album") && !album_title.isEmpty()) {
        const QString wanted = clean_title(album_title);
        for (const AlbumPtr& album : artist->albums)
            if (album && clean_title(album->title) == wanted) {
                show_album(album, artist);
                break;
            }
    }
    return true;
}

// Returns the blank values for the three keys without writing them.
Json Navigator::forgotten_view() {
    return {{"last_view_page", ""}, {"last_view_artist", ""}, {"last_view_album", ""}};
}

} // namespace tavrin
