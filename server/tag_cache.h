#pragma once

// The tags read from the music folder's files, kept in the server's SQLite database so that a
// restart reads again only the files whose size or modification time changed. The cache is
// disposable: a table of another layout is dropped and rebuilt, and a cache that cannot be
// opened leaves the server reading every file once per run.

#include "server/audio_tags.h"

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace tavrin::server {

// What tells a changed file: modification time (nanoseconds) and size.
struct FileStamp {
    long long mtime_ns = 0;
    long long size = -1;
    bool operator==(const FileStamp&) const = default;
};

struct CachedTags {
    FileStamp stamp;
    AudioInfo info;
};

class TagCache {
public:
    TagCache() = default;
    ~TagCache();
    TagCache(const TagCache&) = delete;
    TagCache& operator=(const TagCache&) = delete;

    bool open(const std::filesystem::path& db_path, std::string& error);
    bool is_open() const { return _db != nullptr; }

    // Every cached file, by its path relative to the music folder.
    std::unordered_map<std::string, CachedTags> load_all();

    // Writes new and changed entries and forgets removed files, in one transaction. False (and
    // nothing written) on a database error.
    bool store(const std::vector<std::pair<std::string, CachedTags>>& changed,
               const std::vector<std::string>& removed, std::string& error);

private:
    sqlite3* _db = nullptr;
};

} // namespace tavrin::server
