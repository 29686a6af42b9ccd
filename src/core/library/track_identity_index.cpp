/*
 * Builds and queries a lookup over a library: artists keyed by their name with Unicode space
 * stripped, and tracks found through sorted 64-bit hashes of their identity keys. The constructor
 * walks artists, albums and tracks in order, gives each non-null track a place (its three indices)
 * and one hash entry per key, then sorts the entries. from_tables instead adopts stored tables
 * after checking them. Either way the tables are spans, over the object's own vectors or over
 * storage kept alive by the owner pointer, and tracks_with_keys binary-searches them.
 */
#include "core/library/track_identity_index.h"

#include "core/library/library_manager.h"
#include "core/text/unicode_text.h"

#include <algorithm>

namespace tavrin {

// Equal strings always hash equally, but different ones may collide, so a hash alone never decides
// a match.
quint64 TrackIdentityIndex::_hash(const QString& key) {
    // FNV-1a over the UTF-16 code units: stable, and the same for equal strings however built.
    quint64 h = 1469598103934665603ull;
    for (const QChar c : key) {
        h ^= c.unicode();
        h *= 1099511628211ull;
    }
    return h;
}

TrackIdentityIndex::TrackIdentityIndex(ArtistList library, QString server_url)
    : _library(std::move(library)), _server_url(std::move(server_url)) {
    _index_artists();
    for (quint32 a = 0; a < _library.size(); ++a) {
        const ArtistPtr& artist = _library[a];
        if (!artist) continue;
        for (quint32 b = 0; b < artist->albums.size(); ++b) {
            const AlbumPtr& album = artist->albums[b];
            if (!album) continue;
            for (quint32 t = 0; t < album->tracks.size(); ++t) {
                const TrackPtr& track = album->tracks[t];
                if (!track) continue;
                // Place numbers rise in library order, so later sorting candidates by place gives
                // tracks in library order.
                const auto place = quint32(_built_places.size());
                _built_places.push_back({a, b, t});
                for_each_track_like_key(*track, _server_url, [&](const QString& key) {
                    _built_key_hashes.emplace_back(_hash(key), place);
                });
            }
        }
    }
    // Pairs sort by hash, then by place, so all entries of one hash sit together with the lowest
    // place first; a track with two keys of the same hash adds two equal pairs.
    std::sort(_built_key_hashes.begin(), _built_key_hashes.end());
    _built_key_hashes.shrink_to_fit();
    // The spans are taken only after the vectors stop growing, since a later push_back could move
    // their storage.
    _places = _built_places;
    _key_hashes = _built_key_hashes;
}

void TrackIdentityIndex::_index_artists() {
    _artists.reserve(qsizetype(_library.size()));
    for (const ArtistPtr& artist : _library)
        if (artist) _artists.insert(strip_unicode_space(artist->artist), artist);
}

std::shared_ptr<const TrackIdentityIndex>
TrackIdentityIndex::from_tables(ArtistList library, QString server_url, std::shared_ptr<const void> owner,
                                std::span<const Place> places, std::span<const KeyHash> key_hashes) {
    for (const Place& p : places) {
        // Any place naming a missing or null artist, album or track rejects the whole table,
        // because tracks_with_keys dereferences every place without checking.
        if (p.artist >= library.size() || !library[p.artist]) return nullptr;
        const auto& albums = library[p.artist]->albums;
        if (p.album >= albums.size() || !albums[p.album]) return nullptr;
        const auto& tracks = albums[p.album]->tracks;
        if (p.track >= tracks.size() || !tracks[p.track]) return nullptr;
    }
    for (std::size_t i = 0; i < key_hashes.size(); ++i) {
        if (key_hashes[i].second >= places.size()) return nullptr;
        // Equal neighbouring pairs pass and only a descent fails: lower_bound needs ascending
        // order, not distinct entries.
        if (i && key_hashes[i] < key_hashes[i - 1]) return nullptr;
    }
    auto index = std::make_shared<TrackIdentityIndex>();
    index->_library = std::move(library);
    index->_server_url = std::move(server_url);
    index->_owner = std::move(owner);
    index->_places = places;
    index->_key_hashes = key_hashes;
    index->_index_artists();
    return index;
}

ArtistPtr TrackIdentityIndex::artist_by_trimmed_name(const QString& name) const {
    return _artists.value(name);
}

std::vector<TrackIdentityIndex::Location>
TrackIdentityIndex::tracks_with_keys(const QSet<QString>& keys) const {
    std::vector<quint32> candidates;
    for (const QString& key : keys) {
        const quint64 h = _hash(key);
        // Searching for (h, 0) lands on the first entry of hash h, as no place is below 0.
        auto it = std::lower_bound(_key_hashes.begin(), _key_hashes.end(), std::make_pair(h, quint32(0)));
        for (; it != _key_hashes.end() && it->first == h; ++it)
            candidates.push_back(it->second);
    }
    std::sort(candidates.begin(), candidates.end());
    // A track reached through several keys is checked and returned once.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<Location> found;
    for (const quint32 place : candidates) {
        const Place& p = _places[place];
        const ArtistPtr& artist = _library[p.artist];
        const AlbumPtr& album = artist->albums[p.album];
        const TrackPtr& track = album->tracks[p.track];
        // The hashes only narrow the search: the track's own keys decide.
        if (_track_like_keys(*track, {}, _server_url).intersects(keys))
            found.push_back({artist, album, track});
    }
    return found;
}

} // namespace tavrin
