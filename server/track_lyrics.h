#pragma once

// A track's lyrics as both APIs answer them: from a sidecar ".lrc" file beside the audio file
// (same name, ".lrc" or ".LRC"), else from the file's tags. The sidecar comes first because it
// is what a listener adds or corrects by hand; tags are what a tagger wrote once.

#include "core/lyrics/lyrics.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::server {

// The sidecar's path for an audio file's relative path: the name with its extension replaced.
std::string lyrics_sidecar_of(const std::string& relative, const char* extension = ".lrc");

// True for a file name that is a lyrics sidecar.
bool is_lyrics_sidecar(std::string_view name);

// Reads the lyrics of the audio file `relative` below the music folder. The sidecar is opened
// through `music_fd` and never through a link that leads outside the folder; only its first
// MAX_LYRICS_BYTES are read.
std::optional<Lyrics> read_track_lyrics(int music_fd, const std::filesystem::path& music_root,
                                        const std::string& relative);

// The Tavrin API's answer: {"synced", "lang"?, "artist"?, "title"?, "lines": [{"start"?, "text"}]}.
nlohmann::ordered_json lyrics_json(const Lyrics& lyrics);

} // namespace tavrin::server
