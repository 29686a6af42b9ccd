#pragma once

// The one list of file types the server deals in: the audio formats that the library lists and
// streams, and the image formats it offers as covers, each with its content type. The scan, the
// file routes and the cover route all ask here, so they cannot disagree about a file.

#include <filesystem>
#include <string_view>

namespace tavrin::server {

enum class MediaKind { none, audio, image };

// By the file name's extension, without regard to case.
MediaKind media_kind(const std::filesystem::path& path);

inline bool is_audio_file(const std::filesystem::path& path) {
    return media_kind(path) == MediaKind::audio;
}
inline bool is_image_file(const std::filesystem::path& path) {
    return media_kind(path) == MediaKind::image;
}

// The content type of an audio or image file; empty for anything else.
std::string_view media_content_type(const std::filesystem::path& path);

} // namespace tavrin::server
