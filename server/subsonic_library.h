#pragma once

// The library as the Subsonic API sees it: artists, albums and songs with ids of their own,
// read from the library the server answers at /music/library (scanned or a manifest), so that
// both APIs show one library. Ids are derived from what identifies each item (an artist's
// name without regard to case, an album's id, a track's file), never from the order of a scan:
// they stay the same across scans and restarts. They are opaque to clients: a two-letter kind
// and 16 hex digits of a SHA-1.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrin::server {

struct SubsonicLibrary {
    struct Song {
        std::string id;
        std::string title;
        std::string url;      // as the library writes it ("/stream/...")
        std::string relative; // the file below the music folder, decoded; empty for outside URLs
        std::string artist;
        std::string suffix, content_type;
        long long duration_ms = 0;
        int track = 0;
        int disc = 0;
        size_t album = 0;
        std::string folded; // title, artist and album, for searching
    };
    struct Album {
        std::string id;
        std::string name;
        std::string library_album_id; // the library's "album_id"
        std::string artist;           // the first artist that lists it
        size_t artist_index = 0;
        std::string cover; // the file below the music folder, decoded; empty: none
        std::vector<size_t> songs;
        long long duration_ms = 0;
        std::vector<std::string> keys; // "artist||title" under every artist that lists it
        std::string folded;
        long long first_seen = 0; // seconds since the epoch: the manifest's, else set by the API
    };
    struct Artist {
        std::string id;
        std::string name;
        std::string cover;
        std::vector<size_t> albums;
        std::string folded;
    };

    std::vector<Artist> artists; // in the library's order
    std::vector<Album> albums;   // in the order first met
    std::vector<Song> songs;     // each file once
    std::unordered_map<std::string, size_t> artist_by_id, album_by_id, song_by_id;
    std::unordered_map<std::string, size_t> song_by_url, album_by_key, artist_by_name;
    // When this view was made, in milliseconds since the epoch: what getIndexes calls the
    // library's last change, so that a client can tell an unchanged library from one call.
    long long built_ms = 0;
    // Album orders for the album lists, made once per library.
    std::vector<size_t> albums_by_name, albums_by_artist, albums_newest;

    // Builds the view from the library's JSON text; a library that is not a list of artist
    // records gives an empty view.
    static std::shared_ptr<SubsonicLibrary> from_library_json(const std::string& text);
};

// The id of the album titled `title` (as written) with the library's "album_id"
// `library_album_id` (trimmed), listed under the artist `artist_name` (trimmed).
std::string subsonic_album_id(const std::string& artist_name, const std::string& title,
                              const std::string& library_album_id);

// The times (seconds since the epoch) albums were first seen, by album id; albums never seen
// before are stamped now.
using FirstSeenLookup =
    std::function<std::unordered_map<std::string, long long>(const std::vector<std::string>& album_ids)>;

// Writes "first_seen" into every album record of a library (a list of artist records), from the
// times kept for the Subsonic API, so that both APIs date an album alike. Records that are not
// objects, and artists without a name, are left as they are.
void stamp_first_seen(nlohmann::ordered_json& library, const FirstSeenLookup& first_seen);

// A liked track's URL in the form the library writes it: scheme and host dropped from an
// absolute URL.
std::string local_track_url(const std::string& url);

} // namespace tavrin::server
