/*
 * Turns the library's JSON list of artist records into vectors of artists, albums and songs, with
 * maps from ids, names, keys and URLs to positions in those vectors. from_library_json walks
 * artists, then their albums, then their tracks. Each map value is the index its item takes in its
 * vector. subsonic_album_id is shared with stamp_first_seen, which computes the same ids over the
 * library and writes back the times a FirstSeenLookup returns. Missing or wrongly typed JSON
 * fields read as empty strings or zero rather than failing.
 */
#include "server/subsonic_library.h"

#include "server/digest.h"
#include "server/http_util.h"
#include "server/library_builder.h"
#include "server/media_formats.h"

#include <algorithm>
#include <chrono>

namespace tavrin::server {
namespace {

using json = nlohmann::json;

// The kind goes both in front and into the hashed text, so an artist and an album with the same
// identity still get different ids. The result is the kind plus 16 hex digits: 18 characters for
// "ar".
std::string make_id(const char* kind, const std::string& identity) {
    return std::string(kind) + sha1_hex(std::string(kind) + ":" + identity).substr(0, 16);
}

// A missing key and a non-string value both give an empty string, which callers treat as absent.
std::string text_of(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Floats are truncated toward zero, so 2.9 gives 2; a missing or non-numeric value gives 0.
long long number_of(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return 0;
    return it->is_number_float() ? static_cast<long long>(it->get<double>()) : it->get<long long>();
}

// For "  Abbey Road\n", first is 2 and last is 11, giving the 10 characters "Abbey Road". An
// all-whitespace string gives empty.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The file below the music folder that a library path names, decoded; empty for other URLs.
std::string relative_file(const std::string& url, const char* prefix) {
    const std::string p(prefix);
    if (url.compare(0, p.size(), p) != 0) return {};
    std::string path = url.substr(p.size());
    // The cut at '?' comes before decoding, so a percent-encoded question mark in a file name is
    // kept.
    path = path.substr(0, path.find('?'));
    return percent_decode(path);
}

// Like text_of, but for any JSON type, here the ordered_json that stamp_first_seen edits. The
// template keyword is needed because get is a member template of a dependent type.
template <typename Json> std::string text_in(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->template get<std::string>() : std::string();
}

} // namespace

std::string subsonic_album_id(const std::string& artist_name, const std::string& title,
                              const std::string& library_album_id) {
    // A non-empty library album_id alone decides the id, so one album listed under two artists
    // gets one id. Without it, the folded text of artist, "||" and trimmed title is hashed.
    return make_id("al", library_album_id.empty() ? fold_for_search(artist_name + "||" + trim(title))
                                                  : library_album_id);
}

void stamp_first_seen(nlohmann::ordered_json& library, const FirstSeenLookup& first_seen) {
    if (!library.is_array() || !first_seen) return;
    // Every id is gathered first so the lookup is called once with all of them. The pointers stay
    // valid because the library is not resized before the write-back.
    std::vector<std::pair<nlohmann::ordered_json*, std::string>> albums;
    for (auto& record : library) {
        if (!record.is_object()) continue;
        const std::string artist_name = trim(text_in(record, "artist"));
        const auto list = record.find("albums");
        if (artist_name.empty() || list == record.end() || !list->is_array()) continue;
        for (auto& album : *list)
            if (album.is_object())
                albums.emplace_back(&album, subsonic_album_id(artist_name, text_in(album, "title"),
                                                              trim(text_in(album, "album_id"))));
    }
    std::vector<std::string> ids;
    ids.reserve(albums.size());
    for (const auto& [album, id] : albums)
        ids.push_back(id);
    const auto seen = first_seen(ids);
    for (const auto& [album, id] : albums)
        if (const auto it = seen.find(id); it != seen.end()) (*album)["first_seen"] = it->second;
}

std::string local_track_url(const std::string& url) {
    for (const char* scheme : {"http://", "https://"}) {
        const std::string s(scheme);
        if (url.compare(0, s.size(), s) == 0) {
            const size_t slash = url.find('/', s.size());
            return slash == std::string::npos ? std::string() : url.substr(slash);
        }
    }
    return url;
}

std::shared_ptr<SubsonicLibrary> SubsonicLibrary::from_library_json(const std::string& text) {
    auto view = std::make_shared<SubsonicLibrary>();
    // The time is taken before parsing, so even an empty view carries one.
    view->built_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // With exceptions off, malformed text parses to a discarded value, which is not an array and
    // so gives an empty view.
    const json library = json::parse(text, nullptr, false);
    if (!library.is_array()) return view;
    for (const auto& record : library) {
        if (!record.is_object()) continue;
        const std::string artist_name = trim(text_of(record, "artist"));
        if (artist_name.empty()) continue;
        const std::string artist_folded = fold_for_search(artist_name);
        // Records whose names fold alike share one Artist; the first record's spelling and cover
        // are kept.
        auto [artist_it, new_artist] = view->artist_by_name.try_emplace(artist_folded, view->artists.size());
        if (new_artist) {
            Artist artist;
            artist.id = make_id("ar", artist_folded);
            artist.name = artist_name;
            artist.cover = relative_file(text_of(record, "cover"), "/cover/");
            artist.folded = artist_folded;
            view->artist_by_id.emplace(artist.id, view->artists.size());
            view->artists.push_back(std::move(artist));
        }
        const size_t artist_index = artist_it->second;
        const auto albums = record.find("albums");
        if (albums == record.end() || !albums->is_array()) continue;
        for (const auto& album_record : *albums) {
            if (!album_record.is_object()) continue;
            const std::string title = text_of(album_record, "title");
            const std::string library_id = trim(text_of(album_record, "album_id"));
            // Unlike the id, the key keeps the artist's spelling unfolded.
            const std::string key = artist_name + "||" + trim(title);
            const std::string id = subsonic_album_id(artist_name, title, library_id);
            // An id met again yields no new Album: later listings only add the artist's reference
            // and a key, and their tracks are not read.
            auto [album_it, new_album] = view->album_by_id.try_emplace(id, view->albums.size());
            const size_t album_index = album_it->second;
            view->artists[artist_index].albums.push_back(album_index);
            view->album_by_key.try_emplace(key, album_index);
            if (!new_album) {
                view->albums[album_index].keys.push_back(key);
                continue;
            }
            Album album;
            album.id = id;
            album.name = title;
            album.library_album_id = library_id;
            album.artist = artist_name;
            album.artist_index = artist_index;
            album.cover = relative_file(text_of(album_record, "cover"), "/cover/");
            album.keys.push_back(key);
            album.folded = fold_for_search(title + " " + artist_name);
            // A manifest may date its albums itself; both APIs then give its time.
            album.first_seen = std::max(0LL, number_of(album_record, "first_seen"));
            const auto tracks = album_record.find("tracks");
            if (tracks != album_record.end() && tracks->is_array()) {
                // Counts every object track, including those skipped below, so fallback numbers
                // follow the list: objects at list places 1 and 3 with a string between get 1 and
                // 2.
                int position = 0;
                for (const auto& track : *tracks) {
                    if (!track.is_object()) continue;
                    ++position;
                    const std::string url = text_of(track, "url");
                    // A URL already seen under any album is skipped, so each file belongs to the
                    // first album that lists it.
                    if (url.empty() || view->song_by_url.count(url)) continue;
                    Song song;
                    song.id = make_id("tr", url);
                    song.title = text_of(track, "title");
                    song.url = url;
                    song.relative = relative_file(url, "/stream/");
                    const std::string own_artist = trim(text_of(track, "artist_name"));
                    song.artist = own_artist.empty() ? artist_name : own_artist;
                    song.duration_ms = number_of(track, "duration");
                    song.disc = static_cast<int>(number_of(track, "disc_number"));
                    const long long number = number_of(track, "disc_track_number");
                    // A missing or non-positive "disc_track_number" falls back to the track's
                    // position.
                    song.track = number > 0 ? static_cast<int>(number) : position;
                    song.album = album_index;
                    const std::string path =
                        song.relative.empty() ? url.substr(0, url.find('?')) : song.relative;
                    const auto dot = path.rfind('.');
                    // The dot must be in the last path segment: "/stream/v1.2/track" gets no
                    // suffix.
                    if (dot != std::string::npos && path.find('/', dot) == std::string::npos)
                        song.suffix = fold_for_search(path.substr(dot + 1));
                    song.content_type = std::string(media_content_type(path));
                    if (song.content_type.empty()) song.content_type = "application/octet-stream";
                    song.folded = fold_for_search(song.title + " " + song.artist + " " + title);
                    // The album's length sums only the songs it kept.
                    album.duration_ms += song.duration_ms;
                    album.songs.push_back(view->songs.size());
                    view->song_by_id.emplace(song.id, view->songs.size());
                    view->song_by_url.emplace(url, view->songs.size());
                    view->songs.push_back(std::move(song));
                }
            }
            // Pushed after its songs, at the index album_by_id already recorded, since nothing
            // else enters albums in between.
            view->albums.push_back(std::move(album));
        }
    }
    return view;
}

} // namespace tavrin::server
