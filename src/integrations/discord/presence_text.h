#pragma once

// What the presence shows of a track: library names carry escape codes and track-number
// prefixes ("01 - Intro") that read badly in a profile.

#include <QString>

namespace tavrin::discord {

// Turns the codes "7c2".."7c6" back into "/", the double quote, "?", "*" and ":", scanning left
// to right without overlaps. Case-sensitive: "7C2" stays.
QString decode_symbols(const QString& text);

// Removes a track-number prefix ("01 - ", "7. ", "03_", "2024 ") unless too little would remain.
QString strip_leading_index(const QString& text);

// The title as shown: decoded, without its number, trimmed; "Unknown track" when that leaves
// fewer than two characters.
QString clean_track_title(const QString& raw);

// An artist or album name as shown; `fallback` when nothing remains.
QString clean_artist_or_album(const QString& raw, const QString& fallback);

} // namespace tavrin::discord
