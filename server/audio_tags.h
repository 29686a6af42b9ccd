#pragma once

// What the server reads from audio files with TagLib: tags, length and embedded pictures.

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::server {

// True for the audio formats that the library serves (mp3, flac, ogg, opus, m4a, wav).
bool is_audio_file(const std::filesystem::path& path);

struct AudioInfo {
    std::string title;
    std::string artist;
    std::string album;
    std::string album_id; // MusicBrainz album id when the file carries one
    int year = 0;
    int track = 0;
    int disc = 0;
    long long duration_ms = 0;
    bool has_picture = false;
};

// Tags of one file; a file that TagLib cannot read gives an empty record.
AudioInfo read_audio_info(const std::filesystem::path& path);

struct Picture {
    std::string data;
    std::string mime;
};

// The front cover embedded in the file (else its first picture), if it has one.
std::optional<Picture> read_embedded_picture(const std::filesystem::path& path);

} // namespace tavrin::server
