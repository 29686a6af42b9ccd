#pragma once

#include "core/library/library_snapshot.h"
#include "core/library/library_source.h"
#include "core/library/records.h"
#include "core/library/search_result.h"
#include "core/net/cancel_token.h"
#include "core/net/server_connection.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tavrin {

class HomeIndex;
class SearchIndex;
class TrackIdentityIndex;

// Identity keys of a track: the strings by which likes and the playing mark match tracks.
// `object` is a track record, a liked-track entry or an empty object; `url` overrides its "url".
QSet<QString> _track_like_keys(const Json& object, const QString& url = {}, const QString& server_url = {});
QSet<QString> _track_like_keys(const TrackRecord& track, const QString& url = {},
                               const QString& server_url = {});

// Whether a liked entry (an object or a bare URL) has one of `keys`, as
// _track_like_keys(entry).intersects(keys) says, without building its set: un-liking walks
// thousands of entries on a click.
bool like_keys_meet(const Json& entry, const QSet<QString>& keys, const QString& server_url);

// The same keys of a track handed over one by one, without building a set: indexing a whole
// library takes one call per track.
void for_each_track_like_key(const TrackRecord& track, const QString& server_url,
                             const std::function<void(const QString&)>& take);

// Library sanitising, sorting and the cache file, usable on their own. Loading goes through the
// streaming reader of library_reader.h; the document functions here serve callers that hold a
// parsed document already, and the tests, which check the reader against them.
namespace library_io {
// Keeps the elements of a JSON array that are objects whose "artist" does not begin with "---";
// anything else (not an array, nothing left) gives an empty array.
Json sanitize(const Json& value);
// Parses a server body or a cache file into a document; any failure gives null.
Json parse(std::string_view text);
ArtistList to_records(const Json& sanitized);
// Stable sort by the lower-cased raw artist name, code point by code point.
void sort_artists(ArtistList& artists);
// Writes the cache file (2-space indentation, non-ASCII as is, records as loaded) through a
// temporary file renamed over the old one; failures are ignored. Returns the stamp of what it
// wrote; no stamp when nothing was written.
CacheStamp write_cache(const QString& path, const ArtistList& artists);
// Reads the cache file's sanitised library in the file's order; a missing or bad file gives an
// empty list. `stamp`, when given, gets the stamp of the bytes read.
ArtistList read_cache(const QString& path, CacheStamp* stamp = nullptr);
} // namespace library_io

// The last library received in full, shared by the managers of one session (the window's and the
// search thread's), with the one lock that guards it and every manager's published state. A
// manager holds it through shared ownership, so one that a background thread still uses keeps it
// alive after its session is gone. The top-level window keeps one across sign-ins.
struct SharedLibrary {
    std::mutex lock;
    std::optional<ArtistList> snapshot;

    // Forgets the library (the caches were cleared).
    void clear();
};

// The client's copy of the server's catalogue, its search index and its album-id map.
// The main window and the search worker each hold one; they share one SharedLibrary.
// State is published as one immutable unit, so a reader on another thread sees either the old
// library with its index and map or the new ones, never a mix.
class LibraryManager {
public:
    struct Options {
        ServerConnectionPtr server; // the library's server (its base address keys the cache)
        QString cache_file;         // empty: no cache file
        net::CancelPtr cancel;      // cancelling it ends a request to the server under way
        // Index each library by artist name and track identity (the window's lists need it;
        // a manager that only searches does not).
        bool identities = true;
        // The binary snapshot beside the cache file (library_snapshot.h): read it instead of
        // the cache file when it is valid, and write a new one for every cache file this
        // manager loads or writes. A manager that only reads leaves the snapshot to the one
        // that loads the window's library.
        enum class Snapshot { off, read, read_write };
        Snapshot snapshot = Snapshot::read_write;
        // Where the catalogue comes from; empty: the Tavrin server at `server`.
        std::shared_ptr<const LibrarySource> source = nullptr;
        // The library shared with the session's other managers; empty: the process's own.
        std::shared_ptr<SharedLibrary> shared = nullptr;
    };

    explicit LibraryManager(Options options);

    ArtistList load_library();
    // `load` (from begin_load) ties the refresh to one load: when a newer load has begun
    // meanwhile, nothing is published and the cache file is left alone. 0: no such tie.
    // `cancel`, when given, ends its request instead of the manager's own token.
    ArtistList refresh_from_network(quint64 load = 0, const net::CancelPtr& cancel = {});
    // Starts a new load; every load begun before it can no longer publish.
    quint64 begin_load();
    quint64 current_load() const { return _load.load(); }
    // Forgets the process's own shared library (managers made without one of their own).
    static void clear_cache();
    // Forgets the shared library this manager uses.
    void forget_shared_library();

    void build_search_index();
    std::vector<SearchResult> fast_search(const QString& query, int limit = 100);

    ArtistList get_library() const;
    ArtistPtr get_artist_by_name(const QString& name) const;
    QStringList get_artists_for_album_id(const QString& album_id);

    // The start-up prefill: the cache file's records in the file's order, indexed; the snapshot
    // stays absent. Returns false when the cache holds no library. A valid binary snapshot of
    // the cache file stands in for reading and indexing it.
    bool prefill_from_cache(quint64 load = 0);

    // Writes the binary snapshot that the last prefill or cache write left due, if any, unless
    // `load` has been superseded or `stop` says so. Kept apart from loading so that the loader
    // reports first and writes after. True when a snapshot was written.
    bool write_due_snapshot(quint64 load = 0, const std::function<bool()>& stop = {});
    // Where the snapshot of this manager's cache file lies; empty without one.
    QString snapshot_file() const;

    // The instance's own library (not the snapshot).
    ArtistList library() const;
    // That library indexed by artist name and by the tracks' identity keys, built with it.
    std::shared_ptr<const TrackIdentityIndex> identities() const;
    // That library arranged for the home page's shelves, built with it (an empty one for a
    // manager that keeps no identities).
    std::shared_ptr<const HomeIndex> home() const;
    // Replaces the instance's library and rebuilds its index.
    void set_library(ArtistList artists);

    // The server's base address as configured; empty without a server.
    QString server_url() const;
    QString cache_file() const;

private:
    struct State;
    // A snapshot to write: the cache file's stamp and its library in the file's order, with the
    // state that may already hold it indexed.
    struct DueSnapshot {
        library_io::CacheStamp stamp;
        ArtistList file_order;
        std::shared_ptr<const State> indexed;
    };
    std::shared_ptr<const State> _state() const;
    std::shared_ptr<State> _build_state(ArtistList artists) const;
    // The identity index of a library this manager publishes (an empty one when it keeps none).
    std::shared_ptr<const TrackIdentityIndex> _identities_of(const ArtistList& artists) const;
    std::shared_ptr<const HomeIndex> _home_of(const ArtistList& artists) const;
    // Installs a built state; false when `load` is no longer the current load.
    bool _install(std::shared_ptr<const State> state, quint64 load);
    // The cache file's library: from a valid snapshot (with its indexes) or else parsed.
    ArtistList _read_cached(library_io::CacheStamp* stamp, std::shared_ptr<const State>* indexed);
    void _set_due(std::optional<DueSnapshot> due);
    // Both return false, publishing nothing, when `load` is no longer the current load.
    bool _publish(ArtistList artists, quint64 load = 0);
    // Publishes a library received in full and makes it the process-wide snapshot, in one step.
    bool _publish_with_snapshot(const ArtistList& artists, quint64 load = 0);
    bool _stale(quint64 load) const { return load != 0 && load != _load.load(); }
    // Writes a received library to the cache file (when not empty and `write`), sorts and
    // publishes it.
    ArtistList _adopt(ArtistList artists, quint64 load = 0, bool write = true);
    // Fetches and sanitises the server's library; empty on any failure.
    ArtistList _fetch_from_server(const net::CancelPtr& cancel = {}) const;

    Options _options;
    std::shared_ptr<SharedLibrary> _shared;
    std::shared_ptr<const State> _current;
    std::atomic<quint64> _load{0};
    std::mutex _due_lock;
    std::optional<DueSnapshot> _due;
    // The cache file whose snapshot this manager last read or wrote (loading thread only).
    library_io::CacheStamp _snapshot_stamp;
};

} // namespace tavrin
