#pragma once

// The accounts' playlists, in tables of their own in the account database: a playlist's
// tracks do not travel with the player data record. Each track is kept by its song id (derived
// from its file, so it survives rescans and restarts) with what was known of it when it was
// added, so that a track that leaves the library stays in the playlist and is shown by name.
// Every entry has an id of its own, so that removing or moving one is the same request however
// many times it arrives. Every change moves the playlist's revision on; a change based on an
// older revision is refused (`conflict`) with the stored playlist, for the client to lay its
// edits over it. Rows of an account go with the account. Safe from several threads, and from
// several servers on one database.

#include "server/sql_database.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::server {

class PlaylistStore {
public:
    enum class Result { ok, not_found, conflict, too_many, failed };

    // Most tracks in one playlist, and playlists of one account.
    static constexpr size_t MAX_TRACKS = 10'000;
    static constexpr long long MAX_PLAYLISTS = 1'000;

    struct Track {
        std::string song; // the library's song id
        std::string url;  // as the library wrote it when the track was added
        std::string title, artist, album;
        long long duration_ms = 0;
    };
    struct Entry {
        long long id = 0;
        Track track;
    };
    struct Playlist {
        long long id = 0;
        std::string name, comment;
        long long created_ms = 0, changed_ms = 0, revision = 0;
        long long track_count = 0;
        long long duration_ms = 0;
        std::vector<Entry> entries; // only when read whole
    };

    PlaylistStore() = default;
    ~PlaylistStore();
    PlaylistStore(const PlaylistStore&) = delete;
    PlaylistStore& operator=(const PlaylistStore&) = delete;

    // Prepares the playlist tables in the account database, whose accounts table must exist
    // (`db` outlives the store).
    bool open(SqlDatabase& db, std::string& error);
    static std::vector<SchemaStep> schema(SqlDialect dialect);

    // The account's playlists, without their entries, oldest first.
    std::vector<Playlist> list(long long account_id, bool& ok);
    // A playlist of the account, whole; not_found for another account's.
    Result get(long long account_id, long long id, Playlist& out);
    Result create(long long account_id, const std::string& name, const std::string& comment,
                  const std::vector<Track>& tracks, long long now_ms, Playlist& out);
    Result erase(long long account_id, long long id);

    // Changes the playlist in one step: `change` gets the stored playlist, entries included,
    // and returns false to leave it as it was. With `base_revision`, a playlist changed since
    // is left as it is: conflict, with the stored playlist in `out`. New entries (id 0) get ids.
    Result change(long long account_id, long long id, std::optional<long long> base_revision,
                  long long now_ms, const std::function<bool(Playlist&)>& change, Playlist& out);

private:
    Result _read(SqlConnection& c, long long account_id, long long id, Playlist& out, bool entries);
    Result _write_entries(SqlConnection& c, long long playlist_id, std::vector<Entry>& entries);

    SqlDatabase* _db = nullptr;
};

} // namespace tavrin::server
