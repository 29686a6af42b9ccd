#pragma once

// The library that GET /music/library answers. When the music folder holds "library.json",
// that manifest is the library and is served byte for byte as written (it is only checked to
// be JSON), re-read whenever its modification time or size changes. Otherwise the folder is
// scanned as Artist/Album/NN - Title.ext (an album may hold one level of disc folders) with
// TagLib; file tags are cached by modification time and size, so a rescan only reads new or
// changed files.

#include "server/audio_tags.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tavrin::server {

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
    };

    // `music_dir` must be canonical. A scan is reused for `rescan_interval` before the folder
    // is walked again.
    explicit LibrarySource(std::filesystem::path music_dir,
                           std::chrono::milliseconds rescan_interval = std::chrono::seconds(2));

    std::shared_ptr<const Snapshot> current();

    // The cover path for a short cover key of the current library, if there is one.
    std::optional<std::string> cover_for_key(const std::string& key);

    // True when the current library links to this file (a decoded path below the music folder).
    bool lists_file(const std::string& relative);

private:
    struct FileStamp {
        long long mtime_ns = 0;
        long long size = -1;
        bool operator==(const FileStamp&) const = default;
    };
    struct CachedTrack {
        FileStamp stamp;
        AudioInfo info;
    };

    std::shared_ptr<const Snapshot> _load_manifest(const std::filesystem::path& file);
    std::shared_ptr<const Snapshot> _scan();
    const AudioInfo& _info_for(const std::filesystem::path& file, const std::string& relative);

    const std::filesystem::path _music_dir;
    const std::chrono::milliseconds _rescan_interval;
    std::mutex _mutex;

    std::optional<FileStamp> _manifest_stamp;
    std::shared_ptr<const Snapshot> _manifest_snapshot;

    std::chrono::steady_clock::time_point _last_scan;
    std::shared_ptr<const Snapshot> _scan_snapshot;
    std::unordered_map<std::string, CachedTrack> _tracks; // by path relative to the music folder
};

} // namespace tavrin::server
