#pragma once

// A binary snapshot of a loaded library beside the cache file, so that a start reads the
// records and the ready indexes instead of parsing the JSON and indexing it again.
//
// The layout is our own: a fixed header, then the records as a compact stream (strings in
// UTF-16, so a QString is one copy away), then the search index's and the identity index's
// tables exactly as they lie in memory, used as they are read. Its header names the format's
// version, the cache file it was made from (its size and the digest of its bytes) and the
// server whose URLs the identity index holds, and carries an XXH3 checksum of the whole file.
// A snapshot that differs in any of these, is cut short, or whose tables do not describe the
// records it holds is refused, and the caller goes back to the cache file. It is written to a
// temporary file and renamed over the old one, so a crash half-way never leaves a snapshot
// that could be read.
//
// The JSON cache file stays the library's record: the snapshot only stands in for reading it.

#include "core/library/records.h"
#include "core/library/search_index.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QIODevice;

namespace tavrin {

class TrackIdentityIndex;

namespace library_io {

// What identifies the cache file's content: its size and an XXH3 digest of its bytes. A digest
// rather than the file's time: the cache is rewritten at every refresh, mostly with the same
// library, and a file changed within the clock's grain keeps its time.
struct CacheStamp {
    qint64 size = -1; // -1: no such file
    quint64 digest = 0;

    bool exists() const { return size >= 0; }
    friend bool operator==(const CacheStamp&, const CacheStamp&) = default;
};

// The stamp of the file at `path` now (read whole, in chunks); none for a missing file.
CacheStamp cache_stamp(const QString& path);
// The stamp of bytes about to be written or just read, taken a piece at a time.
class CacheStamper {
public:
    CacheStamper();
    ~CacheStamper();
    CacheStamper(const CacheStamper&) = delete;
    CacheStamper& operator=(const CacheStamper&) = delete;
    void add(const void* data, std::size_t size);
    CacheStamp stamp() const;

private:
    void* _state;
    qint64 _size = 0;
};

// The snapshot's path beside a cache file: "library_cache.json" -> "library_cache.snapshot".
QString snapshot_path(const QString& cache_file);

struct LibrarySnapshot {
    ArtistList library; // in the cache file's order
    std::shared_ptr<const SearchIndex> index;
    AlbumIdMap album_ids;
    std::shared_ptr<const TrackIdentityIndex> identities; // null: not stored
};

// Writes the snapshot through a temporary file renamed into place. False on any failure, or
// when `stop` says so between artists (the old snapshot, if any, stays).
bool write_snapshot(const QString& path, const CacheStamp& source, const QString& server_url,
                    const LibrarySnapshot& snapshot, const std::function<bool()>& stop = {});
// The same into any device that can seek (the header goes in last).
bool write_snapshot(QIODevice& out, const CacheStamp& source, const QString& server_url,
                    const LibrarySnapshot& snapshot, const std::function<bool()>& stop = {});

// The snapshot at `path` when it is whole, of this format, and made from the cache file with
// `source` for `server_url`; nothing otherwise.
std::optional<LibrarySnapshot> read_snapshot(const QString& path, const CacheStamp& source,
                                             const QString& server_url);
// The same for the cache file at `cache_file` as it is now. The file is stamped while the
// snapshot's own checksum is checked, each on a thread; `cache_stamp_out`, when given, gets the
// stamp taken (none when the snapshot was refused before it).
std::optional<LibrarySnapshot> read_snapshot_of(const QString& path, const QString& cache_file,
                                                const QString& server_url,
                                                CacheStamp* cache_stamp_out = nullptr);
// The same from any device positioned at the snapshot's start.
std::optional<LibrarySnapshot> read_snapshot(QIODevice& device, const CacheStamp& source,
                                             const QString& server_url);

// The stamp and server a snapshot's header names (for tests and the fuzz target, which feed
// it bytes of their own); nothing when the bytes have no header of this format.
std::optional<std::pair<CacheStamp, QString>> snapshot_source(const std::string& bytes);
// The same from the start of the snapshot file at `path`.
std::optional<std::pair<CacheStamp, QString>> snapshot_source(const QString& path);
// Recomputes the checksum of a snapshot's bytes, so that a test or the fuzz target can reach
// the checks behind it with bytes it changed.
void reseal_snapshot(std::string& bytes);

} // namespace library_io
} // namespace tavrin
