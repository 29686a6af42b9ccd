#pragma once

// The library that GET /music/library answers.
//
// When the music folder holds "library.json", that manifest is the library and is served byte
// for byte as written (it is only checked to be JSON), re-read whenever its modification time
// or size changes. A small file (up to 1 MiB) is read by the request that finds it changed; a
// larger one by the scan thread, while requests get the library read before at once, so a large
// hand-made file never holds up a request. Only while no manifest has been read yet does a
// request wait for that read.
//
// Otherwise the folder is scanned on a thread of its own (see library_builder.h for how files
// become artists and albums). A request never waits for a scan: it gets the last complete
// snapshot, or an empty library while the very first scan runs, and each finished scan
// replaces the snapshot whole. A scan reads only the files whose size or modification time
// changed; the tags it read are kept in the server's database, so a restart does not read
// every file again. Changes are noticed through inotify (or a walk every few seconds where
// inotify cannot watch the folder).

#include "server/audio_tags.h"
#include "server/folder_walk.h"
#include "server/tag_cache.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace tavrin::server {

struct LibraryOptions {
    std::filesystem::path music_dir; // canonical
    // The SQLite database that keeps the tags between runs; empty: kept in memory only.
    std::filesystem::path cache_db;
    // Walk period where the folder cannot be watched, and the safety walk where it can.
    std::chrono::milliseconds poll_interval{3000};
    std::chrono::milliseconds watched_poll_interval{60000};
    // Reads one file's tags; the tests slow it down to hold a scan open.
    std::function<std::optional<AudioInfo>(const std::filesystem::path&)> read_tags = read_audio_info;
    // Reads library.json; the tests hold a read open with it.
    std::function<std::optional<std::string>(const std::filesystem::path&)> read_manifest;
    // Threads that read tags during a scan; 0: one per core. The library is the same whatever
    // the number.
    unsigned scan_threads = 0;
    // Adds what the server knows of each album beyond its files (when it was first seen) to a
    // scanned library before it is published; on the scan thread. Empty: nothing is added.
    std::function<void(nlohmann::ordered_json&)> stamp_albums;
    // False: the folder is not scanned until allow_scanning() (another server scans it), though a
    // library.json in it is still read.
    bool scan = true;
    // Told of each scanned library published (on the scan thread), for servers that share it
    // with others.
    std::function<void(const std::string& body)> published;
};

class LibrarySource {
public:
    struct Snapshot {
        bool ok = true;
        std::string error; // when not ok: why the library cannot be served
        std::string body;  // the JSON text answered as the library
        // SHA-1 (40 lower-case hex digits) of each cover path that begins with "/cover/", as
        // written in the library and without a query, mapped to that path.
        std::unordered_map<std::string, std::string> covers_by_key;
        // Every file the library links to ("/stream/" and "/cover/" paths), percent-decoded and
        // relative to the music folder.
        std::unordered_set<std::string> files;

        // The body compressed with gzip, made on first use (scans make it before publishing).
        const std::string& gzipped() const;

    private:
        mutable std::once_flag _gzip_once;
        mutable std::string _gzipped;
    };

    explicit LibrarySource(LibraryOptions options);
    ~LibrarySource(); // stops the scan thread
    LibrarySource(const LibrarySource&) = delete;
    LibrarySource& operator=(const LibrarySource&) = delete;

    // Starts the scan thread.
    void start();
    // Lets a source made with `scan` false scan from now on.
    void allow_scanning();
    // Serves a library scanned elsewhere (by another server on the same music folder) as if it
    // were a scan of its own, until a newer one comes; for a source that does not scan.
    void adopt(std::string body);

    // The library to answer now; never waits for a scan.
    std::shared_ptr<const Snapshot> current();

    // The cover path for a short cover key of the current library, if there is one.
    std::optional<std::string> cover_for_key(const std::string& key);

    // True when the current library links to this file (a decoded path below the music folder).
    bool lists_file(const std::string& relative);
    // Asks for a scan now and waits until one that began after the call has been published.
    // False on time-out. For tests and measurements.
    bool rescan_and_wait(std::chrono::milliseconds timeout);
    // Waits until a first scan has been published. False on time-out.
    bool wait_for_first_scan(std::chrono::milliseconds timeout);

    struct ScanStats {
        size_t files = 0; // audio files found
        size_t read = 0;  // of those, read with TagLib (new or changed)
        std::chrono::milliseconds took{0};
    };
    ScanStats last_scan_stats();

private:
    std::shared_ptr<const Snapshot> _load_manifest(const std::filesystem::path& file);
    bool _read_manifest(); // on the scan thread; false when there is no manifest
    // Under _manifest_mutex: takes a manifest read as the one to serve.
    void _keep_manifest(std::shared_ptr<const Snapshot> fresh, const FileStamp& stamp);
    void _run();
    void _scan();
    std::vector<std::optional<AudioInfo>> _read_batch(const std::vector<const WalkedFile*>& files);
    void _store_tags(bool force);
    void _report(std::vector<std::string> problems);

    const LibraryOptions _options;

    // The manifest as the scan thread read it last, guarded by _manifest_mutex; _manifest_read
    // wakes the requests that wait for a read.
    std::mutex _manifest_mutex;
    std::condition_variable _manifest_read;
    std::optional<FileStamp> _manifest_stamp;
    std::shared_ptr<const Snapshot> _manifest_snapshot;
    bool _manifest_wanted = false; // a request found a large file changed

    // The published scan and its counters, guarded by _mutex; _published wakes the waiters.
    std::mutex _mutex;
    std::condition_variable _published;
    std::shared_ptr<const Snapshot> _scan_snapshot;
    unsigned long long _scans_started = 0;
    unsigned long long _scans_done = 0;
    ScanStats _stats;
    bool _told_first_scan = false;

    // Owned by the scan thread.
    TagCache _db;
    std::unordered_map<std::string, CachedTags> _tags;         // by path relative to the music folder
    std::unordered_map<std::string, FileStamp> _unreadable;    // files TagLib could not read, as they were
    std::vector<std::pair<std::string, CachedTags>> _to_store; // not yet in the database
    std::vector<std::string> _to_forget;
    std::set<std::string> _reported; // problems already logged, until they go away
    // What the published library was built from: a walk that finds the same files with the
    // same stamps and the same images publishes nothing new.
    bool _built = false;
    std::vector<WalkedFile> _built_from;
    std::unordered_map<std::string, std::vector<std::string>> _built_images;
    std::unordered_set<std::string> _built_lyrics;

    std::atomic<bool> _stop{false};
    std::atomic<bool> _may_scan;
    std::unique_ptr<class FolderWatch> _watch;
    std::thread _thread;
};

} // namespace tavrin::server
