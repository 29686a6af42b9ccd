#pragma once

// A playlist as an album that the album page and the player know how to show and play: its
// tracks found in the library by their address (the library's own records, so hearts and
// probed durations are shared, each carrying the album it really belongs to), the tracks the
// library no longer holds as the server last described them, marked missing. The album is
// marked as a playlist: when it has played through, nothing continues after it.

#include "core/library/records.h"
#include "core/playlists/playlist.h"

#include <QStringList>

namespace tavrin {

class TrackIdentityIndex;

// The covers a playlist's mosaic is made of: the first four different albums' covers.
inline constexpr int PLAYLIST_MOSAIC_COVERS = 4;

AlbumPtr playlist_album(const Playlist& playlist, const TrackIdentityIndex& library);

bool is_playlist_album(const AlbumRecord& album);
// The playlist's id; 0 for any other album.
qint64 playlist_id_of(const AlbumRecord& album);
QStringList playlist_mosaic_covers(const AlbumRecord& album);
// The playlist entry a track of a playlist album stands for (0: none).
qint64 playlist_entry_of(const TrackRecord& track);
// A track of a playlist that the library no longer holds.
bool is_missing_track(const TrackRecord& track);

} // namespace tavrin
