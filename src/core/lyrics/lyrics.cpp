/*
 * Turns raw lyrics bytes into bounded UTF-8 and parses that text into lines, either timed LRC
 * lines or plain ones. lyrics_text_to_utf8 picks a decoder by byte order mark, or by whether the
 * text is valid UTF-8, and cuts each result to MAX_LYRICS_BYTES on a character boundary. parse_lrc
 * and plain_lyrics split the text with for_each_line and stop at MAX_LYRICS_LINES; parse_lrc reads
 * bracketed stamps and tags, strips word stamps and sorts timed lines by start.
 * current_lyrics_line then finds the sung line by binary search over those sorted starts.
 */
#include "core/lyrics/lyrics.h"

#include "core/text/unicode_basics.h"

#include <algorithm>
#include <optional>

namespace tavrin {
namespace {

// Windows-1251, bytes 0x80..0xBF (0xC0..0xFF are U+0410..U+044F in order). 0x98 is unassigned.
constexpr char16_t CP1251_HIGH[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// Encodes one code point as one to four bytes; callers here pass at most the largest value a
// surrogate pair can form.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string from_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char32_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
    };
    // Units are read two bytes at a time, so a trailing odd byte is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // A high half joins the next unit only when that unit is a low half: D800 then DC00 gives
        // 0x10000. Otherwise the high half stays alone and becomes U+FFFD below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD; // a lone half of a pair
        append_utf8(out, c);
    }
    return out;
}

// ASCII bytes are skipped directly; any other byte must begin a sequence that decode_utf8_at
// accepts, and a zero length means it does not.
bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c = 0;
        const size_t n = decode_utf8_at(text, i, c);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Each byte that starts no well-formed sequence becomes U+FFFD.
std::string repair_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i++];
            continue;
        }
        char32_t c = 0;
        const size_t n = decode_utf8_at(text, i, c);
        if (n == 0) {
            append_utf8(out, 0xFFFD);
            ++i;
        } else {
            // A well-formed sequence is copied as its original bytes rather than encoded again.
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string from_cp1251(std::string_view bytes) {
    std::string out;
    // Non-ASCII bytes become two or three UTF-8 bytes, so twice the input is a starting reserve.
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out += ch;
        else if (b >= 0xC0)
            append_utf8(out, 0x0410 + (b - 0xC0));
        else
            append_utf8(out, CP1251_HIGH[b - 0x80]);
    }
    return out;
}

// Cuts UTF-8 text to at most `max` bytes without splitting a character.
std::string_view cut_utf8(std::string_view text, size_t max) {
    if (text.size() <= max) return text;
    size_t end = max;
    // text[max] exists because the text is longer than max. Stepping back over continuation bytes
    // stops at the lead byte of a split character, which is then cut too: with max 5 and a
    // two-byte character at 4..5, text[5] is a continuation, end becomes 4, and four bytes remain.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // '\r' is trimmed only at the end, where a CRLF line ending leaves it.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// "mm:ss", "mm:ss.x", "mm:ss.xx", "mm:ss.xxx", "mm:ss:xx" -> milliseconds.
std::optional<long long> parse_stamp(std::string_view s) {
    size_t i = 0;
    long long minutes = 0;
    size_t digits = 0;
    // Minutes take at most five digits, which keeps the total far from overflow.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 5; ++i, ++digits)
        minutes = minutes * 10 + (s[i] - '0');
    if (digits == 0 || i >= s.size() || s[i] != ':') return std::nullopt;
    ++i;
    long long seconds = 0;
    digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 2; ++i, ++digits)
        seconds = seconds * 10 + (s[i] - '0');
    // Seconds take one or two digits and must be below 60.
    if (digits == 0 || seconds >= 60) return std::nullopt;
    long long ms = 0;
    if (i < s.size()) {
        if (s[i] != '.' && s[i] != ':') return std::nullopt;
        ++i;
        // The fraction is read as tenths, hundredths, then thousandths: "01:02.5" gives 500 ms,
        // 62500 in all, and "00:01:25" gives 1250. Digits past the third add nothing, because
        // scale has reached 0.
        long long scale = 100;
        digits = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
            ms += (s[i] - '0') * scale;
            scale /= 10;
        }
        // Anything after the fraction rejects the whole stamp, so the bracket is not taken as a
        // time.
        if (digits == 0 || i != s.size()) return std::nullopt;
    }
    return (minutes * 60 + seconds) * 1000 + ms;
}

std::optional<long long> parse_offset(std::string_view s) {
    s = trim_ascii(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // At most nine digits keeps the value below 10^9, so it cannot overflow.
    if (s.empty() || s.size() > 9) return std::nullopt;
    long long value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// Only ASCII letters are lowered, so UTF-8 bytes pass through unchanged.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// Removes the enhanced word stamps ("<mm:ss.xx>") from a line's text; the first one found is
// given back, as the line's start for a line without a stamp of its own.
std::string strip_word_stamps(std::string_view text, std::optional<long long>& first) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // A '<' with no closing '>', or whose content is not a stamp, stays in the text.
        if (text[i] == '<') {
            const size_t close = text.find('>', i + 1);
            if (close != std::string_view::npos) {
                if (const auto stamp = parse_stamp(text.substr(i + 1, close - i - 1))) {
                    // Only the first stamp is handed back; later ones are still removed with their
                    // brackets.
                    if (!first) first = stamp;
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    return out;
}

template <typename Fn> void for_each_line(std::string_view text, Fn&& fn) {
    size_t start = 0;
    // The <= lets an empty text, or one ending in '\n', give a last empty line. fn stops the walk
    // by returning false.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!fn(line)) return;
        if (end == text.size()) return;
        start = end + 1;
    }
}

void drop_trailing_blank_lines(std::vector<LyricsLine>& lines) {
    while (!lines.empty() && trim_ascii(lines.back().text).empty())
        lines.pop_back();
}

} // namespace

// Lines are joined without a trailing newline, and an empty list gives an empty string.
std::string Lyrics::plain_text() const {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i].text;
    }
    return out;
}

std::string lyrics_text_to_utf8(std::string_view bytes) {
    // After a UTF-8 mark the bytes are repaired, then cut again, because the U+FFFD replacements
    // can make the text longer than its input.
    const auto starts_with = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    // A file that says it is UTF-8 and is not, here and there, keeps its readable part.
    if (starts_with("\xEF\xBB\xBF"))
        return std::string(cut_utf8(repair_utf8(bytes.substr(3, MAX_LYRICS_BYTES)), MAX_LYRICS_BYTES));
    if (starts_with("\xFF\xFE") || starts_with("\xFE\xFF")) {
        // FE FF marks big-endian and FF FE little-endian. Twice the limit is read because each
        // UTF-16 unit gives at least one UTF-8 byte; the output is then cut.
        const bool big = bytes[0] == '\xFE';
        return std::string(
            cut_utf8(from_utf16(bytes.substr(2, 2 * MAX_LYRICS_BYTES), big), MAX_LYRICS_BYTES));
    }
    // Keeping bytes past the limit lets cut_utf8 see whether a character is split at the limit.
    bytes = bytes.substr(0, MAX_LYRICS_BYTES + 3);
    // A character cut at the end of the bounded read must not turn a UTF-8 file into CP1251.
    std::string_view whole = cut_utf8(bytes, std::min(bytes.size(), MAX_LYRICS_BYTES));
    if (is_valid_utf8(whole)) return std::string(whole);
    // Every byte maps to a character here, so this path always gives text; it is cut again because
    // it can grow past the limit.
    return std::string(cut_utf8(from_cp1251(bytes.substr(0, MAX_LYRICS_BYTES)), MAX_LYRICS_BYTES));
}

Lyrics parse_lrc(std::string_view text) {
    text = cut_utf8(text, MAX_LYRICS_BYTES);
    Lyrics out;
    long long offset = 0;
    std::vector<LyricsLine> synced, plain;
    std::vector<long long> stamps;
    for_each_line(text, [&](std::string_view line) {
        // Reading stops once synced lines reach the limit; plain lines are bounded separately
        // below.
        if (synced.size() >= MAX_LYRICS_LINES) return false;
        stamps.clear();
        std::string_view rest = trim_ascii(line);
        bool tag_only = false;
        // Leading brackets are read one after another, so "[00:10][00:20]chorus" collects two
        // stamps for one text.
        while (!rest.empty() && rest.front() == '[') {
            const size_t close = rest.find(']');
            if (close == std::string_view::npos) break;
            const std::string_view inside = rest.substr(1, close - 1);
            if (const auto stamp = parse_stamp(inside)) {
                stamps.push_back(*stamp);
            } else {
                const size_t colon = inside.find(':');
                // A bracket that is neither a stamp nor a key:value tag ends the scan; it and
                // everything after it stay in the text.
                if (colon == std::string_view::npos || colon == 0) break;
                const std::string key = lower_ascii(trim_ascii(inside.substr(0, colon)));
                // Keys may hold only letters and '#', so a bracket whose key has digits or spaces
                // is treated as text.
                if (key.find_first_not_of("abcdefghijklmnopqrstuvwxyz#") != std::string::npos) break;
                const std::string_view value = trim_ascii(inside.substr(colon + 1));
                if (key == "offset") {
                    if (const auto o = parse_offset(value)) offset = *o;
                } else if (key == "ar") {
                    out.artist = value;
                } else if (key == "ti") {
                    out.title = value;
                } else if (key == "la" || key == "lang" || key == "language") {
                    out.language = value;
                }
                // Unknown tags are still consumed, so they never show in the lyrics.
                tag_only = true;
            }
            rest = trim_ascii(rest.substr(close + 1));
        }
        std::optional<long long> word_stamp;
        std::string words = strip_word_stamps(rest, word_stamp);
        const std::string_view clean = trim_ascii(words);
        // A word stamp is used only when the line has no bracket stamp.
        if (stamps.empty() && word_stamp) stamps.push_back(*word_stamp);
        if (stamps.empty()) {
            // A line that is only tags ("[ar:...]") is no part of the text.
            if (!(tag_only && clean.empty()) && plain.size() < MAX_LYRICS_LINES)
                plain.push_back({-1, std::string(clean)});
            return true;
        }
        // Each stamp gets its own copy of the text, so a repeated chorus appears at each of its
        // starts.
        for (const long long s : stamps) {
            if (synced.size() >= MAX_LYRICS_LINES) break;
            synced.push_back({s, std::string(clean)});
        }
        return true;
    });
    // Plain lines are used only when no line had a stamp; otherwise untimed lines are dropped.
    if (synced.empty()) {
        // Blank lines before the text are noise of the file, those within it are stanza breaks.
        auto first =
            std::find_if(plain.begin(), plain.end(), [](const LyricsLine& l) { return !l.text.empty(); });
        plain.erase(plain.begin(), first);
        drop_trailing_blank_lines(plain);
        out.lines = std::move(plain);
        return out;
    }
    // The offset is subtracted: "[offset:500]" moves a 1000 ms line to 500 ms, and a start pushed
    // below zero is held at 0.
    for (auto& line : synced)
        line.start_ms = std::max(0LL, line.start_ms - offset);
    // A stable sort keeps file order among lines with equal starts.
    std::stable_sort(synced.begin(), synced.end(),
                     [](const LyricsLine& a, const LyricsLine& b) { return a.start_ms < b.start_ms; });
    out.synced = true;
    out.lines = std::move(synced);
    return out;
}

Lyrics plain_lyrics(std::string_view text) {
    text = cut_utf8(text, MAX_LYRICS_BYTES);
    Lyrics out;
    for_each_line(text, [&](std::string_view line) {
        if (out.lines.size() >= MAX_LYRICS_LINES) return false;
        // Each line is trimmed of ASCII spaces and tabs, and blank lines inside the text stay as
        // stanza breaks.
        out.lines.push_back({-1, std::string(trim_ascii(line))});
        return true;
    });
    auto first =
        std::find_if(out.lines.begin(), out.lines.end(), [](const LyricsLine& l) { return !l.text.empty(); });
    out.lines.erase(out.lines.begin(), first);
    drop_trailing_blank_lines(out.lines);
    return out;
}

int current_lyrics_line(const std::vector<LyricsLine>& lines, long long position_ms) {
    const auto it = std::upper_bound(lines.begin(), lines.end(), position_ms,
                                     [](long long pos, const LyricsLine& l) { return pos < l.start_ms; });
    return static_cast<int>(it - lines.begin()) - 1;
}

} // namespace tavrin
