/*
 * Finds a track's lyrics and turns them into the Tavrin API's JSON. A sidecar beside the audio
 * file is tried first, as ".lrc" and then ".LRC". It is opened relative to the music folder's
 * descriptor, read only up to a bound, converted to UTF-8 and parsed as LRC. A sidecar that is
 * missing, not a regular file, unreadable or empty after parsing falls through to the next name
 * and finally to the file's tags, read by full path.
 */
#include "server/track_lyrics.h"

#include "server/ascii.h"
#include "server/http_util.h"
#include "server/tag_lyrics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavrin::server {
namespace {

// The first bytes of an opened file, at most `max`.
std::optional<std::string> read_head(const OpenedFile& file, size_t max) {
    // Sized to the smaller of max and the file's size; a size that is zero or negative reads
    // nothing.
    std::string out(std::min(max, file.info.st_size > 0 ? static_cast<size_t>(file.info.st_size) : 0), '\0');
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t got =
            ::pread(file.fd->fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        // An interrupted read is retried. A zero return means the file ended early, for instance
        // because it shrank, so the string is cut to what was read.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    out.resize(done);
    return out;
}

std::optional<Lyrics> read_sidecar(int music_fd, const std::string& relative) {
    for (const char* extension : {".lrc", ".LRC"}) {
        const OpenedFile file = open_inside(music_fd, lyrics_sidecar_of(relative, extension));
        // Directories, devices and files that could not be opened are skipped.
        if (file.status != 200 || !S_ISREG(file.info.st_mode)) continue;
        // A UTF-16 file takes twice the bytes for the same text.
        const auto bytes = read_head(file, 2 * MAX_LYRICS_BYTES + 2);
        if (!bytes) continue;
        Lyrics lyrics = parse_lrc(lyrics_text_to_utf8(*bytes));
        // An empty result tries the next name, and in the end the tags.
        if (!lyrics.empty()) return lyrics;
    }
    return std::nullopt;
}

} // namespace

std::string lyrics_sidecar_of(const std::string& relative, const char* extension) {
    const size_t slash = relative.rfind('/');
    const size_t dot = relative.rfind('.');
    // A dot directly after the slash starts a hidden name, not an extension. "a/b.flac" gives
    // "a/b.lrc", "a/.hidden" gives "a/.hidden.lrc", and "a.b/c" gives "a.b/c.lrc".
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (has_extension ? relative.substr(0, dot) : relative) + extension;
}

bool is_lyrics_sidecar(std::string_view name) {
    // The name must be longer than the suffix and not hidden: "x.LRC" qualifies, while ".lrc" and
    // ".x.lrc" do not.
    return name.size() > 4 && name[0] != '.' && ascii_lower(name.substr(name.size() - 4)) == ".lrc";
}

std::optional<Lyrics> read_track_lyrics(int music_fd, const std::filesystem::path& music_root,
                                        const std::string& relative) {
    if (auto lyrics = read_sidecar(music_fd, relative)) return lyrics;
    return read_tag_lyrics(music_root / relative);
}

nlohmann::ordered_json lyrics_json(const Lyrics& lyrics) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["synced"] = lyrics.synced;
    if (!lyrics.language.empty()) out["lang"] = lyrics.language;
    if (!lyrics.artist.empty()) out["artist"] = lyrics.artist;
    if (!lyrics.title.empty()) out["title"] = lyrics.title;
    auto lines = nlohmann::ordered_json::array();
    for (const auto& line : lyrics.lines) {
        nlohmann::ordered_json l = nlohmann::ordered_json::object();
        // Start times are written only for synced lyrics; unsynced lines carry text alone.
        if (lyrics.synced) l["start"] = line.start_ms;
        l["text"] = line.text;
        lines.push_back(std::move(l));
    }
    out["lines"] = std::move(lines);
    return out;
}

} // namespace tavrin::server
