#include "core/player/album_continuation.h"

#include "core/library/library_manager.h"
#include "core/playlists/playlist_album.h"
#include "core/text/display_text.h"
#include "core/text/unicode_text.h"

#include <algorithm>

namespace tavrin {

std::optional<AlbumContinuation> next_album(const LibraryManager& library, const ArtistPtr& artist,
                                            const AlbumPtr& finished) {
    // A playlist is the whole queue: nothing of another album follows it.
    if (!artist || !finished || is_liked_album(*finished) || is_playlist_album(*finished))
        return std::nullopt;
    const QString name = strip_unicode_space(artist->artist);
    if (name.isEmpty()) return std::nullopt;
    ArtistPtr full = library.get_artist_by_name(name);
    if (!full) full = artist;
    const auto& albums = full->albums;
    const QString title = clean_title(finished->title);
    const auto it = std::find_if(albums.begin(), albums.end(),
                                 [&](const AlbumPtr& a) { return a && clean_title(a->title) == title; });
    if (it == albums.end()) return std::nullopt;
    const AlbumPtr next = std::next(it) == albums.end() ? albums.front() : *std::next(it);
    if (!next) return std::nullopt;
    return AlbumContinuation{next, full};
}

} // namespace tavrin
