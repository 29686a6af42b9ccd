#include "server/library_builder.h"

#include "server/digest.h"
#include "server/http_util.h"
#include "server/track_lyrics.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace tavrin::server {
namespace {
using ordered_json = nlohmann::ordered_json;

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

// The form in which names are compared: trimmed, then folded as searches fold them.
std::string fold(std::string_view text) {
    return fold_for_search(trim(text));
}

// The first of the texts that is not blank, trimmed; empty when all are.
std::string first_of(std::initializer_list<std::string_view> texts) {
    for (const auto text : texts)
        if (std::string t = trim(text); !t.empty()) return t;
    return {};
}

std::vector<std::string> split_path(const std::string& relative) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t slash = relative.find('/', start);
        parts.push_back(relative.substr(start, slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

std::string join(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// "CD2", "cd 02", "Disc 2", "Disk-2", "Диск 2", "CD1 - The Beginning" -> the disc's number;
// 0 for any other folder name.
int disc_folder_number(const std::string& name) {
    const std::string f = fold(name);
    size_t i = std::string::npos;
    for (const std::string_view prefix : {"cd", "disc", "disk", "диск"})
        if (f.compare(0, prefix.size(), prefix) == 0) i = prefix.size();
    if (i == std::string::npos) return 0;
    while (i < f.size() && (f[i] == ' ' || f[i] == '-' || f[i] == '_' || f[i] == '.'))
        ++i;
    int number = 0;
    size_t digits = 0;
    for (; i < f.size() && f[i] >= '0' && f[i] <= '9' && digits < 3; ++i, ++digits)
        number = number * 10 + (f[i] - '0');
    if (digits == 0 || (i < f.size() && f[i] != ' ' && f[i] != '-' && f[i] != '_' && f[i] != ')')) return 0;
    return number;
}

// "03 - Title" -> {3, "Title"}; "03. Title" and "03 Title" likewise; no number -> {0, stem}.
std::pair<int, std::string> split_leading_number(const std::string& stem) {
    size_t i = 0;
    int number = 0;
    while (i < stem.size() && i < 4 && stem[i] >= '0' && stem[i] <= '9') {
        number = number * 10 + (stem[i] - '0');
        ++i;
    }
    if (i == 0 || i == stem.size()) return {0, stem};
    size_t j = i;
    while (j < stem.size() && (stem[j] == ' ' || stem[j] == '-' || stem[j] == '.' || stem[j] == '_'))
        ++j;
    if (j == i || j == stem.size()) return {0, stem};
    return {number, stem.substr(j)};
}

std::string stem_of(const std::string& file_name) {
    const auto dot = file_name.rfind('.');
    return dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

struct Track {
    const LibraryFile* file = nullptr;
    std::string own_dir;   // the file's folder
    std::string album_dir; // the same, without a disc folder
    std::string disc_title;
    int disc = 1;
    int number = 0;
    std::string title;
    std::string artist;
    std::string album_title;
    std::string album_artist;
    std::string album_id;
    std::string folder_artist; // what the folders say, for tracks whose tags are silent
    std::string folder_album;
};

struct Album {
    std::string key;
    std::vector<Track> tracks;
};

// What the folders say where the tags are silent.
struct FolderHints {
    std::string artist;
    std::string album;
    int disc = 0;
    std::string disc_title;
};

FolderHints folder_hints(std::vector<std::string> dirs) {
    FolderHints h;
    if (!dirs.empty()) {
        if (const int disc = disc_folder_number(dirs.back())) {
            h.disc = disc;
            h.disc_title = dirs.back();
            dirs.pop_back();
        }
    }
    if (dirs.empty()) return h;
    const std::string& last = dirs.back();
    const auto dash = last.find(" - ");
    const bool under_artist = dirs.size() >= 2;
    if (dash != std::string::npos &&
        (!under_artist || fold(dirs[dirs.size() - 2]) == fold(last.substr(0, dash)))) {
        h.artist = trim(last.substr(0, dash));
        h.album = trim(last.substr(dash + 3));
    } else {
        h.album = last;
        if (under_artist) h.artist = dirs[dirs.size() - 2];
    }
    return h;
}

// The album named by the tagged files of one folder, when they all name the same one.
struct FolderAlbum {
    std::string title, album_artist, album_id;
    bool ambiguous = false;
    std::string artist; // the artist of its tracks, when they all name the same one
    bool mixed_artists = false;
};

// What the files of one folder that name one album title say about its album artist and id.
struct TitleGroup {
    std::string album_artist, album_id; // the first named
    bool several_album_artists = false;
    bool several_album_ids = false;
};

std::optional<std::string> find_image(const std::unordered_map<std::string, std::vector<std::string>>& images,
                                      const std::string& dir, std::initializer_list<std::string_view> stems) {
    const auto it = images.find(dir);
    if (it == images.end()) return std::nullopt;
    for (const auto stem : stems)
        for (const std::string_view ext : {".jpg", ".jpeg", ".png", ".webp"})
            for (const auto& name : it->second)
                if (fold(name) == std::string(stem) + std::string(ext))
                    return dir.empty() ? name : dir + "/" + name;
    return std::nullopt;
}

std::string cover_url(const std::string& relative) {
    return "/cover/" + percent_encode_path(relative);
}

int year_of(const Album& album) {
    int year = 0;
    for (const auto& t : album.tracks)
        if (t.file->info->year > 0 && (year == 0 || t.file->info->year < year)) year = t.file->info->year;
    return year;
}

bool has_sidecar(const std::unordered_set<std::string>& lyrics, const std::string& relative) {
    return !lyrics.empty() &&
           (lyrics.count(lyrics_sidecar_of(relative)) || lyrics.count(lyrics_sidecar_of(relative, ".LRC")));
}

ordered_json album_record(const Album& album, const std::string& listing_artist, const std::string& album_id,
                          const std::unordered_map<std::string, std::vector<std::string>>& images,
                          const std::unordered_set<std::string>& lyrics) {
    const Track& first = album.tracks.front();
    ordered_json record = ordered_json::object();
    record["title"] = first.album_title;
    record["album_id"] = album_id;
    std::optional<std::string> cover = find_image(images, first.album_dir, {"cover", "folder", "front"});
    if (!cover && first.own_dir != first.album_dir)
        cover = find_image(images, first.own_dir, {"cover", "folder", "front"});
    if (!cover) // the cover route answers an audio file's embedded picture
        for (const auto& t : album.tracks)
            if (t.file->info->has_picture) {
                cover = t.file->relative;
                break;
            }
    if (cover) record["cover"] = cover_url(*cover);

    std::set<int> discs;
    for (const auto& t : album.tracks)
        discs.insert(t.disc);
    const bool multi_disc = discs.size() > 1;
    auto tracks = ordered_json::array();
    // Tracks without a number come after the numbered ones of their disc and count on from
    // the highest number there, so that no two tracks of a disc share one.
    std::map<int, int> last_in_disc;
    for (const auto& t : album.tracks) {
        ordered_json rec = ordered_json::object();
        rec["title"] = t.title;
        rec["url"] = "/stream/" + percent_encode_path(t.file->relative);
        if (t.file->info->duration_ms > 0) rec["duration"] = t.file->info->duration_ms;
        const AudioInfo& info = *t.file->info;
        if (info.track_gain) rec["replaygain_track_gain"] = *info.track_gain;
        if (info.track_peak) rec["replaygain_track_peak"] = *info.track_peak;
        if (info.album_gain) rec["replaygain_album_gain"] = *info.album_gain;
        if (info.album_peak) rec["replaygain_album_peak"] = *info.album_peak;
        if (info.has_lyrics || has_sidecar(lyrics, t.file->relative)) rec["has_lyrics"] = true;
        if (t.artist != listing_artist) rec["artist_name"] = t.artist;
        int& last = last_in_disc[t.disc];
        last = t.number > 0 ? t.number : last + 1;
        if (multi_disc) {
            rec["disc_number"] = t.disc;
            rec["disc_track_number"] = last;
        }
        tracks.push_back(std::move(rec));
    }
    record["tracks"] = std::move(tracks);
    if (multi_disc) {
        auto records = ordered_json::array();
        for (const int d : discs) {
            ordered_json disc = ordered_json::object();
            disc["number"] = d;
            for (const auto& t : album.tracks)
                if (t.disc == d && !t.disc_title.empty()) {
                    disc["title"] = t.disc_title;
                    break;
                }
            records.push_back(std::move(disc));
        }
        record["discs"] = std::move(records);
    }
    return record;
}

} // namespace

ordered_json build_library(const std::vector<LibraryFile>& files,
                           const std::unordered_map<std::string, std::vector<std::string>>& images,
                           const std::unordered_set<std::string>& lyrics) {
    // Pass 1: what each file says on its own.
    std::vector<Track> tracks;
    tracks.reserve(files.size());
    for (const auto& file : files) {
        const AudioInfo& info = *file.info;
        std::vector<std::string> parts = split_path(file.relative);
        const std::string name = parts.back();
        parts.pop_back();
        const FolderHints hints = folder_hints(parts);
        Track t;
        t.file = &file;
        t.own_dir = join(parts, parts.size());
        t.album_dir = join(parts, parts.size() - (hints.disc ? 1 : 0));
        t.disc_title = hints.disc_title;
        t.disc = info.disc > 0 ? info.disc : (hints.disc > 0 ? hints.disc : 1);
        const auto [file_number, file_title] = split_leading_number(stem_of(name));
        t.number = info.track > 0 ? info.track : file_number;
        t.title = !trim(info.title).empty() ? info.title : file_title;
        t.album_title = trim(info.album);
        t.album_artist = trim(info.album_artist);
        t.album_id = trim(info.album_id);
        // Artist and untagged albums are settled in pass 3, once every folder's album is known.
        t.folder_artist = hints.artist;
        t.folder_album = hints.album;
        tracks.push_back(std::move(t));
    }

    // Pass 2: files of one folder that name one album title make one album as long as they
    // name no two different album artists. Collections tagged by several hands often leave the
    // album artist or the MusicBrainz id off a few bonus tracks: those take the album artist
    // and the one id that the rest name, and keep their own track artists. Two album artists
    // for one title are two real albums that happen to share a name and a folder.
    std::unordered_map<std::string, TitleGroup> title_groups;
    const auto group_key = [](const Track& t) { return t.album_dir + '\x1f' + fold(t.album_title); };
    for (const auto& t : tracks) {
        if (t.album_title.empty()) continue;
        TitleGroup& g = title_groups[group_key(t)];
        if (!t.album_artist.empty()) {
            if (g.album_artist.empty())
                g.album_artist = t.album_artist;
            else if (fold(g.album_artist) != fold(t.album_artist))
                g.several_album_artists = true;
        }
        if (!t.album_id.empty()) {
            if (g.album_id.empty())
                g.album_id = t.album_id;
            else if (g.album_id != t.album_id)
                g.several_album_ids = true;
        }
    }
    for (auto& t : tracks) {
        if (t.album_title.empty()) continue;
        const TitleGroup& g = title_groups.at(group_key(t));
        if (g.several_album_artists) continue;
        if (t.album_artist.empty()) t.album_artist = g.album_artist;
        if (t.album_id.empty() && !g.several_album_ids) t.album_id = g.album_id;
    }

    // The album that each folder's tagged files agree on, for the untagged files among them.
    std::unordered_map<std::string, FolderAlbum> folder_albums;
    for (const auto& t : tracks) {
        if (t.album_title.empty()) continue;
        const std::string artist = trim(t.file->info->artist);
        auto [it, fresh] = folder_albums.try_emplace(t.album_dir);
        FolderAlbum& fa = it->second;
        if (fresh)
            fa = {t.album_title, t.album_artist, t.album_id, false, artist, false};
        else if (fold(fa.title) != fold(t.album_title) || fold(fa.album_artist) != fold(t.album_artist))
            fa.ambiguous = true;
        else if (fold(fa.artist) != fold(artist))
            fa.mixed_artists = true;
    }

    // Pass 3: settle every track's album and artist, and group the tracks into albums.
    std::vector<Album> albums;
    std::unordered_map<std::string, size_t> album_index;
    for (auto& t : tracks) {
        const AudioInfo& info = *t.file->info;
        std::string key;
        if (t.album_title.empty()) {
            const auto fa = folder_albums.find(t.album_dir);
            if (fa != folder_albums.end() && !fa->second.ambiguous) {
                // An untagged file among tagged ones belongs to their album.
                t.album_title = fa->second.title;
                if (t.album_artist.empty()) t.album_artist = fa->second.album_artist;
                if (t.album_id.empty()) t.album_id = fa->second.album_id;
                if (t.folder_artist.empty() && !fa->second.mixed_artists) t.folder_artist = fa->second.artist;
            } else {
                const std::string artist = first_of({info.artist, info.album_artist, t.folder_artist});
                if (!t.folder_album.empty() && fold(t.folder_album) != fold(artist)) {
                    t.album_title = t.folder_album;
                } else {
                    // Loose in the music folder or in its artist's folder, without an album tag:
                    // a single, an album of its own.
                    t.album_title = t.title;
                    key = "single:" + t.file->relative;
                }
            }
        }
        t.artist = first_of({info.artist, t.album_artist, t.folder_artist});
        if (t.artist.empty()) t.artist = UNKNOWN_ARTIST;
        if (key.empty()) {
            if (!t.album_id.empty())
                key = "mbid:" + t.album_id;
            else if (!t.album_artist.empty())
                key = "artist:" + fold(t.album_artist) + '\x1f' + fold(t.album_title);
            else
                key = "folder:" + t.album_dir + '\x1f' + fold(t.album_title);
        }
        const auto [it, fresh] = album_index.try_emplace(key, albums.size());
        if (fresh) albums.push_back({key, {}});
        albums[it->second].tracks.push_back(std::move(t));
    }

    // Pass 4: list each album under its artists.
    struct ArtistEntry {
        std::string name;
        std::vector<std::string> folders; // where an artist picture may lie
        std::vector<std::pair<std::tuple<int, std::string, std::string>, ordered_json>> albums;
    };
    std::vector<ArtistEntry> artists;
    std::unordered_map<std::string, size_t> artist_index;
    for (auto& album : albums) {
        std::stable_sort(album.tracks.begin(), album.tracks.end(), [](const Track& a, const Track& b) {
            if (a.disc != b.disc) return a.disc < b.disc;
            const int an = a.number > 0 ? a.number : INT_MAX;
            const int bn = b.number > 0 ? b.number : INT_MAX;
            if (an != bn) return an < bn;
            return a.file->relative < b.file->relative;
        });
        std::string album_artist, album_id;
        for (const auto& t : album.tracks) {
            if (album_artist.empty()) album_artist = t.album_artist;
            if (album_id.empty()) album_id = t.album_id;
        }
        // Stable across scans and restarts: derived from what makes the album one.
        if (album_id.empty()) album_id = sha1_hex(album.key).substr(0, 16);
        std::vector<std::string> listing;
        if (!album_artist.empty()) {
            listing.push_back(album_artist);
        } else {
            std::set<std::string> seen;
            for (const auto& t : album.tracks)
                if (seen.insert(fold(t.artist)).second) listing.push_back(t.artist);
        }
        const int year = year_of(album);
        const std::string& album_dir = album.tracks.front().album_dir;
        for (const auto& name : listing) {
            const auto [it, fresh] = artist_index.try_emplace(fold(name), artists.size());
            if (fresh) artists.push_back({name, {}, {}});
            ArtistEntry& artist = artists[it->second];
            // "Artist/Album/..." or singles in "Artist/": that folder may hold the artist's picture.
            const auto slash = album_dir.rfind('/');
            const std::string last = slash == std::string::npos ? album_dir : album_dir.substr(slash + 1);
            const std::string parent =
                slash == std::string::npos ? std::string() : album_dir.substr(0, slash);
            const auto parent_slash = parent.rfind('/');
            const std::string parent_name =
                parent_slash == std::string::npos ? parent : parent.substr(parent_slash + 1);
            if (!album_dir.empty() && fold(last) == fold(name))
                artist.folders.push_back(album_dir);
            else if (!parent.empty() && fold(parent_name) == fold(name))
                artist.folders.push_back(parent);
            artist.albums.emplace_back(
                std::make_tuple(year > 0 ? year : INT_MAX, fold(album.tracks.front().album_title), album_id),
                album_record(album, artist.name, album_id, images, lyrics));
        }
    }

    std::stable_sort(artists.begin(), artists.end(), [](const ArtistEntry& a, const ArtistEntry& b) {
        const std::string fa = fold(a.name), fb = fold(b.name);
        return fa != fb ? fa < fb : a.name < b.name;
    });
    auto library = ordered_json::array();
    for (auto& artist : artists) {
        ordered_json record = ordered_json::object();
        record["artist"] = artist.name;
        for (const auto& folder : artist.folders)
            if (const auto picture = find_image(images, folder, {"artist", "folder"})) {
                record["cover"] = cover_url(*picture);
                break;
            }
        // Albums in the order they came out; those without a year after, by title.
        std::stable_sort(artist.albums.begin(), artist.albums.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        auto list = ordered_json::array();
        for (auto& entry : artist.albums)
            list.push_back(std::move(entry.second));
        record["albums"] = std::move(list);
        library.push_back(std::move(record));
    }
    return library;
}

std::string fold_for_search(std::string_view text) {
    std::string s(text);
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 'A' && c <= 'Z') {
            s[i] = char(c + 32);
        } else if ((c == 0xD0 || c == 0xD1) && i + 1 < s.size()) {
            const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            unsigned lower = cp;
            if (cp >= 0x410 && cp <= 0x42F)
                lower = cp + 0x20;
            else if (cp >= 0x400 && cp <= 0x40F)
                lower = cp + 0x50;
            s[i] = char(0xC0 | (lower >> 6));
            s[i + 1] = char(0x80 | (lower & 0x3F));
            ++i;
        }
    }
    return s;
}

} // namespace tavrin::server
