#pragma once

// One walk over the music folder: every audio file with its stamp, the images of each folder
// (for covers), and the folders themselves (for the watcher). Hidden entries are skipped;
// symbolic links are followed when they lead to somewhere inside the music folder, and each
// folder is entered once, so link loops end.

#include "server/tag_cache.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrin::server {

struct WalkedFile {
    std::string relative; // to the music folder, '/'-separated
    FileStamp stamp;
    bool operator==(const WalkedFile&) const = default;
};

struct FolderWalk {
    bool root_readable = false;
    std::vector<WalkedFile> audio;
    // Image file names (as written) of each folder that holds any, by the folder's relative
    // path ("" for the music folder itself), in name order.
    std::unordered_map<std::string, std::vector<std::string>> images;
    // Lyrics sidecars (".lrc" files), by their relative paths.
    std::unordered_set<std::string> lyrics;
    std::vector<std::filesystem::path> folders; // every folder entered, the music folder first
    std::vector<std::string> problems;          // one line per entry that could not be read
};

// `root` must be canonical. Stops early (with what it has) once `stop` is set.
FolderWalk walk_music_folder(const std::filesystem::path& root, const std::atomic<bool>& stop);

} // namespace tavrin::server
