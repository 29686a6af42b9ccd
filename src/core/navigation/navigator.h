#pragma once

// Where the listener is: the page shown and the artist and album it stands on. Every move goes
// through here; the window shows what `view_changed` says. The home page, the artist and album
// pages, the liked tracks and a playlist are recorded in the settings as the last view
// ("last_view_page", "last_view_artist", "last_view_album"; a playlist keeps its id in
// "last_view_album") and brought back at start, once the library holds the artist. A playlist
// is asked for with `playlist_wanted`: its owner opens it once it is known. The window opens on
// the home page.

#include "core/library/records.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tavrin {

class AccountLists;
class LibraryManager;
class SettingsStore;

struct View {
    enum class Page { home, artist, album, liked_tracks, playlist, all_artists, search, settings };
    Page page = Page::home;
    // The artist and album the listener stands on; they stay while the search, the settings
    // or the list of all artists is shown, and "home" goes back to the artist.
    ArtistPtr artist;
    AlbumPtr album;
};

class Navigator : public QObject {
    Q_OBJECT
public:
    Navigator(std::shared_ptr<LibraryManager> library, SettingsStore* settings, AccountLists* lists,
              QObject* parent = nullptr);

    const View& view() const { return _view; }
    View::Page page() const { return _view.page; }
    const ArtistPtr& current_artist() const { return _view.artist; }
    const AlbumPtr& current_album() const { return _view.album; }
    bool showing_liked_tracks() const;

    void show_artist(const ArtistPtr& artist);
    void show_album(const AlbumPtr& album, const ArtistPtr& artist);
    // The liked tracks as one album, made afresh from the account's lists.
    void show_liked_tracks();
    // Makes the liked-tracks album afresh when it is the album stood on (the lists or the
    // library changed), without moving.
    void refresh_liked_tracks();
    // A playlist, as an album (see playlist_album.h).
    void show_playlist(const AlbumPtr& playlist);
    // The playlist made afresh when it is the one shown (it changed), without moving.
    void refresh_playlist(const AlbumPtr& playlist);
    void show_all_artists();
    void show_search();
    // The settings, or back home when they are shown.
    void toggle_settings();
    // The artist stood on, or the home page before any.
    void go_home();
    // The home page, whatever is stood on.
    void show_home();

    // The artist of the playing bar's link, by name.
    void show_artist_named(const QString& name);
    // The album of the playing bar's link: the playing album itself when it is a real one,
    // else the album of that title (or album id) of the named artist.
    void show_playing_album(const AlbumPtr& playing, const ArtistPtr& playing_artist, const QString& album_id,
                            const QString& title, const QString& artist_name);

    // Brings back the recorded view. False when the artist it names is not in the library (yet):
    // a later library may hold it.
    bool restore_last_view();
    // Forgets the recorded view (signing out: the next account starts on its own).
    static Json forgotten_view();

    // The album of `artist` with `album_id`, or else with the title `title` (compared cleaned).
    static AlbumPtr find_album(const ArtistPtr& artist, const QString& album_id, const QString& title);

    // How a view came: a page opened with new content, a page shown again as it was, or the
    // album stood on made afresh where it is.
    enum class Change { opened, returned, refreshed };
    Q_ENUM(Change)

signals:
    void view_changed(const tavrin::View& view, tavrin::Navigator::Change change);
    // The recorded view is the playlist `id`.
    void playlist_wanted(qint64 id);

private:
    void _move(View view, Change change, bool record);

    std::shared_ptr<LibraryManager> _library;
    SettingsStore* _settings;
    AccountLists* _lists;
    View _view;
};

} // namespace tavrin
