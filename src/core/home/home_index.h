#pragma once

// The library arranged for the home page's shelves, built once with each published library on
// the thread that publishes it: every album once, and the albums the server dated, newest first.
// A visit of the home page then reads these tables instead of walking the library.

#include "core/library/records.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

namespace tavrin {

// One album as a shelf shows it: the album, the artist whose album it opens as, and, for the
// album the listener stopped in, the track to go on from (-1: from the start).
struct ShelfAlbum {
    AlbumPtr album;
    ArtistPtr artist;
    int track = -1;

    friend bool operator==(const ShelfAlbum&, const ShelfAlbum&) = default;
};

class HomeIndex {
public:
    HomeIndex() = default;
    explicit HomeIndex(const ArtistList& library);

    // Every album with tracks once, in library order. An album listed under several artists
    // (one album id) counts once, under the first of them.
    const std::vector<ShelfAlbum>& albums() const { return _albums; }
    // Places in albums() of the albums the server dated, newest first; albums of one time in
    // library order.
    const std::vector<std::uint32_t>& newest() const { return _newest; }
    // The album with this album id (trimmed), or none.
    const ShelfAlbum* album_with_id(const QString& album_id) const;

private:
    std::vector<ShelfAlbum> _albums;
    std::vector<std::uint32_t> _newest;
    QHash<QString, std::uint32_t> _by_id;
};

} // namespace tavrin
