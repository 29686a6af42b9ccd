/*
 * Finds lyrics in an audio file's tags and turns them into Lyrics values. read_tag_lyrics opens
 * the file with TagLib and looks first at the ID3v2 tag of MPEG, FLAC, WAV and AIFF files (SYLT
 * frames, then USLT frames), then at the LYRICS and UNSYNCEDLYRICS items of the generic property
 * map. The first synced result ends the search; otherwise the first plain one found is kept. SYLT
 * time stamps are written out as LRC text and parsed like every other source. has_tag_lyrics
 * answers only whether non-blank lyrics exist, for a file already opened.
 */
#include "server/tag_lyrics.h"

#include <taglib/aifffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/wavfile.h>

#include <initializer_list>

namespace tavrin::server {
namespace fs = std::filesystem;
namespace {

// Property-map keys, tried in this order by both has_tag_lyrics and read_tag_lyrics.
constexpr std::initializer_list<const char*> LYRICS_KEYS = {"LYRICS", "UNSYNCEDLYRICS"};

// Yields the ID3v2 tag only for these four container types, and only when the file has one; any
// other file gives null, so callers fall back to the property map alone.
TagLib::ID3v2::Tag* id3v2_of(TagLib::File* file) {
    if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) return f->hasID3v2Tag() ? f->ID3v2Tag() : nullptr;
    if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) return f->hasID3v2Tag() ? f->ID3v2Tag() : nullptr;
    if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file))
        return f->hasID3v2Tag() ? f->ID3v2Tag() : nullptr;
    if (auto* f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) return f->hasID3v2Tag() ? f->tag() : nullptr;
    return nullptr;
}

// Only space, tab, CR and LF count as blank, so an empty string is blank too.
bool is_blank(const TagLib::String& s) {
    for (auto it = s.begin(); it != s.end(); ++it)
        if (*it != ' ' && *it != '\t' && *it != '\r' && *it != '\n') return false;
    return true;
}

// "eng", "rus": a three-letter code; taggers write "XXX" (or nothing) for an unknown one.
std::string language_of(const TagLib::ByteVector& code) {
    // Examples: "ENG" gives "eng", "en" gives nothing, "e1g" gives nothing, "XXX" gives nothing.
    if (code.size() != 3) return {};
    std::string out;
    for (const char c : code) {
        // ASCII upper case to lower by adding 32: 'E' (69) becomes 'e' (101).
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        if (lower < 'a' || lower > 'z') return {};
        out += lower;
    }
    return out == "xxx" ? std::string() : out;
}

// MPEG frames to milliseconds, by the samples a frame of the stream holds.
std::optional<double> ms_per_mpeg_frame(TagLib::File* file) {
    auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file);
    const auto* props = mpeg ? mpeg->audioProperties() : nullptr;
    if (!props || props->sampleRate() <= 0) return std::nullopt;
    int samples = 1152;
    if (props->layer() == 1)
        samples = 384;
    else if (props->layer() == 3 && props->version() != TagLib::MPEG::Header::Version1)
        samples = 576;
    // Example: 1152 samples at 44100 Hz give about 26.12 ms a frame; 576 samples at 22050 Hz give
    // the same.
    return samples * 1000.0 / props->sampleRate();
}

// A SYLT frame as lyrics: synced when its time stamps can be read as times, else its texts as
// plain lines (a frame whose time base is unknown, or counted in frames of a stream whose
// frame length is unknown, still holds the words).
std::optional<Lyrics> from_sylt(const TagLib::ID3v2::SynchronizedLyricsFrame& frame, TagLib::File* file) {
    const auto entries = frame.synchedText();
    if (entries.isEmpty()) return std::nullopt;
    // scale stays empty for any other time stamp format, or when the frame length cannot be known;
    // the frame then yields plain lines.
    std::optional<double> scale;
    if (frame.timestampFormat() == TagLib::ID3v2::SynchronizedLyricsFrame::AbsoluteMilliseconds)
        scale = 1.0;
    else if (frame.timestampFormat() == TagLib::ID3v2::SynchronizedLyricsFrame::AbsoluteMpegFrames)
        scale = ms_per_mpeg_frame(file);
    std::string lrc;
    std::string plain;
    for (const auto& entry : entries) {
        // Taken as UTF-8 (the true argument), the encoding parse_lrc and plain_lyrics are given.
        std::string text = entry.text.to8Bit(true);
        // Taggers start each new line's entry with a line break.
        while (!text.empty() && (text.front() == '\n' || text.front() == '\r'))
            text.erase(0, 1);
        // A line break left inside an entry would split one timed line into several LRC lines, so
        // it becomes a space.
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        plain += text + '\n';
        if (scale) {
            // Rounded to the nearest millisecond, then split into minutes, seconds and
            // milliseconds: 83500 ms gives [01:23.500].
            const auto ms = static_cast<long long>(entry.time * *scale + 0.5);
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "[%02lld:%02lld.%03lld]", ms / 60000, ms / 1000 % 60,
                          ms % 1000);
            lrc += stamp + text + '\n';
        }
        // Stops once either text passes MAX_LYRICS_BYTES; the entry that crossed the limit is
        // already in.
        if (lrc.size() > MAX_LYRICS_BYTES || plain.size() > MAX_LYRICS_BYTES) break;
    }
    Lyrics lyrics = scale ? parse_lrc(lrc) : plain_lyrics(plain);
    // An empty result counts as no lyrics, so from_id3v2 goes on to the next frame.
    if (lyrics.empty()) return std::nullopt;
    // The frame's language is set after parsing and replaces whatever the parser found.
    lyrics.language = language_of(frame.language());
    return lyrics;
}

// Text tags always go through parse_lrc, so a value holding LRC time stamps comes out synced.
std::optional<Lyrics> from_text(const TagLib::String& text, std::string language = {}) {
    if (is_blank(text)) return std::nullopt;
    Lyrics lyrics = parse_lrc(text.to8Bit(true));
    if (lyrics.empty()) return std::nullopt;
    // A language given by the LRC text itself is kept over the USLT frame's.
    if (lyrics.language.empty()) lyrics.language = std::move(language);
    return lyrics;
}

// SYLT frames of content type Lyrics or Other are tried before USLT frames; the first synced
// result returns at once, else the first plain one from either list is returned, or nothing.
std::optional<Lyrics> from_id3v2(TagLib::ID3v2::Tag* tag, TagLib::File* file) {
    std::optional<Lyrics> plain;
    for (auto* f : tag->frameListMap()["SYLT"]) {
        const auto* sylt = dynamic_cast<const TagLib::ID3v2::SynchronizedLyricsFrame*>(f);
        if (!sylt || (sylt->type() != TagLib::ID3v2::SynchronizedLyricsFrame::Lyrics &&
                      sylt->type() != TagLib::ID3v2::SynchronizedLyricsFrame::Other))
            continue;
        if (auto lyrics = from_sylt(*sylt, file)) {
            if (lyrics->synced) return lyrics;
            if (!plain) plain = std::move(lyrics);
        }
    }
    for (auto* f : tag->frameListMap()["USLT"]) {
        const auto* uslt = dynamic_cast<const TagLib::ID3v2::UnsynchronizedLyricsFrame*>(f);
        if (!uslt) continue;
        if (auto lyrics = from_text(uslt->text(), language_of(uslt->language()))) {
            if (lyrics->synced) return lyrics;
            if (!plain) plain = std::move(lyrics);
        }
    }
    return plain;
}

} // namespace

// Parses nothing: a SYLT frame with any entries counts even when its texts are blank, and a text
// that parsing would turn into empty lyrics still counts.
bool has_tag_lyrics(TagLib::File* file, const TagLib::PropertyMap& props) {
    for (const char* key : LYRICS_KEYS) {
        const auto it = props.find(key);
        if (it != props.end())
            for (const auto& value : it->second)
                if (!is_blank(value)) return true;
    }
    if (auto* tag = id3v2_of(file)) {
        for (auto* f : tag->frameListMap()["SYLT"])
            if (const auto* sylt = dynamic_cast<const TagLib::ID3v2::SynchronizedLyricsFrame*>(f))
                if (!sylt->synchedText().isEmpty()) return true;
        for (auto* f : tag->frameListMap()["USLT"])
            if (const auto* uslt = dynamic_cast<const TagLib::ID3v2::UnsynchronizedLyricsFrame*>(f))
                if (!is_blank(uslt->text())) return true;
    }
    return false;
}

std::optional<Lyrics> read_tag_lyrics(const fs::path& path) {
    // Audio properties are read (in Fast mode) because ms_per_mpeg_frame needs the sample rate,
    // layer and version.
    TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Fast);
    if (ref.isNull() || !ref.file()->isValid()) return std::nullopt;
    std::optional<Lyrics> plain;
    if (auto* tag = id3v2_of(ref.file())) {
        plain = from_id3v2(tag, ref.file());
        // A synced ID3v2 result ends the search; a plain one is kept while the property map is
        // searched for a synced one.
        if (plain && plain->synced) return plain;
    }
    const TagLib::PropertyMap props = ref.file()->properties();
    for (const char* key : LYRICS_KEYS) {
        const auto it = props.find(key);
        if (it == props.end()) continue;
        for (const auto& value : it->second)
            if (auto lyrics = from_text(value)) {
                if (lyrics->synced) return lyrics;
                // A plain result from the property map replaces nothing found earlier; the ID3v2
                // one keeps priority.
                if (!plain) plain = std::move(lyrics);
            }
    }
    return plain;
}

} // namespace tavrin::server
