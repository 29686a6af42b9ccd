// Fuzzes the reading of lyrics files (encodings, LRC) with arbitrary bytes, as a sidecar on the
// server or an answer of LRCLIB would bring them, and stops at the first input that breaks a
// property the parser promises: valid UTF-8 out, bounded size, synced lines sorted and not
// before the start, the current line found where the lines say.

#include "core/lyrics/lyrics.h"
#include "core/text/unicode_basics.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tavrin;

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

bool valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t n = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decode_utf8_at(text, i, c);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void check(const Lyrics& lyrics) {
    require(lyrics.lines.size() <= MAX_LYRICS_LINES, "at most MAX_LYRICS_LINES lines");
    size_t bytes = 0;
    for (const auto& line : lyrics.lines) {
        bytes += line.text.size();
        require(lyrics.synced ? line.start_ms >= 0 : line.start_ms == -1, "starts only on synced lines");
    }
    require(bytes <= MAX_LYRICS_BYTES, "at most MAX_LYRICS_BYTES of text");
    if (!lyrics.synced) return;
    require(std::is_sorted(lyrics.lines.begin(), lyrics.lines.end(),
                           [](const LyricsLine& a, const LyricsLine& b) { return a.start_ms < b.start_ms; }),
            "synced lines sorted by start");
    for (const long long at : {0LL, 1000LL, 60'000LL}) {
        const int line = current_lyrics_line(lyrics.lines, at);
        require(line >= -1 && line < int(lyrics.lines.size()), "the current line is a line or none");
        if (line >= 0) require(lyrics.lines[size_t(line)].start_ms <= at, "the current line has started");
        if (line + 1 < int(lyrics.lines.size()))
            require(lyrics.lines[size_t(line + 1)].start_ms > at, "the next line has not started");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = lyrics_text_to_utf8(bytes);
    require(valid_utf8(text), "the text is valid UTF-8");
    require(text.size() <= MAX_LYRICS_BYTES, "the text is bounded");
    const Lyrics lrc = parse_lrc(text);
    check(lrc);
    for (const auto& line : lrc.lines)
        require(valid_utf8(line.text), "lines are valid UTF-8");
    check(plain_lyrics(text));
    return 0;
}
