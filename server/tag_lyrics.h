#pragma once

// Lyrics that audio files carry in their tags: ID3v2 SYLT (synced) and USLT frames, and the
// "LYRICS" (or "UNSYNCEDLYRICS") item of Xiph comments, MP4 ("©lyr") and APE tags. A text tag
// that holds LRC (as some taggers write it) comes out synced. Synced lyrics come before plain
// ones.

#include "core/lyrics/lyrics.h"

#include <filesystem>
#include <optional>

namespace TagLib {
class File;
class PropertyMap;
} // namespace TagLib

namespace tavrin::server {

// Cheap: whether the file's tags hold any lyrics, without reading them (for the scan).
bool has_tag_lyrics(TagLib::File* file, const TagLib::PropertyMap& props);

// The lyrics in the file's tags; nothing when it has none or cannot be read.
std::optional<Lyrics> read_tag_lyrics(const std::filesystem::path& path);

} // namespace tavrin::server
