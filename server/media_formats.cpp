/*
 * Maps a path's extension, compared without regard to case, to whether the file is audio or an
 * image and the Content-Type to serve it with, from one fixed table. Both public lookups go
 * through the same search, so a path's kind and type always come from the same table row. A path
 * whose extension is not in the table is MediaKind::none with an empty type.
 */
#include "server/media_formats.h"

#include "server/ascii.h"

#include <array>
#include <string>

namespace tavrin::server {
namespace {

struct MediaFormat {
    std::string_view extension; // lower case, with the dot
    MediaKind kind;
    std::string_view content_type;
};

// Audio: what TagLib reads and the client's player (GStreamer with its good and libav plugins)
// plays.
// clang-format off
constexpr std::array<MediaFormat, 19> FORMATS = {{
    {".mp3", MediaKind::audio, "audio/mpeg"},
    {".flac", MediaKind::audio, "audio/flac"},
    {".ogg", MediaKind::audio, "audio/ogg"},
    {".oga", MediaKind::audio, "audio/ogg"},
    {".opus", MediaKind::audio, "audio/ogg"},
    {".m4a", MediaKind::audio, "audio/mp4"},
    {".mp4", MediaKind::audio, "audio/mp4"},
    {".aac", MediaKind::audio, "audio/aac"},
    {".wav", MediaKind::audio, "audio/wav"},
    {".aif", MediaKind::audio, "audio/aiff"},
    {".aiff", MediaKind::audio, "audio/aiff"},
    {".wv", MediaKind::audio, "audio/x-wavpack"},
    {".ape", MediaKind::audio, "audio/x-ape"},
    {".jpg", MediaKind::image, "image/jpeg"},
    {".jpeg", MediaKind::image, "image/jpeg"},
    {".png", MediaKind::image, "image/png"},
    {".gif", MediaKind::image, "image/gif"},
    {".webp", MediaKind::image, "image/webp"},
    {".bmp", MediaKind::image, "image/bmp"},
}};
// clang-format on

const MediaFormat* find_format(const std::filesystem::path& path) {
    const std::string& native = path.native();
    // The last '.' or '/' is searched for, so a dot in a folder name is not taken as the
    // extension. For "Vol.2/track" the last hit is '/', giving nullptr; a bare ".mp3" finds the
    // dot at 0 and matches.
    const auto dot = native.find_last_of("./");
    if (dot == std::string::npos || native[dot] != '.') return nullptr;
    std::string ext = native.substr(dot);
    // No table entry is longer than five characters, so a longer tail is refused before it is
    // lowered and compared.
    if (ext.size() > 6) return nullptr;
    for (char& c : ext)
        c = ascii_lower(c);
    // Linear search over the 19 rows; the first row whose extension equals the lowered tail wins.
    for (const auto& f : FORMATS)
        if (f.extension == ext) return &f;
    return nullptr;
}

} // namespace

MediaKind media_kind(const std::filesystem::path& path) {
    const MediaFormat* f = find_format(path);
    return f ? f->kind : MediaKind::none;
}

std::string_view media_content_type(const std::filesystem::path& path) {
    const MediaFormat* f = find_format(path);
    return f ? f->content_type : std::string_view();
}

} // namespace tavrin::server
