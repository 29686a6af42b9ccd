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

    const ArtistList& library() const { return _library; }
    const QString& server_url() const { return _server_url; }

    // The artist record whose "artist", trimmed, is `name` (when two share it, the later one).
    ArtistPtr artist_by_trimmed_name(const QString& name) const;

    // The tracks whose identity keys (for this index's server) meet `keys`, in library order.
    std::vector<Location> tracks_with_keys(const QSet<QString>& keys) const;

private:
    struct Place {
        quint32 artist, album, track;
    };
    static quint64 _hash(const QString& key);

    ArtistList _library;
    QString _server_url;
    QHash<QString, ArtistPtr> _artists;
    std::vector<Place> _places;                           // one per track, in library order
    std::vector<std::pair<quint64, quint32>> _key_hashes; // (hash of a key, place), sorted
};

} // namespace tavrin
