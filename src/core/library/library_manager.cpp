#include "core/library/library_manager.h"
#include "core/text/display_text.h"
#include "core/text/unicode_text.h"

#include "core/home/home_index.h"
#include "core/library/library_reader.h"
#include "core/library/search_index.h"
#include "core/library/track_identity_index.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <optional>

namespace tavrin {

namespace {

// The shared library of managers made without one of their own (tools, tests, the fuzz target).
const std::shared_ptr<SharedLibrary>& process_library() {
    static const auto shared = std::make_shared<SharedLibrary>();
    return shared;
}

bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > library_io::MAX_JSON_DEPTH) return false;
        } else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

QString artist_field_text(const Json& element) {
    const auto it = element.find("artist");
    if (it == element.end() || it->is_null()) return {};
    return json_text(*it);
}

QString title_of(const Json& object) {
    for (const char* key : {"title", "track_title"}) {
        const auto it = object.find(key);
        if (it == object.end()) continue;
        const QString text = json_is_missing(*it) ? QString() : json_text(*it);
        if (!text.isEmpty()) return text;
    }
    return {};
}

} // namespace

namespace library_io {

Json parse(std::string_view text) {
    if (!nesting_within_limit(text)) return nullptr;
    Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return nullptr;
    return doc;
}

namespace {
bool keep_element(const Json& element) {
    return element.is_object() && !artist_field_text(element).startsWith(QLatin1String("---"));
}
} // namespace

Json sanitize(const Json& value) {
    Json out = Json::array();
    if (!value.is_array()) return out;
    for (const auto& element : value)
        if (keep_element(element)) out.push_back(element);
    return out;
}

ArtistList to_records(const Json& sanitized) {
    ArtistList out;
    if (!sanitized.is_array()) return out;
    out.reserve(sanitized.size());
    for (const auto& element : sanitized)
        if (auto a = artist_from_json(element)) out.push_back(std::move(a));
    return out;
}

void sort_artists(ArtistList& artists) {
    sort_by_lower_name(artists, [](const ArtistPtr& a) { return a ? a->artist : QString(); });
}

CacheStamp write_cache(const QString& path, const ArtistList& artists) {
    try {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Written to a temporary file and renamed over the old one, so a crash mid-write never
        // leaves half a cache behind. Written artist by artist: the whole text of a large
        // library is never held at once.
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return {};
        CacheStamper stamper;
        dump_library(artists, [&f, &stamper](std::string_view piece) {
            f.write(piece.data(), qint64(piece.size()));
            stamper.add(piece.data(), piece.size());
        });
        if (!f.commit()) return {};
        const CacheStamp stamp = stamper.stamp();
        return stamp;
    } catch (...) {
        // the cache is only a convenience; the library in memory is still used
        return {};
    }
}

ArtistList read_cache(const QString& path, CacheStamp* stamp) {
    if (stamp) *stamp = {};
    QFile f(path);
    if (path.isEmpty() || !f.exists() || !f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    if (stamp) {
        CacheStamper stamper;
        stamper.add(bytes.constData(), std::size_t(bytes.size()));
        *stamp = stamper.stamp();
    }
    return parse_library(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

} // namespace library_io

namespace {

// The other form of a track's URL: the server's base URL before a path, or the path of an http
// or https URL; empty for a URL without a path (an empty key would match every such URL).
QString other_url_form(const QString& u, const QString& server_url) {
    if (!u.startsWith(QLatin1String("http"))) return server_url + u;
    for (const char* scheme : {"http://", "https://"}) {
        if (u.startsWith(QLatin1String(scheme))) {
            const qsizetype host = qsizetype(qstrlen(scheme));
            const qsizetype slash = u.indexOf(QLatin1Char('/'), host);
            return slash < 0 ? QString() : u.mid(slash);
        }
    }
    return u;
}

// The keys of a track that has a URL: the URL itself and its other form.
QSet<QString> url_keys(const QString& u, const QString& server_url) {
    QSet<QString> keys;
    keys.insert(u);
    if (QString other = other_url_form(u, server_url); !other.isEmpty()) keys.insert(std::move(other));
    return keys;
}

} // namespace

QSet<QString> _track_like_keys(const Json& object, const QString& url, const QString& server_url) {
    QString u = url;
    if (u.isEmpty() && object.is_object()) {
        const auto it = object.find("url");
        if (it != object.end() && it->is_string())
            u = QString::fromStdString(it->get_ref<const std::string&>());
    }
    if (!u.isEmpty()) return url_keys(u, server_url);
    QSet<QString> keys;
    if (!object.is_object()) return keys;
    const auto id_it = object.find("album_id");
    const QString album_id = id_it == object.end() ? QString() : album_id_text(*id_it);
    const QString title = title_of(object);
    if (!album_id.isEmpty() && !title.isEmpty())
        keys.insert(QStringLiteral("id:") + album_id + QStringLiteral("::") +
                    unicode_lower(strip_unicode_space(clean_title(title))));
    return keys;
}

bool like_keys_meet(const Json& entry, const QSet<QString>& keys, const QString& server_url) {
    if (keys.isEmpty()) return false;
    const Json* url = &entry;
    if (entry.is_object()) {
        const auto it = entry.find("url");
        url = it != entry.end() ? &*it : nullptr;
    }
    if (url && url->is_string() && !url->get_ref<const std::string&>().empty()) {
        const QString u = QString::fromStdString(url->get_ref<const std::string&>());
        if (keys.contains(u)) return true;
        const QString other = other_url_form(u, server_url);
        return !other.isEmpty() && keys.contains(other);
    }
    return entry.is_object() && _track_like_keys(entry, {}, server_url).intersects(keys);
}

QSet<QString> _track_like_keys(const TrackRecord& track, const QString& url, const QString& server_url) {
    // The common case, a track with a URL, needs none of the record's other fields.
    if (!url.isEmpty()) return url_keys(url, server_url);
    if (!track.url.isEmpty()) return url_keys(track.url, server_url);
    Json object = Json::object();
    if (!track.album_id_raw.is_null()) object["album_id"] = track.album_id_raw;
    if (!track.title.isEmpty()) object["title"] = track.title.toStdString();
    return _track_like_keys(object, url, server_url);
}

void for_each_track_like_key(const TrackRecord& track, const QString& server_url,
                             const std::function<void(const QString&)>& take) {
    if (!track.url.isEmpty()) {
        take(track.url);
        const QString other = other_url_form(track.url, server_url);
        if (!other.isEmpty() && other != track.url) take(other);
        return;
    }
    for (const QString& key : _track_like_keys(track, {}, server_url))
        take(key);
}

struct LibraryManager::State {
    ArtistList library;
    std::shared_ptr<const SearchIndex> index;
    AlbumIdMap album_ids;
    std::shared_ptr<const TrackIdentityIndex> identities;
    std::shared_ptr<const HomeIndex> home;
};

void SharedLibrary::clear() {
    std::lock_guard guard(lock);
    snapshot.reset();
}

LibraryManager::LibraryManager(Options options)
    : _options(std::move(options)), _shared(_options.shared ? _options.shared : process_library()) {
    if (!_options.server) _options.server = tavrin_server(QString());
    if (!_options.source) _options.source = std::make_shared<const TavrinLibrarySource>(_options.server);
    auto empty = std::make_shared<State>();
    empty->index = SearchIndex::build({}, &empty->album_ids);
    empty->identities = std::make_shared<const TrackIdentityIndex>();
    empty->home = std::make_shared<const HomeIndex>();
    _current = std::move(empty);
}

QString LibraryManager::server_url() const {
    return _options.server->base_url();
}

QString LibraryManager::cache_file() const {
    return _options.cache_file;
}

std::shared_ptr<const LibraryManager::State> LibraryManager::_state() const {
    std::lock_guard lock(_shared->lock);
    return _current;
}

std::shared_ptr<const TrackIdentityIndex> LibraryManager::_identities_of(const ArtistList& artists) const {
    return _options.identities ? std::make_shared<const TrackIdentityIndex>(artists, server_url())
                               : std::make_shared<const TrackIdentityIndex>();
}

std::shared_ptr<const HomeIndex> LibraryManager::_home_of(const ArtistList& artists) const {
    return _options.identities ? std::make_shared<const HomeIndex>(artists)
                               : std::make_shared<const HomeIndex>();
}

std::shared_ptr<LibraryManager::State> LibraryManager::_build_state(ArtistList artists) const {
    auto state = std::make_shared<State>();
    state->index = SearchIndex::build(artists, &state->album_ids);
    state->identities = _identities_of(artists);
    state->home = _home_of(artists);
    state->library = std::move(artists);
    return state;
}

bool LibraryManager::_install(std::shared_ptr<const State> state, quint64 load) {
    std::shared_ptr<const State> old;
    std::lock_guard lock(_shared->lock);
    if (_stale(load)) return false;
    old = std::exchange(_current, std::move(state));
    // `old` is released after the lock (declared before it): freeing a large library takes a
    // while and must not hold up readers on other threads.
    return true;
}

bool LibraryManager::_publish_with_snapshot(const ArtistList& artists, quint64 load) {
    std::shared_ptr<const State> state = _build_state(artists);
    std::shared_ptr<const State> old_state;
    std::optional<ArtistList> old_snapshot;
    std::lock_guard lock(_shared->lock);
    // Checked under the lock that begin_load's callers publish under, so an older load that
    // ends last cannot replace a newer one's library.
    if (_stale(load)) return false;
    old_snapshot = std::exchange(_shared->snapshot, artists);
    old_state = std::exchange(_current, std::move(state));
    // The old values die after the lock is released (they were declared before it).
    return true;
}

bool LibraryManager::_publish(ArtistList artists, quint64 load) {
    return _install(_build_state(std::move(artists)), load);
}

quint64 LibraryManager::begin_load() {
    std::lock_guard lock(_shared->lock);
    return ++_load;
}

ArtistList LibraryManager::_fetch_from_server(const net::CancelPtr& cancel) const {
    return _options.source->fetch(cancel ? cancel : _options.cancel);
}

ArtistList LibraryManager::load_library() {
    {
        std::unique_lock lock(_shared->lock);
        if (_shared->snapshot) {
            ArtistList copy = *_shared->snapshot;
            lock.unlock();
            _publish(copy);
            return copy;
        }
    }
    ArtistList cached = _read_cached(nullptr, nullptr);
    ArtistList fetched = _fetch_from_server();
    // An empty reply never replaces a cache. A manager that leaves the snapshot to another does
    // not write back a library the cache file holds already: the file's bytes, and the snapshot
    // made of them, stay as they are.
    const bool nothing_new = fetched.empty() || same_content(fetched, cached);
    if (nothing_new && _options.snapshot != Options::Snapshot::read_write)
        return _adopt(std::move(cached), 0, false);
    return _adopt(std::move(nothing_new ? cached : fetched));
}

ArtistList LibraryManager::refresh_from_network(quint64 load, const net::CancelPtr& cancel) {
    if (std::shared_ptr<const State> shown = _state();
        !shown->library.empty() && _options.source->unchanged(cancel ? cancel : _options.cancel))
        return shown->library;
    ArtistList fetched = _fetch_from_server(cancel);
    if (fetched.empty() || _stale(load)) return _state()->library;
    return _adopt(std::move(fetched), load);
}

ArtistList LibraryManager::_adopt(ArtistList artists, quint64 load, bool write) {
    // A load that has been superseded (the caches were cleared meanwhile) must not write back
    // the file that was just deleted.
    if (write && !artists.empty() && !_stale(load)) {
        const library_io::CacheStamp stamp =
            library_io::write_cache(cache_file(), artists); // in the server's order
        // The new cache file wants a snapshot in its own order; the library shown until now
        // may hold the same records, indexed already (a start whose library did not change).
        if (stamp.exists() && _options.snapshot == Options::Snapshot::read_write)
            _set_due(DueSnapshot{stamp, artists, _state()});
    }
    library_io::sort_artists(artists);
    // Everything is built before it is published, in one step, so a reader on another thread
    // sees the old library, index and map or the new ones.
    if (!_publish_with_snapshot(artists, load)) return _state()->library;
    return artists;
}

void LibraryManager::clear_cache() {
    process_library()->clear();
}

void LibraryManager::forget_shared_library() {
    _shared->clear();
}

QString LibraryManager::snapshot_file() const {
    if (_options.snapshot == Options::Snapshot::off) return {};
    return library_io::snapshot_path(cache_file());
}

ArtistList LibraryManager::_read_cached(library_io::CacheStamp* stamp_out,
                                        std::shared_ptr<const State>* indexed) {
    // Stamping the cache file means reading it through: done only when a snapshot of this
    // format claims a file of its size.
    const QString snapshot_path = snapshot_file();
    const auto claim = library_io::snapshot_source(snapshot_path);
    if (claim && claim->first.size == QFileInfo(cache_file()).size() && claim->second == server_url()) {
        library_io::CacheStamp stamp;
        if (auto snapshot = library_io::read_snapshot_of(snapshot_path, cache_file(), server_url(), &stamp)) {
            if (stamp_out) *stamp_out = stamp;
            _snapshot_stamp = stamp;
            if (indexed) {
                auto state = std::make_shared<State>();
                state->library = snapshot->library;
                state->index = std::move(snapshot->index);
                state->album_ids = std::move(snapshot->album_ids);
                // A manager without identities keeps none; a snapshot without them gets them
                // built.
                state->identities = _options.identities && snapshot->identities
                                        ? std::move(snapshot->identities)
                                        : _identities_of(state->library);
                state->home = _home_of(state->library);
                *indexed = std::move(state);
            }
            return std::move(snapshot->library);
        }
    }
    // The stamp of the very bytes parsed.
    return library_io::read_cache(cache_file(), stamp_out);
}

bool LibraryManager::prefill_from_cache(quint64 load) {
    library_io::CacheStamp stamp;
    std::shared_ptr<const State> indexed;
    ArtistList cached = _read_cached(&stamp, &indexed);
    if (cached.empty()) return false;
    if (indexed) return _install(std::move(indexed), load);
    std::shared_ptr<const State> state = _build_state(std::move(cached));
    if (!_install(state, load)) return false;
    // Read and indexed the slow way: the next start should not have to.
    if (stamp.exists() && _options.snapshot == Options::Snapshot::read_write)
        _set_due(DueSnapshot{stamp, state->library, state});
    return true;
}

void LibraryManager::_set_due(std::optional<DueSnapshot> due) {
    std::optional<DueSnapshot> old;
    std::lock_guard lock(_due_lock);
    old = std::exchange(_due, std::move(due));
}

bool LibraryManager::write_due_snapshot(quint64 load, const std::function<bool()>& stop) {
    std::optional<DueSnapshot> due;
    {
        std::lock_guard lock(_due_lock);
        due = std::exchange(_due, std::nullopt);
    }
    if (!due || _stale(load)) return false;
    // The snapshot this manager started from serves a cache file written again with the same
    // bytes (a refresh that found the library unchanged); only a snapshot of the cache file as
    // it is now is any use.
    if (due->stamp == _snapshot_stamp) return false;
    if (library_io::cache_stamp(cache_file()) != due->stamp) return false;
    std::shared_ptr<const State> state = due->indexed;
    if (!state || (state->library != due->file_order && !same_content(state->library, due->file_order)))
        state = _build_state(due->file_order);
    if (stop && stop()) return false;
    library_io::LibrarySnapshot snapshot{state->library, state->index, state->album_ids,
                                         _options.identities ? state->identities : nullptr};
    if (!library_io::write_snapshot(snapshot_file(), due->stamp, server_url(), snapshot,
                                    [this, load, &stop] { return _stale(load) || (stop && stop()); }))
        return false;
    _snapshot_stamp = due->stamp;
    return true;
}

void LibraryManager::build_search_index() {
    _publish(_state()->library);
}

void LibraryManager::set_library(ArtistList artists) {
    _publish(std::move(artists));
}

std::shared_ptr<const TrackIdentityIndex> LibraryManager::identities() const {
    return _state()->identities;
}

std::shared_ptr<const HomeIndex> LibraryManager::home() const {
    return _state()->home;
}

ArtistList LibraryManager::library() const {
    return _state()->library;
}

std::vector<SearchResult> LibraryManager::fast_search(const QString& query, int limit) {
    const auto state = _state();
    return state->index->search(query, limit);
}

ArtistList LibraryManager::get_library() const {
    std::lock_guard lock(_shared->lock);
    if (_shared->snapshot) return *_shared->snapshot;
    return _current->library;
}

ArtistPtr LibraryManager::get_artist_by_name(const QString& name) const {
    if (name.isEmpty()) return nullptr;
    const auto state = _state();
    const QString cleaned = clean_artist_name(name);
    for (const auto& artist : state->library) {
        if (!artist) continue;
        if (artist->artist == name || clean_artist_name(artist->artist) == cleaned) return artist;
    }
    return nullptr;
}

QStringList LibraryManager::get_artists_for_album_id(const QString& album_id) {
    const QString id = strip_unicode_space(album_id);
    if (id.isEmpty()) return {};
    const auto state = _state();
    QStringList names = state->album_ids.value(id);
    sort_names_by_lower(names);
    return names;
}

} // namespace tavrin
