#pragma once

// Lyrics without Qt, shared by the client and the server: the lines of a song's text, synced
// (each with its start) or plain, and the reading of LRC files and of text in the encodings that
// lyrics files come in.
//
// LRC: "[mm:ss.xx]text" lines, several stamps on one line for a repeated line, "[offset:±ms]"
// (positive: the lines come sooner), "[ar:]", "[ti:]", "[la:]" and other "[key:value]" tags,
// enhanced "<mm:ss.xx>" word stamps (read as the line's stamp when the line has none). Stamps
// may come in any order: the lines are sorted by their start. A text without any stamp is plain.
//
// Input is bounded: only the first MAX_LYRICS_BYTES are read, and at most MAX_LYRICS_LINES lines
// kept, so a damaged or hostile file costs a bounded amount of memory and time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

inline constexpr std::size_t MAX_LYRICS_BYTES = 2u * 1024u * 1024u;
inline constexpr std::size_t MAX_LYRICS_LINES = 100'000;

struct LyricsLine {
    long long start_ms = -1; // -1 in plain lyrics
    std::string text;
    bool operator==(const LyricsLine&) const = default;
};

struct Lyrics {
    bool synced = false;
    std::vector<LyricsLine> lines;
    std::string language; // ISO 639 as the source gave it; empty when unknown
    std::string artist;   // as the source names them ("[ar:]", "[ti:]"); empty when it does not
    std::string title;

    bool empty() const { return lines.empty(); }
    // The text as plain lines joined by '\n'.
    std::string plain_text() const;
    bool operator==(const Lyrics&) const = default;
};

// Bytes of a lyrics file or tag as UTF-8: a UTF-8 or UTF-16 byte order mark decides; without
// one, valid UTF-8 is taken as it is, and anything else is read as Windows-1251 (lyrics files
// without a mark that are not UTF-8 are, in practice, Cyrillic ones saved by Windows tools; the
// Latin-1 letters they might hold instead come out as Cyrillic ones, never as broken text).
std::string lyrics_text_to_utf8(std::string_view bytes);

// The lines of an LRC text (already UTF-8): synced when any line has a stamp, else plain.
Lyrics parse_lrc(std::string_view text);

// Plain lyrics: the text's lines as they are, trailing blank lines dropped.
Lyrics plain_lyrics(std::string_view text);

// Index of the line that is sung at `position_ms` in synced lines sorted by start: the last that
// has started; -1 before the first.
int current_lyrics_line(const std::vector<LyricsLine>& lines, long long position_ms);

} // namespace tavrin
