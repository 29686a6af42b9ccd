#pragma once

// The account's lists as the listener sees them: liked tracks, followed artists, saved albums,
// the library panel's order and the liked tracks gathered as one album. The lists themselves
// live in the account-data store; this object answers what is liked, followed or saved, makes
// each change into an operation for the store, and says `changed` whenever the lists were replaced (a
// change made here, the local copy applied, the server's record loaded).
//
// Liked entries are matched by the tracks' identity keys. The keys of every liked entry are
// kept until the lists change; a change made here brings the new set along (worked out while
// the new list is made), so a click on a heart never rebuilds it. Liked entries are resolved
// through the library's index of those keys: opening the liked tracks never walks the library.

#include "core/library/records.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

class AccountDataStore;
class LibraryManager;
class TrackIdentityIndex;

// One row of the library panel: a followed artist or a saved album, as the library has it.
struct LibraryPanelEntry {
    enum class Kind { artist, album };
    Kind kind = Kind::artist;
    ArtistPtr artist;
    AlbumPtr album; // album rows only

    friend bool operator==(const LibraryPanelEntry&, const LibraryPanelEntry&) = default;
};

class AccountLists : public QObject {
    Q_OBJECT
public:
    struct Options {
        // False without an account (the render program, some tests): nothing is liked,
        // followed or saved, and the operations change nothing.
        bool keeps_lists = true;
        QString server_url; // likes keyed by full addresses match their relative ones
        QString liked_icon; // the liked-tracks album's cover, when the file exists
    };

    AccountLists(AccountDataStore* store, std::shared_ptr<LibraryManager> library, Options options,
                 QObject* parent = nullptr);

    bool keeps_lists() const { return _options.keeps_lists; }

    // The key of a saved album: "artist||title", both trimmed.
    static QString album_key(const QString& artist_name, const QString& album_title);

    // The identity keys of every liked entry.
    const QSet<QString>& liked_keys() const;
    bool is_liked(const TrackRecord& track) const;
    bool is_followed(const ArtistRecord& artist) const;
    bool is_saved(const AlbumRecord& album, const ArtistRecord& artist) const;
    bool has_liked_tracks() const;

    // Likes the track, or takes the like back; true when it is now liked. A new like goes to
    // the front of the list, named after `album` (for a track of the liked-tracks album, its
    // own album) and after the track's performer, or `artist` when the track names none.
    bool toggle_like(const TrackRecord& track, const AlbumRecord* album,
                     const ArtistRecord* artist = nullptr);
    // Follows the artist or stops following; true when it is now followed. An artist without a
    // name changes nothing (false).
    bool toggle_follow(const ArtistRecord& artist);
    // Saves the album or takes it back; true when it is now saved. The liked-tracks album is
    // never saved (false).
    bool toggle_save(const AlbumRecord& album, const ArtistRecord* artist);
    // The panel's order as the listener dragged it ("artist::name", "album::artist||title").
    void set_panel_order(const QStringList& keys);

    // The panel's rows in the account's order, then the follows and saves it does not name yet;
    // what the library does not hold is left out. The order settled this way travels with the
    // next save.
    std::vector<LibraryPanelEntry> panel_entries();
    // The liked tracks as one album, each track resolved in the library when it is there (with
    // its own album's title and cover), or from the entry's own words when it left it.
    AlbumPtr liked_album() const;

signals:
    // The lists were replaced; everything showing them asks again.
    void changed();

private:
    QSet<QString> _entry_keys(const Json& entry) const;
    TrackPtr _resolve_liked_track(const Json& entry, const TrackIdentityIndex& library) const;
    void _save_likes(Json operation, Json list, QSet<QString> keys);
    void _on_store_changed();

    AccountDataStore* _store;
    std::shared_ptr<LibraryManager> _library;
    Options _options;
    mutable std::optional<QSet<QString>> _liked_keys;
    // The liked keys of a list being saved here, worked out on the way: taken when it lands.
    std::optional<QSet<QString>> _saving_liked_keys;
};

} // namespace tavrin
