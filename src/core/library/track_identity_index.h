#pragma once

// The library looked up the ways the account's lists need it: artists by their trimmed name
// (followed artists and saved albums), and tracks by their identity keys (liked tracks). Built
// once per published library on the thread that publishes it, so opening the liked tracks or
// rebuilding the library panel never walks the whole library.
//
// Tracks are held as 64-bit hashes of their identity keys in one sorted array (a few bytes per
// track, not a string per key); a lookup checks each candidate's real keys, so a collision of
// hashes never matches two different tracks.

#include "core/library/records.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tavrin {

class TrackIdentityIndex {
public:
    struct Location {
        ArtistPtr artist;
        AlbumPtr album;
        TrackPtr track;
    };

    TrackIdentityIndex() = default;
    TrackIdentityIndex(ArtistList library, QString server_url);
    // The tables may point into the index's own vectors: an index is never copied.
    TrackIdentityIndex(const TrackIdentityIndex&) = delete;
    TrackIdentityIndex& operator=(const TrackIdentityIndex&) = delete;

    // The index's tables, so that a stored copy is used without walking the library again.
    struct Place {
        quint32 artist, album, track;
    };
    using KeyHash = std::pair<quint64, quint32>; // (hash of a key, place)
    std::span<const Place> places() const { return _places; }
    std::span<const KeyHash> key_hashes() const { return _key_hashes; }
    // An index over `library` from stored tables, used where they lie (`owner` keeps them);
    // null when a place is outside the library or the hashes are out of order.
    static std::shared_ptr<const TrackIdentityIndex> from_tables(ArtistList library, QString server_url,
                                                                 std::shared_ptr<const void> owner,
                                                                 std::span<const Place> places,
                                                                 std::span<const KeyHash> key_hashes);

    const ArtistList& library() const { return _library; }
    const QString& server_url() const { return _server_url; }

    // The artist record whose "artist", trimmed, is `name` (when two share it, the later one).
    ArtistPtr artist_by_trimmed_name(const QString& name) const;

    // The tracks whose identity keys (for this index's server) meet `keys`, in library order.
    std::vector<Location> tracks_with_keys(const QSet<QString>& keys) const;

private:
    static quint64 _hash(const QString& key);
    void _index_artists();

    ArtistList _library;
    QString _server_url;
    QHash<QString, ArtistPtr> _artists;
    // The tables, either built (the vectors) or stored elsewhere and kept by `_owner`.
    std::span<const Place> _places;       // one per track, in library order
    std::span<const KeyHash> _key_hashes; // sorted
    std::vector<Place> _built_places;
    std::vector<KeyHash> _built_key_hashes;
    std::shared_ptr<const void> _owner;
};

} // namespace tavrin
