#pragma once

// Turns the audio files of the music folder and their tags into the library's artist records.
// Tags come first, the folders second:
// - artist: album artist tag, else artist tag, else the folders ("Artist/Album/...", or an
//   "Artist - Album" folder);
// - album: album tag, else the album that the other files of the same folder name, else the
//   folder's name; a file with neither, directly in the music folder, is a single of its own;
// - disc and track numbers from the tags, else a disc folder ("CD2", "Disc 2") and the file
//   name's leading number; title from the tag, else the file name without its leading number.
// Files of one folder that name one album title are one album unless they name two different
// album artists; files without an album artist then take the one the others name.
// An album with an album artist is listed under that artist. One without, whose tracks name
// several artists, is listed whole under each of them with one shared "album_id", and every
// track whose artist differs from the artist listing it carries its own as "artist_name".

#include "server/audio_tags.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrin::server {

struct LibraryFile {
    std::string relative; // to the music folder, '/'-separated
    const AudioInfo* info;
};

// `images`: image file names of each folder, by the folder's relative path (see FolderWalk);
// `lyrics`: the lyrics sidecars' relative paths. A track with lyrics in its tags or a sidecar
// says "has_lyrics": true.
nlohmann::ordered_json build_library(const std::vector<LibraryFile>& files,
                                     const std::unordered_map<std::string, std::vector<std::string>>& images,
                                     const std::unordered_set<std::string>& lyrics = {});

// The name given to tracks whose artist neither the tags nor the folders tell.
inline constexpr const char* UNKNOWN_ARTIST = "Неизвестный исполнитель";

// ASCII and Cyrillic letters in lower case (enough to tell "Кино" and "КИНО" for the same band;
// the client sorts and folds on its own): how names are compared and searched.
std::string fold_for_search(std::string_view text);

} // namespace tavrin::server
