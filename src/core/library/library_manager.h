#pragma once

#include "core/library/records.h"
#include "core/library/search_result.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <string_view>

namespace tavrin {

class SearchIndex;

// Identity keys of a track: the strings by which likes and the playing mark match tracks.
// `object` is a track record, a liked-track entry or an empty object; `url` overrides its "url".
QSet<QString> _track_like_keys(const Json& object, const QString& url = {}, const QString& server_url = {});
QSet<QString> _track_like_keys(const TrackRecord& track, const QString& url = {},
                               const QString& server_url = {});

// Library sanitising, sorting and the cache file, usable on their own.
namespace library_io {
// Keeps the elements of a JSON array that are objects whose "artist" does not begin with "---";
// anything else (not an array, nothing left) gives an empty array.
Json sanitize(const Json& value);
Json sanitize(Json&& value);
// Parses a server body or a cache file; any failure gives null.
Json parse(std::string_view text);
ArtistList to_records(const Json& sanitized);
// Stable sort by the lower-cased raw artist name, code point by code point.
void sort_artists(ArtistList& artists);
// Writes the cache file (2-space indentation, non-ASCII as is); failures are ignored.
void write_cache(const QString& path, const Json& sanitized);
// Reads and sanitises the cache file; a missing or bad file gives an empty array.
Json read_cache(const QString& path);
} // namespace library_io

// The client's copy of the server's catalogue, its search index and its album-id map.
// The main window and the search worker each hold one; they share the process-wide snapshot.
// State is published as one immutable unit, so a reader on another thread sees either the old
// library with its index and map or the new ones, never a mix.
class LibraryManager {
public:
    struct Options {
        QString server_url; // empty: the configured server, read at construction
        QString cache_file; // empty: the configured cache file, read at construction
    };

    LibraryManager();
    explicit LibraryManager(Options options);

    ArtistList load_library();
    ArtistList refresh_from_network();
    // Forgets the process-wide snapshot.
    static void clear_cache();

    void build_search_index();
    std::vector<SearchResult> fast_search(const QString& query, int limit = 100);

    ArtistList get_library() const;
    ArtistPtr get_artist_by_name(const QString& name) const;
    QStringList get_artists_for_album_id(const QString& album_id);

    // The start-up prefill: the cache file's records in the file's order, indexed; the snapshot
    // stays absent. Returns false when the cache holds no library.
    bool prefill_from_cache();

    // The instance's own library (not the snapshot).
    ArtistList library() const;
    // Replaces the instance's library and rebuilds its index.
    void set_library(ArtistList artists);

    QString server_url() const;
    QString cache_file() const;

private:
    struct State;
    struct Shared;
    std::shared_ptr<const State> _state() const;
    void _publish(ArtistList artists);
    // Publishes a library received in full and makes it the process-wide snapshot, in one step.
    void _publish_with_snapshot(const ArtistList& artists);
    // Writes a received library to the cache file (when not empty), sorts and publishes it.
    ArtistList _adopt(const Json& sanitized);
    // Fetches and sanitises the server's library; null on any failure.
    Json _fetch_from_server() const;

    Options _options;
    std::shared_ptr<Shared> _shared;
    std::shared_ptr<const State> _current;
};

} // namespace tavrin
