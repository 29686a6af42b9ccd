#pragma once

// What plays when an album has played through: the artist's next album in the library, so that
// listening goes on through an artist's work in the order the library lists it.

#include "core/library/liked_album.h"

#include <optional>

namespace tavrin {

class LibraryManager;

struct AlbumContinuation {
    AlbumPtr album;
    ArtistPtr artist; // the library's record of the artist, when it has one

    friend bool operator==(const AlbumContinuation&, const AlbumContinuation&) = default;
};

// The album after `finished` among the albums of `artist` as the library holds them (its record
// found by name; the given record when the library has none): the first after the last, the same
// album again for an artist with one. None for the liked-tracks album and a playlist, an artist without a
// name, and an album that is not among the artist's (found by its cleaned title).
std::optional<AlbumContinuation> next_album(const LibraryManager& library, const ArtistPtr& artist,
                                            const AlbumPtr& finished);

} // namespace tavrin
