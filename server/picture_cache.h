#pragma once

// Pictures embedded in audio files, read once and kept for the cover route: a cover asked for
// again is answered from memory until its file changes. Bounded by total size, the least
// recently used pictures are dropped first. Files are read outside the lock, so a slow read
// never holds up other covers.

#include "server/audio_tags.h"
#include "server/tag_cache.h"

#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tavrin::server {

class PictureCache {
public:
    explicit PictureCache(size_t max_bytes = 64u * 1024u * 1024u) : _max_bytes(max_bytes) {}

    // The picture embedded in the file (a regular file), or null when it has none.
    std::shared_ptr<const Picture> get(const std::filesystem::path& file);

private:
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<const Picture> picture; // null: the file has none
        std::list<std::string>::iterator use;
    };
    size_t _max_bytes;
    size_t _bytes = 0;
    std::mutex _mutex;
    std::unordered_map<std::string, Entry> _entries;
    std::list<std::string> _uses; // most recent first
};

} // namespace tavrin::server
