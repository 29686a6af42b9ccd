#include "server/library_source.h"

#include "server/ascii.h"
#include "server/digest.h"
#include "server/file_io.h"
#include "server/folder_watch.h"
#include "server/gzip.h"
#include "server/http_util.h"
#include "server/library_builder.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <unordered_set>
#include <vector>

namespace tavrin::server {
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

constexpr const char* MANIFEST_NAME = "library.json";
// Tags read by a scan reach the database in batches this large, so that a first scan of a big
// folder that is interrupted keeps most of its work.
constexpr size_t STORE_BATCH = 500;
// Quiet time after a change before the folder is scanned: a copy of an album is one scan.
constexpr std::chrono::milliseconds SETTLE{300};
// A changed library.json up to this size is read by the request that finds the change (a few
// milliseconds); a larger one by the scan thread, while requests get the library read before.
constexpr size_t SMALL_MANIFEST_BYTES = 1024 * 1024;
constexpr std::chrono::seconds FIRST_MANIFEST_WAIT{30};

void log_line(const std::string& line) {
    std::cerr << "library: " << line << std::endl;
}

std::string cover_path_without_query(const std::string& cover) {
    return cover.substr(0, cover.find_first_of("?#"));
}

void index_cover(const ordered_json& record, std::unordered_map<std::string, std::string>& covers) {
    if (!record.is_object()) return;
    const auto it = record.find("cover");
    if (it == record.end() || !it->is_string()) return;
    const std::string path = cover_path_without_query(it->get<std::string>());
    if (path.rfind("/cover/", 0) == 0) covers.emplace(sha1_hex(path), path);
}

// Walks the artist and album records, whatever odd elements the library holds.
std::unordered_map<std::string, std::string> index_covers(const ordered_json& library) {
    std::unordered_map<std::string, std::string> covers;
    if (!library.is_array()) return covers;
    for (const auto& artist : library) {
        index_cover(artist, covers);
        if (!artist.is_object()) continue;
        const auto albums = artist.find("albums");
        if (albums == artist.end() || !albums->is_array()) continue;
        for (const auto& album : *albums)
            index_cover(album, covers);
    }
    return covers;
}

// The decoded file path behind a "/stream/" or "/cover/" link, if the value is one.
void index_file(const ordered_json& record, const char* key, std::unordered_set<std::string>& files) {
    if (!record.is_object()) return;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return;
    const std::string link = cover_path_without_query(it->get<std::string>());
    for (const std::string prefix : {"/stream/", "/cover/"})
        if (link.rfind(prefix, 0) == 0) files.insert(percent_decode(link.substr(prefix.size())));
}

std::unordered_set<std::string> index_files(const ordered_json& library) {
    std::unordered_set<std::string> files;
    if (!library.is_array()) return files;
    for (const auto& artist : library) {
        index_file(artist, "cover", files);
        if (!artist.is_object() || !artist.contains("albums") || !artist["albums"].is_array()) continue;
        for (const auto& album : artist["albums"]) {
            index_file(album, "cover", files);
            if (!album.is_object() || !album.contains("tracks") || !album["tracks"].is_array()) continue;
            for (const auto& track : album["tracks"])
                index_file(track, "url", files);
        }
    }
    return files;
}

std::optional<std::pair<long long, long long>> stat_file(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return std::make_pair(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                          static_cast<long long>(st.st_size));
}

} // namespace

const std::string& LibrarySource::Snapshot::gzipped() const {
    std::call_once(_gzip_once, [this] { _gzipped = gzip_compress(body); });
    return _gzipped;
}

LibrarySource::LibrarySource(LibraryOptions options)
    : _options(std::move(options)), _may_scan(_options.scan), _watch(std::make_unique<FolderWatch>()) {}

LibrarySource::~LibrarySource() {
    _stop = true;
    _watch->wake();
    if (_thread.joinable()) _thread.join();
}

void LibrarySource::start() {
    if (!_thread.joinable()) _thread = std::thread([this] { _run(); });
}

void LibrarySource::allow_scanning() {
    _may_scan = true;
    _watch->wake();
}

void LibrarySource::adopt(std::string body) {
    const auto parsed = ordered_json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        log_line("the library published by another server is not valid JSON; keeping the last one");
        return;
    }
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->body = std::move(body);
    snapshot->covers_by_key = index_covers(parsed);
    snapshot->files = index_files(parsed);
    snapshot->gzipped();
    std::shared_ptr<const Snapshot> previous;
    {
        std::lock_guard lock(_mutex);
        previous = std::exchange(_scan_snapshot, std::move(snapshot));
        ++_scans_started;
        _scans_done = _scans_started;
    }
    _published.notify_all();
}

std::shared_ptr<const LibrarySource::Snapshot> LibrarySource::current() {
    const fs::path manifest = _options.music_dir / MANIFEST_NAME;
    if (const auto st = stat_file(manifest)) {
        const FileStamp stamp{st->first, st->second};
        std::unique_lock lock(_manifest_mutex);
        if (!_manifest_stamp || !(*_manifest_stamp == stamp)) {
            if (stamp.size <= static_cast<long long>(SMALL_MANIFEST_BYTES)) {
                // Read here, in about the time a hand-over to the scan thread would take.
                _keep_manifest(_load_manifest(manifest), stamp);
            } else {
                if (!_manifest_wanted) {
                    _manifest_wanted = true;
                    _watch->wake();
                }
                // With no library read before, the first read is waited for, as long as it
                // takes within reason (a scan under way delays it).
                if (!_manifest_snapshot)
                    _manifest_read.wait_for(lock, FIRST_MANIFEST_WAIT,
                                            [&] { return _manifest_snapshot != nullptr; });
            }
        }
        if (_manifest_snapshot) return _manifest_snapshot;
        // Still not read: the scanned library until it is.
    }
    std::lock_guard lock(_mutex);
    if (_scan_snapshot) return _scan_snapshot;
    if (!_told_first_scan) {
        _told_first_scan = true;
        log_line(
            "the first scan of the music folder is still running; answering an empty library until it ends");
    }
    static const auto empty = [] {
        auto s = std::make_shared<Snapshot>();
        s->body = "[]";
        return std::shared_ptr<const Snapshot>(std::move(s));
    }();
    return empty;
}

std::optional<std::string> LibrarySource::cover_for_key(const std::string& key) {
    const auto snapshot = current();
    const auto it = snapshot->covers_by_key.find(key);
    if (it == snapshot->covers_by_key.end()) return std::nullopt;
    return it->second;
}

bool LibrarySource::lists_file(const std::string& relative) {
    return current()->files.count(relative) > 0;
}

bool LibrarySource::rescan_and_wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    const auto target = _scans_started + 1;
    _watch->wake();
    return _published.wait_for(lock, timeout, [&] { return _scans_done >= target; });
}

bool LibrarySource::wait_for_first_scan(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    return _published.wait_for(lock, timeout, [&] { return _scans_done > 0; });
}

LibrarySource::ScanStats LibrarySource::last_scan_stats() {
    std::lock_guard lock(_mutex);
    return _stats;
}

std::shared_ptr<const LibrarySource::Snapshot> LibrarySource::_load_manifest(const fs::path& file) {
    auto snapshot = std::make_shared<Snapshot>();
    auto text = _options.read_manifest ? _options.read_manifest(file) : read_whole_file(file);
    if (!text) {
        snapshot->ok = false;
        snapshot->error = "library.json cannot be read";
        return snapshot;
    }
    snapshot->body = std::move(*text);
    const auto parsed = ordered_json::parse(snapshot->body, nullptr, false);
    if (parsed.is_discarded()) {
        snapshot->ok = false;
        snapshot->error = "library.json is not valid JSON";
        snapshot->body.clear();
        return snapshot;
    }
    snapshot->covers_by_key = index_covers(parsed);
    snapshot->files = index_files(parsed);
    return snapshot;
}

void LibrarySource::_keep_manifest(std::shared_ptr<const Snapshot> fresh, const FileStamp& stamp) {
    // A file caught half rewritten does not throw away the last good library: it is read again
    // once its time or size changes.
    if (!fresh->ok && _manifest_snapshot && _manifest_snapshot->ok)
        std::cerr << fresh->error << "; still serving the library read before" << std::endl;
    else
        _manifest_snapshot = std::move(fresh);
    _manifest_stamp = stamp;
    _manifest_wanted = false;
}

bool LibrarySource::_read_manifest() {
    const fs::path manifest = _options.music_dir / MANIFEST_NAME;
    const auto st = stat_file(manifest);
    if (!st) return false;
    const FileStamp stamp{st->first, st->second};
    bool unchanged = false;
    {
        std::lock_guard lock(_manifest_mutex);
        unchanged = _manifest_stamp && *_manifest_stamp == stamp;
        if (unchanged) _manifest_wanted = false;
    }
    if (unchanged) return true;
    auto fresh = _load_manifest(manifest); // requests meanwhile get the library read before
    {
        std::lock_guard lock(_manifest_mutex);
        // A file changed during the read is read again, here or by a request.
        const auto now = stat_file(manifest);
        if (now && FileStamp{now->first, now->second} == stamp)
            _keep_manifest(std::move(fresh), stamp);
        else
            _manifest_wanted = false;
    }
    _manifest_read.notify_all();
    return true;
}

void LibrarySource::_run() {
    _read_manifest(); // before the tag cache, which a manifest does not need
    if (!_options.cache_db.empty()) {
        std::string error;
        if (_db.open(_options.cache_db, error))
            _tags = _db.load_all();
        else
            log_line(error + "; tags are read again after every restart");
    }
    while (!_stop) {
        if (_read_manifest()) {
            // The manifest is the library: only its changes and its removal matter.
            _watch->watch({_options.music_dir});
            std::lock_guard lock(_mutex);
            ++_scans_started;
            ++_scans_done;
        } else if (!_may_scan) {
            // Another server scans: only a library.json appearing matters here.
            _watch->watch({_options.music_dir});
        } else {
            try {
                _scan();
            } catch (const std::exception& e) {
                log_line(std::string("the scan failed (") + e.what() + "); keeping the last library");
                std::lock_guard lock(_mutex);
                _scans_done = _scans_started;
            }
        }
        _published.notify_all();
        if (_stop) break;
        _watch->wait(_watch->watching() ? _options.watched_poll_interval : _options.poll_interval, SETTLE);
    }
    _store_tags(true);
}

void LibrarySource::_scan() {
    const auto began = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(_mutex);
        ++_scans_started;
    }
    // The folder as the scan began: a disk that goes away during the scan (unmounted, or pulled
    // out) is told by the folder's identity changing or its going, not by a library without its
    // files.
    struct stat root_before {};
    const bool root_known = ::stat(_options.music_dir.c_str(), &root_before) == 0;
    FolderWalk walk = walk_music_folder(_options.music_dir, _stop);
    if (_stop) return;
    auto finish_without_publishing = [this] {
        std::lock_guard lock(_mutex);
        _scans_done = _scans_started;
    };
    if (!walk.root_readable) {
        walk.problems.push_back("the music folder cannot be read; keeping the last library");
        _report(std::move(walk.problems));
        finish_without_publishing();
        return;
    }
    _watch->watch(walk.folders);
    if (_built && walk.audio == _built_from && walk.images == _built_images && walk.lyrics == _built_lyrics) {
        // Nothing changed since the library was built (the common case of the safety walk).
        _report(std::move(walk.problems));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        std::lock_guard lock(_mutex);
        _scans_done = _scans_started;
        _stats = {_stats.files, 0, took};
        return;
    }

    // The files to read: new or changed, and not known to be unreadable as they are.
    const auto needs_reading = [this](const WalkedFile& f) {
        const auto cached = _tags.find(f.relative);
        if (cached != _tags.end() && cached->second.stamp == f.stamp) return false;
        const auto bad = _unreadable.find(f.relative);
        return bad == _unreadable.end() || !(bad->second == f.stamp);
    };
    std::vector<const WalkedFile*> to_read;
    for (const auto& f : walk.audio)
        if (needs_reading(f)) to_read.push_back(&f);
    // Read ahead in batches on all threads, then taken in the walk's order, one by one, as a
    // scan on one thread would: the library does not depend on which read ended first.
    std::vector<std::optional<AudioInfo>> batch;
    size_t batch_start = 0, next_read = 0;

    std::vector<std::string> failed_now; // files found unreadable by this scan
    std::vector<LibraryFile> files;
    files.reserve(walk.audio.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(walk.audio.size());
    size_t read = 0;
    for (const auto& f : walk.audio) {
        if (_stop) return;
        seen.insert(f.relative);
        std::optional<std::optional<AudioInfo>> fresh; // read for this file
        if (next_read < to_read.size() && to_read[next_read] == &f) {
            if (next_read == batch_start + batch.size()) {
                batch_start = next_read;
                const size_t end = std::min(to_read.size(), next_read + STORE_BATCH);
                batch = _read_batch({to_read.begin() + static_cast<std::ptrdiff_t>(next_read),
                                     to_read.begin() + static_cast<std::ptrdiff_t>(end)});
                if (_stop) return;
            }
            fresh = std::move(batch[next_read++ - batch_start]);
        }
        auto cached = _tags.find(f.relative);
        if (cached != _tags.end() && cached->second.stamp == f.stamp) {
            files.push_back({f.relative, &cached->second.info});
            continue;
        }
        if (fresh) {
            ++read;
            if (auto& info = *fresh) {
                _unreadable.erase(f.relative);
                CachedTags& slot = _tags[f.relative];
                slot = {f.stamp, std::move(*info)};
                _to_store.emplace_back(f.relative, slot);
                files.push_back({f.relative, &slot.info});
                if (_to_store.size() >= STORE_BATCH) _store_tags(false);
                continue;
            }
            _unreadable.insert_or_assign(f.relative, f.stamp);
            failed_now.push_back(f.relative);
        }
        walk.problems.push_back("skipping " + f.relative + ": not a readable audio file");
        if (cached != _tags.end()) {
            _to_forget.push_back(f.relative);
            _tags.erase(cached);
        }
    }
    struct stat root_after {};
    if (!root_known || ::stat(_options.music_dir.c_str(), &root_after) != 0 ||
        root_after.st_dev != root_before.st_dev || root_after.st_ino != root_before.st_ino) {
        // Nothing this scan failed to read is held against the files: they are read again when
        // the folder is back.
        for (const auto& relative : failed_now)
            _unreadable.erase(relative);
        _store_tags(true);
        _report({"the music folder went away during the scan; keeping the last library"});
        finish_without_publishing();
        return;
    }
    // Files that are gone.
    size_t forgotten = 0;
    for (auto it = _tags.begin(); it != _tags.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        _to_forget.push_back(it->first);
        it = _tags.erase(it);
        ++forgotten;
    }
    for (auto it = _unreadable.begin(); it != _unreadable.end();)
        it = seen.count(it->first) ? std::next(it) : _unreadable.erase(it);
    _store_tags(true);

    ordered_json library = build_library(files, walk.images, walk.lyrics);
    if (_options.stamp_albums) _options.stamp_albums(library);
    _built = true;
    _built_from = std::move(walk.audio);
    _built_images = std::move(walk.images);
    _built_lyrics = std::move(walk.lyrics);
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->body = library.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    snapshot->covers_by_key = index_covers(library);
    snapshot->files = index_files(library);
    snapshot->gzipped(); // here rather than on the first request that asks for it
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    std::shared_ptr<const Snapshot> previous;
    bool first = false;
    {
        std::lock_guard lock(_mutex);
        previous = std::exchange(_scan_snapshot, std::move(snapshot));
        first = !previous;
        _scans_done = _scans_started;
        _stats = {files.size(), read, took};
    }
    _report(std::move(walk.problems));
    if (_options.published) {
        std::shared_ptr<const Snapshot> now;
        {
            std::lock_guard lock(_mutex);
            now = _scan_snapshot;
        }
        _options.published(now->body);
    }
    if (first || read > 0 || forgotten > 0) {
        std::ostringstream line;
        line << files.size() << " tracks by " << library.size() << " artists (" << read << " files read, "
             << took.count() << " ms)";
        log_line(line.str());
    }
    // `previous`, possibly a large library, is freed here, outside the lock.
}

std::vector<std::optional<AudioInfo>>
LibrarySource::_read_batch(const std::vector<const WalkedFile*>& files) {
    std::vector<std::optional<AudioInfo>> infos(files.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < files.size() && !_stop; i = next++)
            infos[i] = _options.read_tags(_options.music_dir / files[i]->relative);
    };
    const unsigned cores =
        _options.scan_threads ? _options.scan_threads : std::thread::hardware_concurrency();
    const size_t helpers = std::min<size_t>(std::max(1u, cores), files.size()) - (files.empty() ? 0 : 1);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i)
        threads.emplace_back(work);
    work();
    for (auto& t : threads)
        t.join();
    return infos;
}

void LibrarySource::_store_tags(bool force) {
    if (!_db.is_open()) {
        _to_store.clear();
        _to_forget.clear();
        return;
    }
    if (!force && _to_store.size() < STORE_BATCH) return;
    std::string error;
    if (!_db.store(_to_store, _to_forget, error))
        log_line("cannot write the tag cache: " + error); // the next restart reads those files again
    _to_store.clear();
    _to_forget.clear();
}

void LibrarySource::_report(std::vector<std::string> problems) {
    std::set<std::string> now(std::make_move_iterator(problems.begin()),
                              std::make_move_iterator(problems.end()));
    for (const auto& p : now)
        if (!_reported.count(p)) log_line(p);
    _reported = std::move(now);
}

} // namespace tavrin::server
