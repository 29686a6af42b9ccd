/*
 * Turns a playlist into an album record that album views and the player can use. Each entry is
 * matched to a library track: first by exact url, through a hash built once from the index's
 * places, then through identity keys made from the url. A match is copied and tagged with its real
 * album's title and cover. An entry not matched, or flagged missing, becomes a record built from
 * its own fields and marked `_missing`. The builder writes markers into the `extra` JSON
 * (`_playlist_id`, `_mosaic_covers`, `_playlist_entry`, `_missing`), and the readers below look up
 * those same keys.
 */
#include "core/playlists/playlist_album.h"

#include "core/library/library_manager.h"
#include "core/library/track_identity_index.h"

#include <QHash>

namespace tavrin {

namespace {

// Gives the integer stored under `key`, or 0 when `extra` is not an object, the key is absent or
// the value is not an integer (a float or a string also gives 0); callers read 0 as "none".
qint64 extra_number(const Json& extra, const char* key) {
    if (!extra.is_object()) return 0;
    const auto it = extra.find(key);
    return it != extra.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

} // namespace

AlbumPtr playlist_album(const Playlist& playlist, const TrackIdentityIndex& library) {
    auto album = std::make_shared<AlbumRecord>();
    album->title = playlist.name;
    album->extra = Json::object({{"_playlist_id", playlist.id}});
    Json covers = Json::array();
    QStringList seen_albums;
    album->tracks.reserve(playlist.tracks.size());
    // Entries name the library's tracks by the very address the library gives them: looked up
    // as written first, the identity keys (slower to make) only for an address written otherwise.
    QHash<QString, TrackIdentityIndex::Location> by_url;
    // The url map is built only when there are entries to match, at the cost of one pass over
    // every place in the index.
    if (!playlist.tracks.empty()) {
        by_url.reserve(qsizetype(library.places().size()));
        const ArtistList& artists = library.library();
        for (const TrackIdentityIndex::Place& place : library.places()) {
            const ArtistPtr& artist = artists[place.artist];
            const AlbumPtr& in = artist->albums[place.album];
            const TrackPtr& track = in->tracks[place.track];
            // Places whose track is null or has no url are left out, so an empty url can never be
            // found here. For two places with the same url, QHash::insert keeps the later one in
            // index order.
            if (track && !track->url.isEmpty()) by_url.insert(track->url, {artist, in, track});
        }
    }
    for (const PlaylistTrack& entry : playlist.tracks) {
        TrackPtr track;
        // An entry flagged missing, or one with no url, is never looked up and always takes the
        // fallback record below.
        if (!entry.missing && !entry.url.isEmpty()) {
            std::vector<TrackIdentityIndex::Location> found;
            // An exact url hit gives one location. Otherwise the keys made from the url and the
            // server url may give any number of locations, and only the first is used.
            if (const auto it = by_url.constFind(entry.url); it != by_url.constEnd())
                found.push_back(*it);
            else
                found = library.tracks_with_keys(
                    _track_like_keys(Json::object(), entry.url, library.server_url()));
            if (!found.empty()) {
                const auto& place = found.front();
                // The tags written below go into this copy and leave the library's own record
                // unchanged.
                track = std::make_shared<TrackRecord>(*place.track);
                if (track->artist_name.isEmpty()) track->artist_name = place.artist->artist;
                if (!track->extra.is_object()) track->extra = Json::object();
                track->extra["_real_album_title"] = place.album->title.toStdString();
                track->extra["_real_album_cover"] = place.album->cover.toStdString();
                // The 0x1f separator keeps artist "A" with album "BC" apart from artist "AB" with
                // album "C".
                const QString album_key = place.artist->artist + QChar(0x1f) + place.album->title;
                // An album without a cover is still marked seen but takes no slot. Example: albums
                // X (no cover), Y, Y, Z give covers [Y, Z]. Once four covers are collected, no
                // further album is marked.
                if (!seen_albums.contains(album_key) && int(covers.size()) < PLAYLIST_MOSAIC_COVERS) {
                    seen_albums << album_key;
                    if (!place.album->cover.isEmpty()) covers.push_back(place.album->cover.toStdString());
                }
            }
        }
        // Reached for missing entries, entries without a url and entries the library did not
        // match.
        if (!track) {
            // Not in the library (any more): what the server knew of it, not playable.
            Json record = Json::object();
            record["title"] = entry.title.toStdString();
            record["url"] = entry.url.toStdString();
            record["artist_name"] = entry.artist.toStdString();
            record["duration"] = entry.duration_ms;
            track = track_from_json(record);
            if (!track->extra.is_object()) track->extra = Json::object();
            track->extra["_real_album_title"] = entry.album.toStdString();
            track->extra["_missing"] = true;
        }
        // Every track carries its entry id, whether it was found or not; playlist_entry_of reads
        // it back.
        track->extra["_playlist_entry"] = entry.entry;
        album->tracks.push_back(std::move(track));
    }
    album->extra["_mosaic_covers"] = std::move(covers);
    // With no cover collected, the album keeps the cover it was made with.
    if (!album->extra["_mosaic_covers"].empty())
        album->cover = QString::fromStdString(album->extra["_mosaic_covers"][0]);
    return album;
}

bool is_playlist_album(const AlbumRecord& album) {
    // Local playlists have negative ids, so they also count as playlist albums; only 0, or a
    // missing or non-integer id, does not.
    return playlist_id_of(album) != 0;
}

qint64 playlist_id_of(const AlbumRecord& album) {
    return extra_number(album.extra, "_playlist_id");
}

QStringList playlist_mosaic_covers(const AlbumRecord& album) {
    QStringList out;
    if (!album.extra.is_object()) return out;
    const auto it = album.extra.find("_mosaic_covers");
    // Elements that are not strings are skipped without a word.
    if (it != album.extra.end() && it->is_array())
        for (const Json& cover : *it)
            if (cover.is_string()) out << QString::fromStdString(cover.get<std::string>());
    return out;
}

qint64 playlist_entry_of(const TrackRecord& track) {
    return extra_number(track.extra, "_playlist_entry");
}

bool is_missing_track(const TrackRecord& track) {
    if (!track.extra.is_object()) return false;
    const auto it = track.extra.find("_missing");
    // Only a boolean true counts; a missing key, a non-object `extra` or any other type gives
    // false.
    return it != track.extra.end() && it->is_boolean() && it->get<bool>();
}

} // namespace tavrin
