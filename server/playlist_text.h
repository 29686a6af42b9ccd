#pragma once

// What a playlist's name, comment and tracks are made of. The name and comment, for both APIs: trimmed of
// white space at both ends, valid UTF-8, no control characters (a comment may hold line breaks and tabs), and
// at most so many characters.

#include "server/playlist_store.h"
#include "server/subsonic_library.h"

#include <optional>
#include <string>

namespace tavrin::server {

inline constexpr size_t MAX_PLAYLIST_NAME_CHARS = 200;
inline constexpr size_t MAX_PLAYLIST_COMMENT_CHARS = 2000;

// The trimmed name, or nothing with the reason in `error`.
std::optional<std::string> playlist_name(const std::string& text, std::string& error);
std::optional<std::string> playlist_comment(const std::string& text, std::string& error);

// The library's song at `index` as a playlist keeps it.
PlaylistStore::Track playlist_track(const SubsonicLibrary& library, size_t index);

} // namespace tavrin::server
