#pragma once

// What the server reads from audio files with TagLib: tags, length and embedded pictures.
// Each call opens the file once; calls on different files may run on several threads at once.

#include "server/media_formats.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::server {

struct AudioInfo {
    std::string title;
    std::string artist;
    std::string album_artist;
    std::string album;
    std::string album_id; // MusicBrainz album id when the file carries one
    int year = 0;
    int track = 0;
    int disc = 0;
    long long duration_ms = 0;
    bool has_picture = false;
    bool has_lyrics = false; // in the tags (a sidecar file is the walk's to find)
    // ReplayGain: gains in dB, peaks as a fraction of full scale; absent when the file has
    // none or the tag cannot be read as a number.
    std::optional<double> track_gain;
    std::optional<double> track_peak;
    std::optional<double> album_gain;
    std::optional<double> album_peak;

    bool operator==(const AudioInfo&) const = default;
};

// Tags and length of one file; nothing when TagLib cannot read it as audio (not audio, empty,
// unreadable, truncated beyond repair). A readable file without tags gives empty fields.
std::optional<AudioInfo> read_audio_info(const std::filesystem::path& path);

struct Picture {
    std::string data;
    std::string mime;
};

// The front cover embedded in the file (else its first picture), if it has one.
std::optional<Picture> read_embedded_picture(const std::filesystem::path& path);

} // namespace tavrin::server
