#include "core/library/library_snapshot.h"

#include "core/library/bulk_memory.h"
#include "core/library/library_manager.h"
#include "core/library/library_reader.h"
#include "core/library/track_identity_index.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <xxhash.h>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

namespace tavrin::library_io {

namespace {

// "TAVRSNAP" read as a little-endian word.
constexpr quint64 MAGIC = 0x50414e5352564154ull;
// Raised whenever the stream or a table changes; a snapshot of another version is refused.
constexpr quint64 FORMAT_VERSION = 3;
// The tables are stored as they lie in memory: the byte order, the width of the index's
// entries and signatures go into the version word, so another build's layout is refused too.
constexpr quint64 LAYOUT = (quint64(std::endian::native == std::endian::little) << 63) |
                           (quint64(sizeof(void*)) << 48) | (quint64(36) << 32);
constexpr quint64 VERSION_WORD = LAYOUT | FORMAT_VERSION;

// No string of a real library comes near this; a larger length is damage.
constexpr quint64 MAX_STRING_BYTES = quint64(64) << 20;
constexpr std::size_t CHUNK = std::size_t(1) << 20;

// The identity index's tables: places of 12 bytes, padded to a word, then key hashes of 16
// bytes (hash, place, 4 zero bytes), so both are used where they lie.
constexpr quint64 PLACE_BYTES = 12;
constexpr quint64 KEY_HASH_BYTES = 16;
static_assert(sizeof(TrackIdentityIndex::Place) == PLACE_BYTES);
static_assert(sizeof(TrackIdentityIndex::KeyHash) == KEY_HASH_BYTES);

constexpr quint64 identity_table_bytes(quint64 places, quint64 keys) {
    return (places * PLACE_BYTES + 7) / 8 * 8 + keys * KEY_HASH_BYTES;
}

struct Header {
    quint64 magic = MAGIC;
    quint64 version = VERSION_WORD;
    quint64 checksum = 0;      // XXH3 of the payload, seeded into the header's own hash
    quint64 payload_bytes = 0; // everything after the header
    qint64 source_size = -1;
    quint64 source_digest = 0;
    quint64 split_offset = 0; // where the stream's second half of the artists begins
    quint64 stream_bytes = 0; // server URL, records and album ids
    quint64 artists = 0;
    quint64 index_entries = 0;
    quint64 index_arena_units = 0;
    quint64 index_names = 0;
    quint64 identity_places = 0;
    quint64 identity_keys = 0;
    quint64 has_identities = 0; // 1 when the identity index's tables follow the search index's
    quint64 split_artist = 0;   // the first artist of that half; 0: the stream is not split
};
static_assert(sizeof(Header) == 128);

quint64 seal(Header header, quint64 payload_hash) {
    header.checksum = 0;
    return XXH3_64bits_withSeed(&header, sizeof header, payload_hash);
}

// Value tags of the stream.
enum Tag : quint8 {
    TAG_NULL = 0,
    TAG_INT = 1,
    TAG_UINT = 2,
    TAG_FLOAT = 3,
    TAG_STRING = 4,
    TAG_TRUE = 5,
    TAG_FALSE = 6,
    TAG_TEXT = 7, // arrays and objects, as JSON text
};

// Which optional fields a track carries.
enum TrackField : quint8 {
    HAS_ALBUM_ID = 1,
    HAS_ARTIST_NAME = 2,
    HAS_DURATION = 4,
    HAS_DISC = 8,
    HAS_DISC_TRACK = 16,
    HAS_EXTRA = 32,
};

// ---- writing ---------------------------------------------------------------------------------

class StreamWriter {
public:
    explicit StreamWriter(QIODevice& out) : _out(out) {
        _state = XXH3_createState();
        XXH3_64bits_reset(_state);
        _buffer.reserve(CHUNK + 64);
    }
    ~StreamWriter() { XXH3_freeState(_state); }
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    void bytes(const void* data, std::size_t size) {
        if (size >= CHUNK) {
            flush();
            _emit(data, size);
            return;
        }
        _buffer.append(static_cast<const char*>(data), size);
        if (_buffer.size() >= CHUNK) flush();
    }
    void u8(quint8 v) { _buffer.push_back(char(v)); }
    void varint(quint64 v) {
        while (v >= 0x80) {
            _buffer.push_back(char(quint8(v) | 0x80));
            v >>= 7;
        }
        _buffer.push_back(char(v));
    }
    template <typename T> void raw(const T& v) { bytes(&v, sizeof v); }
    void text(const QString& s) {
        varint(quint64(s.size()));
        bytes(s.utf16(), std::size_t(s.size()) * 2);
    }
    void utf8(const std::string& s) {
        varint(s.size());
        bytes(s.data(), s.size());
    }
    void json(const Json& v) {
        switch (v.type()) {
        case Json::value_t::null:
            u8(TAG_NULL);
            break;
        case Json::value_t::number_integer:
            u8(TAG_INT);
            raw(v.get<qint64>());
            break;
        case Json::value_t::number_unsigned:
            u8(TAG_UINT);
            raw(v.get<quint64>());
            break;
        case Json::value_t::number_float:
            u8(TAG_FLOAT);
            raw(v.get<double>());
            break;
        case Json::value_t::string:
            u8(TAG_STRING);
            utf8(v.get_ref<const std::string&>());
            break;
        case Json::value_t::boolean:
            u8(v.get<bool>() ? TAG_TRUE : TAG_FALSE);
            break;
        default:
            u8(TAG_TEXT);
            utf8(v.dump(-1, ' ', false, Json::error_handler_t::replace));
            break;
        }
    }
    // Zeros up to the next multiple of 8 of everything written, so the tables after it stay
    // aligned when read into words.
    void align() {
        while ((_written + _buffer.size()) % 8)
            _buffer.push_back('\0');
    }

    void flush() {
        if (_buffer.empty()) return;
        _emit(_buffer.data(), _buffer.size());
        _buffer.clear();
    }
    quint64 written() const { return _written + _buffer.size(); }
    quint64 digest() const { return XXH3_64bits_digest(_state); }
    bool ok() const { return _ok; }

private:
    void _emit(const void* data, std::size_t size) {
        XXH3_64bits_update(_state, data, size);
        _ok = _ok && _out.write(static_cast<const char*>(data), qint64(size)) == qint64(size);
        _written += size;
    }

    QIODevice& _out;
    XXH3_state_t* _state = nullptr;
    std::string _buffer;
    quint64 _written = 0;
    bool _ok = true;
};

void write_track(StreamWriter& w, const TrackRecord& t) {
    quint8 fields = 0;
    if (!t.album_id_raw.is_null()) fields |= HAS_ALBUM_ID;
    if (!t.artist_name.isEmpty()) fields |= HAS_ARTIST_NAME;
    if (!t.duration_raw.is_null()) fields |= HAS_DURATION;
    if (!t.disc_number.is_null()) fields |= HAS_DISC;
    if (!t.disc_track_number.is_null()) fields |= HAS_DISC_TRACK;
    if (!t.extra.is_null()) fields |= HAS_EXTRA;
    w.u8(fields);
    w.text(t.title);
    w.text(t.url);
    if (fields & HAS_ALBUM_ID) w.json(t.album_id_raw);
    if (fields & HAS_ARTIST_NAME) w.text(t.artist_name);
    if (fields & HAS_DURATION) w.json(t.duration_raw);
    if (fields & HAS_DISC) w.json(t.disc_number);
    if (fields & HAS_DISC_TRACK) w.json(t.disc_track_number);
    if (fields & HAS_EXTRA) w.json(t.extra);
}

void write_album(StreamWriter& w, const AlbumRecord& a) {
    w.text(a.title);
    w.json(a.album_id_raw);
    w.text(a.cover);
    w.json(a.first_seen_raw);
    w.json(a.extra);
    w.u8(a.discs ? 1 : 0);
    if (a.discs) {
        w.varint(a.discs->size());
        for (const DiscRecord& d : *a.discs) {
            w.json(d.number);
            w.u8(d.title ? 1 : 0);
            if (d.title) w.text(*d.title);
            w.json(d.extra);
        }
    }
    // Records are never null in a loaded library; a null would not survive the round trip.
    w.varint(a.tracks.size());
    for (const TrackPtr& t : a.tracks)
        write_track(w, *t);
}

void write_artist(StreamWriter& w, const ArtistRecord& r) {
    w.text(r.artist);
    w.text(r.cover);
    w.json(r.extra);
    w.varint(r.albums.size());
    for (const AlbumPtr& a : r.albums)
        write_album(w, *a);
}

bool has_null_record(const ArtistList& library) {
    for (const ArtistPtr& artist : library) {
        if (!artist) return true;
        for (const AlbumPtr& album : artist->albums) {
            if (!album) return true;
            for (const TrackPtr& track : album->tracks)
                if (!track) return true;
        }
    }
    return false;
}

// ---- reading ---------------------------------------------------------------------------------

// Reads the stream from memory. Every read is checked: damaged input ends in a failure, never
// in a read out of bounds.
class StreamReader {
public:
    StreamReader(const char* data, std::size_t size) : _pos(data), _end(data + size) {}

    bool failed() const { return _failed; }
    // Bytes of the stream not yet handed out.
    quint64 remaining() const { return quint64(_end - _pos); }

    // A pointer to the next `n` bytes, or null (and failed) when the stream ends first.
    const char* take(std::size_t n) {
        if (_failed || std::size_t(_end - _pos) < n) {
            _failed = true;
            return nullptr;
        }
        const char* p = _pos;
        _pos += n;
        return p;
    }
    quint8 u8() {
        const char* p = take(1);
        return p ? quint8(*p) : 0;
    }
    quint64 varint() {
        quint64 v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const char* p = take(1);
            if (!p) return 0;
            v |= quint64(quint8(*p) & 0x7f) << shift;
            if (!(quint8(*p) & 0x80)) return v;
        }
        _failed = true;
        return 0;
    }
    // A count of items that take at least one byte each: more than the stream holds is damage
    // (and must not size an allocation).
    std::size_t count() {
        const quint64 n = varint();
        if (n > remaining()) _failed = true;
        return _failed ? 0 : std::size_t(n);
    }
    template <typename T> T raw() {
        T v{};
        if (const char* p = take(sizeof v)) std::memcpy(&v, p, sizeof v);
        return v;
    }
    QString text() {
        const quint64 units = varint();
        if (units == 0 || _failed) return {};
        if (units * 2 > MAX_STRING_BYTES) {
            _failed = true;
            return {};
        }
        const char* p = take(std::size_t(units) * 2);
        if (!p) return {};
        QString s(qsizetype(units), Qt::Uninitialized);
        std::memcpy(s.data(), p, std::size_t(units) * 2);
        return s;
    }
    std::string utf8() {
        const quint64 n = varint();
        if (n > MAX_STRING_BYTES) _failed = true;
        if (_failed || n == 0) return {};
        const char* p = take(std::size_t(n));
        return p ? std::string(p, std::size_t(n)) : std::string();
    }
    Json json() {
        switch (u8()) {
        case TAG_NULL:
            return nullptr;
        case TAG_INT:
            return Json(raw<qint64>());
        case TAG_UINT:
            return Json(raw<quint64>());
        case TAG_FLOAT:
            return Json(raw<double>());
        case TAG_STRING:
            return Json(utf8());
        case TAG_TRUE:
            return Json(true);
        case TAG_FALSE:
            return Json(false);
        case TAG_TEXT: {
            Json v = parse(utf8());
            if (!v.is_array() && !v.is_object()) _failed = true;
            return v;
        }
        default:
            _failed = true;
            return nullptr;
        }
    }

private:
    const char* _pos;
    const char* _end;
    bool _failed = false;

public:
    const char* position() const { return _pos; }
};

// A snapshot file mapped into memory as it lies in the page cache: nothing is copied, and the
// index tables are used where they lie for as long as an index holds the mapping. The file is
// only ever replaced by a rename, which leaves the mapped one as it was.
#if defined(__linux__)
class MappedFile {
public:
    // Null for anything but a readable, non-empty regular file.
    static std::shared_ptr<MappedFile> open(const QString& path) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat st {};
        void* p = MAP_FAILED;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) return nullptr;
        return std::shared_ptr<MappedFile>(new MappedFile(p, std::size_t(st.st_size)));
    }
    ~MappedFile() { ::munmap(_data, _size); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const char* data() const { return static_cast<const char*>(_data); }
    std::size_t size() const { return _size; }

private:
    MappedFile(void* data, std::size_t size) : _data(data), _size(size) {}
    void* _data;
    std::size_t _size;
};

// Advice on the whole pages within [from, to) of a mapping: bring them in at once
// (MADV_POPULATE_READ, where the system has it), or let them go (MADV_DONTNEED: the file's
// pages stay in the page cache and come back if touched).
void file_pages(const char* from, const char* to, int advice) {
    static const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = advice == MADV_DONTNEED
                                     ? (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1)
                                     : reinterpret_cast<std::uintptr_t>(from) & ~(page - 1);
    const std::uintptr_t stop = advice == MADV_DONTNEED
                                    ? reinterpret_cast<std::uintptr_t>(to) & ~(page - 1)
                                    : (reinterpret_cast<std::uintptr_t>(to) + page - 1) & ~(page - 1);
    if (stop > start) ::madvise(reinterpret_cast<void*>(start), stop - start, advice);
}
#endif

bool read_extra(StreamReader& r, Json& extra) {
    extra = r.json();
    return extra.is_null() || extra.is_object();
}

TrackPtr read_track(StreamReader& r, RecordArena& arena) {
    auto t = arena.make_shared<TrackRecord>();
    const quint8 fields = r.u8();
    t->title = r.text();
    t->url = r.text();
    // The fields that are derived from a value go through read_key, as when they are parsed.
    if (fields & HAS_ALBUM_ID) read_key(*t, "album_id", r.json());
    if (fields & HAS_ARTIST_NAME) t->artist_name = r.text();
    if (fields & HAS_DURATION) read_key(*t, "duration", r.json());
    if (fields & HAS_DISC) t->disc_number = r.json();
    if (fields & HAS_DISC_TRACK) t->disc_track_number = r.json();
    if (fields & HAS_EXTRA && !read_extra(r, t->extra)) return nullptr;
    if (fields >= 64) return nullptr;
    return r.failed() ? nullptr : t;
}

AlbumPtr read_album(StreamReader& r, RecordArena& arena) {
    auto a = arena.make_shared<AlbumRecord>();
    a->title = r.text();
    read_key(*a, "album_id", r.json());
    a->cover = r.text();
    read_key(*a, "first_seen", r.json());
    if (!read_extra(r, a->extra)) return nullptr;
    const quint8 has_discs = r.u8();
    if (has_discs > 1) return nullptr;
    if (has_discs) {
        std::vector<DiscRecord> discs(r.count());
        for (DiscRecord& d : discs) {
            d.number = r.json();
            const quint8 has_title = r.u8();
            if (has_title > 1) return nullptr;
            if (has_title) d.title = r.text();
            if (!read_extra(r, d.extra) || r.failed()) return nullptr;
        }
        a->discs = std::move(discs);
    }
    a->tracks.resize(r.count());
    for (TrackPtr& t : a->tracks)
        if (!(t = read_track(r, arena))) return nullptr;
    return r.failed() ? nullptr : a;
}

ArtistPtr read_artist(StreamReader& r, RecordArena& arena) {
    auto artist = arena.make_shared<ArtistRecord>();
    artist->artist = r.text();
    artist->cover = r.text();
    if (!read_extra(r, artist->extra)) return nullptr;
    artist->albums.resize(r.count());
    for (AlbumPtr& a : artist->albums)
        if (!(a = read_album(r, arena))) return nullptr;
    return r.failed() ? nullptr : artist;
}

bool read_header(QIODevice& in, Header& header) {
    return in.read(reinterpret_cast<char*>(&header), sizeof header) == qint64(sizeof header) &&
           header.magic == MAGIC && header.version == VERSION_WORD;
}

CacheStamp stamp_of(const Header& h) {
    return CacheStamp{h.source_size, h.source_digest};
}

} // namespace

CacheStamper::CacheStamper() : _state(XXH3_createState()) {
    XXH3_64bits_reset(static_cast<XXH3_state_t*>(_state));
}

CacheStamper::~CacheStamper() {
    XXH3_freeState(static_cast<XXH3_state_t*>(_state));
}

void CacheStamper::add(const void* data, std::size_t size) {
    XXH3_64bits_update(static_cast<XXH3_state_t*>(_state), data, size);
    _size += qint64(size);
}

CacheStamp CacheStamper::stamp() const {
    return CacheStamp{_size, XXH3_64bits_digest(static_cast<XXH3_state_t*>(_state))};
}

CacheStamp cache_stamp(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    CacheStamper stamper;
    std::vector<char> chunk(CHUNK);
    for (;;) {
        const qint64 got = file.read(chunk.data(), qint64(chunk.size()));
        if (got < 0) return {};
        if (got == 0) break;
        stamper.add(chunk.data(), std::size_t(got));
    }
    return stamper.stamp();
}

QString snapshot_path(const QString& cache_file) {
    if (cache_file.isEmpty()) return {};
    QString base = cache_file;
    if (base.endsWith(QLatin1String(".json"))) base.chop(5);
    return base + QStringLiteral(".snapshot");
}

bool write_snapshot(const QString& path, const CacheStamp& source, const QString& server_url,
                    const LibrarySnapshot& snapshot, const std::function<bool()>& stop) {
    if (path.isEmpty()) return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Renamed into place only when whole; a crash before that leaves only the temporary file.
    return write_snapshot(file, source, server_url, snapshot, stop) && file.commit();
}

bool write_snapshot(QIODevice& file, const CacheStamp& source, const QString& server_url,
                    const LibrarySnapshot& snapshot, const std::function<bool()>& stop) {
    if (!source.exists() || !snapshot.index || has_null_record(snapshot.library)) return false;
    try {
        const qint64 start = file.pos();
        Header header;
        header.source_size = source.size;
        header.source_digest = source.digest;
        header.artists = snapshot.library.size();
        const SearchIndex::Layout layout = snapshot.index->layout();
        header.index_entries = layout.entries;
        header.index_arena_units = layout.arena_units;
        header.index_names = layout.names;
        if (snapshot.identities) {
            header.has_identities = 1;
            header.identity_places = snapshot.identities->places().size();
            header.identity_keys = snapshot.identities->key_hashes().size();
        }
        // The header is written again at the end, once the checksum is known.
        if (file.write(reinterpret_cast<const char*>(&header), sizeof header) != qint64(sizeof header))
            return false;

        StreamWriter w(file);
        w.text(server_url);
        // Where the second half of the artists begins, so that a reader can read both halves at
        // once.
        const std::size_t split = snapshot.library.size() / 2;
        for (std::size_t i = 0; i < snapshot.library.size(); ++i) {
            if (stop && stop()) return false;
            if (i == split && split > 0) {
                header.split_artist = split;
                header.split_offset = w.written();
            }
            write_artist(w, *snapshot.library[i]);
        }
        // The album-id map: each id with its artists as positions in the library.
        QHash<QString, qsizetype> position;
        for (qsizetype i = 0; i < qsizetype(snapshot.library.size()); ++i)
            position.insert(snapshot.library[std::size_t(i)]->artist, i); // the map holds raw names
        w.varint(quint64(snapshot.album_ids.size()));
        for (auto it = snapshot.album_ids.cbegin(); it != snapshot.album_ids.cend(); ++it) {
            w.text(it.key());
            w.varint(quint64(it.value().size()));
            for (const QString& name : it.value()) {
                const auto at = position.constFind(name);
                if (at == position.cend()) return false;
                w.varint(quint64(*at));
            }
        }
        w.align();
        header.stream_bytes = w.written();

        snapshot.index->write_block([&w](const void* data, std::size_t size) { w.bytes(data, size); });
        if (snapshot.identities) {
            for (const TrackIdentityIndex::Place& p : snapshot.identities->places())
                w.bytes(&p, sizeof p);
            w.align();
            for (const auto& [hash, place] : snapshot.identities->key_hashes()) {
                w.raw(hash);
                w.raw(place);
                w.raw(quint32(0));
            }
            w.align();
        }
        w.flush();
        header.payload_bytes = w.written();
        header.checksum = seal(header, w.digest());
        return w.ok() && file.seek(start) &&
               file.write(reinterpret_cast<const char*>(&header), sizeof header) == qint64(sizeof header) &&
               file.seek(start + qint64(sizeof header + header.payload_bytes));
    } catch (...) {
        return false; // out of memory for a buffer: the snapshot is only a convenience
    }
}

namespace {

// The stream is read this much at a time, and let go of behind.
constexpr std::size_t RELEASE_STEP = std::size_t(4) << 20;

// Where a snapshot's payload (everything after the header) lies: `data`, kept there by `owner`
// (the index tables are used where they lie, so it must be 8-byte aligned).
struct Payload {
    std::shared_ptr<const void> owner;
    const char* data = nullptr;
    // Told of a range before it is read, and of stream bytes that will not be read again.
    std::function<void(const char*, const char*)> about_to_read = [](const char*, const char*) {};
    std::function<void(const char*, const char*)> done_with = [](const char*, const char*) {};
};

// The album ids at the stream's end, naming artists of `library` by their place; the stream must
// end with them, padded to a word.
bool read_album_ids(StreamReader& r, const ArtistList& library, AlbumIdMap& album_ids) {
    const std::size_t ids = r.count();
    album_ids.reserve(qsizetype(ids));
    for (std::size_t i = 0; i < ids && !r.failed(); ++i) {
        const QString id = r.text();
        QStringList names;
        const std::size_t n = r.count();
        names.reserve(qsizetype(n));
        for (std::size_t k = 0; k < n && !r.failed(); ++k) {
            const quint64 at = r.varint();
            if (at >= library.size()) return false;
            names.append(library[std::size_t(at)]->artist);
        }
        album_ids.insert(id, names);
    }
    return !r.failed() && r.remaining() < 8;
}

// The cache file a snapshot must have been made from: its stamp when the caller has it, else
// the file, which is stamped while the snapshot's own checksum is checked (each reads a large
// file through; side by side they take half the time).
struct Source {
    CacheStamp stamp;
    QString cache_file;
    CacheStamp* taken = nullptr; // the file's stamp, once taken
};

// The snapshot whose header is `header` and whose payload is `in`, `header.payload_bytes` long.
std::optional<LibrarySnapshot> read_payload(const Header& header, const Payload& in, const Source& source,
                                            const QString& server_url) {
    if (header.magic != MAGIC || header.version != VERSION_WORD ||
        header.stream_bytes > header.payload_bytes ||
        (source.cache_file.isEmpty() && stamp_of(header) != source.stamp))
        return std::nullopt;
    const char* payload = in.data;
    const char* const stream_end = payload + header.stream_bytes;
    const char* const end = payload + header.payload_bytes;
    // Damage anywhere is refused before anything is built. The stream is let go of as it is
    // hashed (and brought back in when it is read), so it is never held whole.
    {
        CacheStamp stamp = source.stamp;
        std::jthread stamper;
        if (!source.cache_file.isEmpty())
            stamper = std::jthread([&stamp, &file = source.cache_file] {
                try {
                    stamp = cache_stamp(file);
                } catch (...) {
                    stamp = {}; // out of memory for its buffer: no snapshot is used
                }
            });
        const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                             &XXH3_freeState);
        if (!state) return std::nullopt;
        XXH3_64bits_reset(state.get());
        for (const char* at = payload; at < stream_end;) {
            const char* next = at + std::min<std::size_t>(RELEASE_STEP, std::size_t(stream_end - at));
            in.about_to_read(at, next);
            XXH3_64bits_update(state.get(), at, std::size_t(next - at));
            in.done_with(at, next);
            at = next;
        }
        in.about_to_read(stream_end, end);
        XXH3_64bits_update(state.get(), stream_end, std::size_t(end - stream_end));
        if (stamper.joinable()) stamper.join();
        if (source.taken) *source.taken = stamp;
        if (!stamp.exists() || stamp_of(header) != stamp ||
            seal(header, XXH3_64bits_digest(state.get())) != header.checksum)
            return std::nullopt;
    }
    const SearchIndex::Layout layout{header.index_entries, header.index_arena_units, header.index_names};
    const quint64 block_bytes = SearchIndex::block_bytes(layout);
    // Counts past these cannot come from a real file; refusing them keeps the sizes below from
    // overflowing.
    constexpr quint64 MAX_COUNT = quint64(1) << 40;
    if (header.identity_places >= MAX_COUNT || header.identity_keys >= MAX_COUNT) return std::nullopt;
    const quint64 identity_bytes = identity_table_bytes(header.identity_places, header.identity_keys);
    // Every artist takes at least four bytes of the stream; a larger count is damage and must
    // not size an allocation. The tables after the stream are used where they lie, so it ends
    // on a whole word.
    if (header.has_identities > 1 || header.identity_places > header.payload_bytes ||
        header.identity_keys > header.payload_bytes || header.artists > header.stream_bytes / 4 ||
        header.stream_bytes % 8 != 0 || header.split_artist >= std::max<quint64>(header.artists, 1) ||
        header.split_offset >= std::max<quint64>(header.stream_bytes, 1) ||
        (header.split_artist == 0) != (header.split_offset == 0) ||
        header.payload_bytes - header.stream_bytes != block_bytes + identity_bytes ||
        reinterpret_cast<std::uintptr_t>(payload) % 8 != 0)
        return std::nullopt;

    StreamReader r(payload, std::size_t(header.stream_bytes));
    if (r.text() != server_url || r.failed()) return std::nullopt;
    LibrarySnapshot out;
    // The records come from arenas (one per reading thread): hundreds of thousands of them are
    // made at once, and mostly released together.
    out.library.resize(std::size_t(header.artists));
    // Reads artists with `reader` from where it stands, letting go of the stream behind it.
    const auto read_artists = [&in](StreamReader& reader, std::span<ArtistPtr> artists) {
        try {
            RecordArena arena; // its blocks live on in the records
            const char* kept = reader.position();
            for (ArtistPtr& artist : artists) {
                if (!(artist = read_artist(reader, arena))) return false;
                if (std::size_t(reader.position() - kept) >= RELEASE_STEP) {
                    in.done_with(kept, reader.position());
                    kept = reader.position();
                }
            }
            in.done_with(kept, reader.position());
            return true;
        } catch (...) {
            return false; // out of memory
        }
    };
    // The two halves of the artists are read at once, the second on a thread of its own that
    // ends before this function does; the first must end where the second begins.
    const std::size_t split = std::size_t(header.split_artist);
    const std::span<ArtistPtr> artists(out.library);
    StreamReader second(payload + header.split_offset,
                        std::size_t(header.stream_bytes - header.split_offset));
    bool first_read = false, second_read = split == 0;
    if (split > 0) {
        std::thread helper([&] { second_read = read_artists(second, artists.subspan(split)); });
        first_read = read_artists(r, artists.first(split)) && r.position() == payload + header.split_offset;
        helper.join();
    } else {
        first_read = read_artists(r, artists);
    }
    if (!first_read || !second_read) return std::nullopt;
    if (split > 0) r = second;
    // The album ids, at the stream's end, are read while this thread takes up the indexes: both
    // only read the records, and each takes a noticeable time with a large library.
    bool ids_read = false;
    std::jthread ids_reader([&r, &out, &ids_read] {
        try {
            ids_read = read_album_ids(r, out.library, out.album_ids);
        } catch (...) {
            ids_read = false; // out of memory
        }
    });
    const auto ids_ok = [&] {
        ids_reader.join();
        return ids_read;
    };

    const char* tables = stream_end;
    const std::shared_ptr<const void>& owner = in.owner;
    const auto* words = reinterpret_cast<const std::uint64_t*>(tables);
    out.index =
        SearchIndex::from_block(out.library, layout, owner, std::span(words, std::size_t(block_bytes / 8)));
    if (!out.index) return std::nullopt;
    if (header.has_identities) {
        const char* at = tables + block_bytes;
        const std::span places(reinterpret_cast<const TrackIdentityIndex::Place*>(at),
                               std::size_t(header.identity_places));
        at += (header.identity_places * PLACE_BYTES + 7) / 8 * 8;
        const std::span keys(reinterpret_cast<const TrackIdentityIndex::KeyHash*>(at),
                             std::size_t(header.identity_keys));
        out.identities = TrackIdentityIndex::from_tables(out.library, server_url, owner, places, keys);
        if (!out.identities) return std::nullopt;
    } else if (identity_bytes != 0) {
        return std::nullopt;
    }
    if (!ids_ok()) return std::nullopt;
    return out;
}

} // namespace

namespace {

std::optional<LibrarySnapshot> read_file(const QString& path, const Source& source,
                                         const QString& server_url) {
    if (path.isEmpty()) return std::nullopt;
#if defined(__linux__)
    try {
        const auto file = MappedFile::open(path);
        Header header;
        if (!file || file->size() < sizeof header) return std::nullopt;
        std::memcpy(&header, file->data(), sizeof header);
        // A file cut short or grown is refused before anything is read.
        if (header.payload_bytes != file->size() - sizeof header) return std::nullopt;
        Payload payload{file, file->data() + sizeof header};
        payload.about_to_read = [](const char* from, const char* to) {
            file_pages(from, to, MADV_POPULATE_READ);
        };
        payload.done_with = [](const char* from, const char* to) { file_pages(from, to, MADV_DONTNEED); };
        return read_payload(header, payload, source, server_url);
    } catch (...) {
        return std::nullopt;
    }
#else
    CacheStamp stamp = source.stamp;
    if (!source.cache_file.isEmpty()) {
        stamp = cache_stamp(source.cache_file);
        if (source.taken) *source.taken = stamp;
    }
    QFile file(path);
    if (!stamp.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return std::nullopt;
    return read_snapshot(file, stamp, server_url);
#endif
}

} // namespace

std::optional<LibrarySnapshot> read_snapshot(const QString& path, const CacheStamp& source,
                                             const QString& server_url) {
    if (!source.exists()) return std::nullopt;
    return read_file(path, Source{source}, server_url);
}

std::optional<LibrarySnapshot> read_snapshot_of(const QString& path, const QString& cache_file,
                                                const QString& server_url, CacheStamp* cache_stamp_out) {
    if (cache_stamp_out) *cache_stamp_out = {};
    if (cache_file.isEmpty()) return std::nullopt;
    return read_file(path, Source{{}, cache_file, cache_stamp_out}, server_url);
}

std::optional<LibrarySnapshot> read_snapshot(QIODevice& in, const CacheStamp& source,
                                             const QString& server_url) {
    try {
        Header header;
        if (!read_header(in, header) || stamp_of(header) != source) return std::nullopt;
        // A file cut short or grown is refused before anything is read.
        if (!in.isSequential() && quint64(in.size() - in.pos()) != header.payload_bytes) return std::nullopt;
        const std::shared_ptr<BulkBuffer> payload = BulkBuffer::make(std::size_t(header.payload_bytes));
        if (!payload) return std::nullopt;
        for (std::size_t got = 0; got < payload->size();) {
            const qint64 n =
                in.read(payload->data() + got, qint64(std::min(payload->size() - got, CHUNK * 16)));
            if (n <= 0) return std::nullopt;
            got += std::size_t(n);
        }
        return read_payload(header, Payload{payload, payload->data()}, Source{source}, server_url);
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

std::optional<std::pair<CacheStamp, QString>> source_of(QIODevice& in, quint64 size) {
    Header header;
    if (size < sizeof header || !read_header(in, header)) return std::nullopt;
    // The server's address comes first; no real one is longer than this.
    const QByteArray start = in.read(qint64(std::min<quint64>(size - sizeof header, 64 * 1024)));
    StreamReader r(start.constData(), std::size_t(start.size()));
    QString server_url = r.text();
    if (r.failed()) return std::nullopt;
    return std::make_pair(stamp_of(header), server_url);
}

} // namespace

std::optional<std::pair<CacheStamp, QString>> snapshot_source(const std::string& bytes) {
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer in(&data);
    in.open(QIODevice::ReadOnly);
    return source_of(in, bytes.size());
}

std::optional<std::pair<CacheStamp, QString>> snapshot_source(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    return source_of(file, quint64(file.size()));
}

void reseal_snapshot(std::string& bytes) {
    if (bytes.size() < sizeof(Header)) return;
    Header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    header.checksum = seal(header, XXH3_64bits(bytes.data() + sizeof header, bytes.size() - sizeof header));
    std::memcpy(bytes.data(), &header, sizeof header);
}

} // namespace tavrin::library_io
