#pragma once

// Library records.
//
// The library arrives as JSON but is held as typed records behind std::shared_ptr, for three
// reasons:
//  - Sharing: the library, the search index, search results, pages and the player all hold the
//    same objects, so a length probed for one track is seen by every holder.
//  - Threads: the interface thread writes a probed `duration` while the search thread reads
//    titles of the same records. In a shared JSON object that write may insert a key and move
//    every other member under the reader's feet; a typed field is its own memory location, so
//    the write touches nothing the search thread reads.
//  - Memory and speed: a typed track is a fraction of the size of a JSON object with string
//    keys, which matters for libraries of a million tracks.
// Every key the program reads has a field; any other key of the server's objects is kept in
// `extra`, so `to_json` gives back what came in. Records compare equal by content.
// Apart from `TrackRecord::duration` (interface thread only), records are not changed after
// they are loaded.

#include "core/text/json_text.h"

#include <nlohmann/json.hpp> // records hold JSON values by value

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

// How a record is written back to JSON. `in_memory` includes a length probed since loading;
// `as_loaded` gives what was read, which is what the cache file holds.
enum class RecordForm { in_memory, as_loaded };

struct DiscRecord {
    Json number;                  // compared with a track's "disc_number" by JSON equality
    std::optional<QString> title; // the heading; absent when the server gives none
    Json extra;                   // other keys, an object or null

    Json to_json() const;
    friend bool operator==(const DiscRecord&, const DiscRecord&) = default;
};

struct TrackRecord {
    QString title;       // raw title; empty when absent or not a usable value
    QString url;         // stream path beginning with "/", or a full "http" URL
    QString album_id;    // own "album_id" as trimmed text; empty when absent, null, empty or zero
    Json album_id_raw;   // the value as received (null when absent), written back unchanged
    QString artist_name; // the performing artist when it differs from the owning artist
    qint64 duration = 0; // milliseconds; 0 means missing. Written by the interface thread only.
    Json duration_raw;   // the value as received, written back unchanged when no length was probed
    Json disc_number;
    Json disc_track_number;
    Json extra;

    Json to_json(RecordForm form = RecordForm::in_memory) const;
    friend bool operator==(const TrackRecord& a, const TrackRecord& b);
};

using TrackPtr = std::shared_ptr<TrackRecord>;

struct AlbumRecord {
    QString title;    // raw title; empty when absent
    QString album_id; // trimmed text; empty when absent, null, empty or zero
    Json album_id_raw;
    QString cover; // server path beginning with "/", or a full "http" URL; empty when absent
    // When the server first saw the album, in seconds since the epoch; 0 when it does not say.
    qint64 first_seen = 0;
    Json first_seen_raw; // the value as received (null when absent), written back unchanged
    std::vector<TrackPtr> tracks;
    std::optional<std::vector<DiscRecord>> discs;
    Json extra;

    Json to_json(RecordForm form = RecordForm::in_memory) const;
    friend bool operator==(const AlbumRecord& a, const AlbumRecord& b);
};

using AlbumPtr = std::shared_ptr<AlbumRecord>;

struct ArtistRecord {
    QString artist; // raw name; empty when absent or null
    std::vector<AlbumPtr> albums;
    QString cover;
    Json extra;

    Json to_json(RecordForm form = RecordForm::in_memory) const;
    friend bool operator==(const ArtistRecord& a, const ArtistRecord& b);
};

using ArtistPtr = std::shared_ptr<ArtistRecord>;
using ArtistList = std::vector<ArtistPtr>;

// Builds records from JSON. Never throws: values of the wrong type count as absent, a
// non-object inside "albums" or "tracks" is skipped.
ArtistPtr artist_from_json(const Json& value);
AlbumPtr album_from_json(const Json& value);
TrackPtr track_from_json(const Json& value);

// One key of a server object read into its record, as the functions above read it: the field
// it names, or `extra` for a key the program does not read. A key read again replaces what the
// first one gave, as in a parsed object. The streaming reader feeds records through these.
void read_key(ArtistRecord& artist, const std::string& key, Json value);
void read_key(AlbumRecord& album, const std::string& key, Json value);
void read_key(TrackRecord& track, const std::string& key, Json value);
void read_key(DiscRecord& disc, const std::string& key, Json value);

// Deep comparison of two lists by content.
bool same_content(const ArtistList& a, const ArtistList& b);

// Album id as text: a string trimmed, an integer in decimal form; null, empty and zero give
// empty text (no id).
QString album_id_text(const Json& value);

} // namespace tavrin
