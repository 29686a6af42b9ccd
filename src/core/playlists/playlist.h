#pragma once

// A playlist of the account as the client holds it, and the edits made to it. Edits are kept
// as operations (JSON objects) until the server confirms them; each names entries by the ids
// the server gave them, so the same operation laid over a newer state of the playlist (another
// machine's edits) still does what the listener meant: entries gone meanwhile are passed over,
// a place before an entry that is gone is the end.
//
//   {"op": "create", "playlist": <local id, negative>, "name", "tracks": [urls]}
//   {"op": "rename", "playlist": id, "name"}
//   {"op": "add", "playlist": id, "tracks": [urls], "before": entry | null}
//   {"op": "remove", "playlist": id, "entries": [entry ids]}
//   {"op": "reorder", "playlist": id, "entries": [entry ids], "before": entry | null}
//   {"op": "delete", "playlist": id}

#include "core/text/json_text.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tavrin {

struct PlaylistTrack {
    qint64 entry = 0; // 0: added here, not confirmed yet
    QString url, title, artist, album;
    qint64 duration_ms = 0;
    bool missing = false; // the library no longer holds it

    bool operator==(const PlaylistTrack&) const = default;
};

struct Playlist {
    qint64 id = 0; // negative: made here, not confirmed yet
    QString name, comment;
    qint64 revision = 0;
    qint64 changed_at = 0;
    qint64 track_count = 0;
    qint64 duration_ms = 0;
    bool has_tracks = false; // read whole (the list of playlists brings no tracks)
    std::vector<PlaylistTrack> tracks;

    bool operator==(const Playlist&) const = default;
};

// A playlist as the server answers it (with its tracks when it brings them).
Playlist playlist_from_json(const Json& json);
// What the local copy keeps of it.
Json playlist_to_json(const Playlist& playlist);

namespace playlist_ops {

Json create(qint64 local_id, const QString& name, const QStringList& urls);
Json rename(qint64 id, const QString& name);
Json add(qint64 id, const QStringList& urls, qint64 before = 0);
Json remove(qint64 id, const std::vector<qint64>& entries);
Json reorder(qint64 id, const std::vector<qint64>& entries, qint64 before = 0);
Json erase(qint64 id);

// The playlist an operation is about.
qint64 target(const Json& op);
// Lays `op` over `playlist` as the server will (tracks added here get entry 0 and what
// `describe` knows of them). An operation of another kind, or about another playlist, changes
// nothing.
void apply(Playlist& playlist, const Json& op,
           const std::function<PlaylistTrack(const QString& url)>& describe);

} // namespace playlist_ops

} // namespace tavrin
