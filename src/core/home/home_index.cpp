/*
 * Builds the home page's lookup tables from a library in one pass. Each album that has tracks is
 * stored once in _albums and keyed by its album id when it has one. Albums with a first_seen time
 * are then ordered newest first, and lookups by id strip Unicode space before searching.
 */
#include "core/home/home_index.h"

#include "core/text/unicode_text.h"

#include <algorithm>

namespace tavrin {

HomeIndex::HomeIndex(const ArtistList& library) {
    for (const ArtistPtr& artist : library) {
        if (!artist) continue;
        for (const AlbumPtr& album : artist->albums) {
            if (!album || album->tracks.empty()) continue;
            // The place is taken before the push_back, so it is the index the album is about to
            // get.
            const auto place = std::uint32_t(_albums.size());
            if (!album->album_id.isEmpty()) {
                // A repeated id keeps the first artist's entry; the later copy is skipped before
                // it is stored or dated.
                if (_by_id.contains(album->album_id)) continue;
                _by_id.insert(album->album_id, place);
            }
            _albums.push_back({album, artist, -1});
            if (album->first_seen > 0) _newest.push_back(place);
        }
    }
    std::stable_sort(_newest.begin(), _newest.end(), [this](std::uint32_t a, std::uint32_t b) {
        return _albums[a].album->first_seen > _albums[b].album->first_seen;
    });
}

const ShelfAlbum* HomeIndex::album_with_id(const QString& album_id) const {
    const QString id = strip_unicode_space(album_id);
    if (id.isEmpty()) return nullptr;
    const auto it = _by_id.constFind(id);
    return it == _by_id.constEnd() ? nullptr : &_albums[*it];
}

} // namespace tavrin
