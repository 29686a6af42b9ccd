#include "server/library_source.h"

#include "server/ascii.h"
#include "server/digest.h"
#include "server/file_io.h"
#include "server/http_util.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <iostream>
#include <map>
#include <set>
#include <vector>

namespace tavrin::server {
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

constexpr const char* MANIFEST_NAME = "library.json";

bool is_hidden(const fs::path& p) {
    const std::string name = p.filename().string();
    return name.empty() || name.front() == '.';
}

std::vector<fs::path> sorted_entries(const fs::path& dir, bool directories) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_hidden(it->path())) continue;
        std::error_code type_ec;
        const bool is_dir = it->is_directory(type_ec);
        const bool is_file = it->is_regular_file(type_ec);
        if ((directories && is_dir) || (!directories && is_file)) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The first of the given file names (compared without regard to case) present in the folder.
std::optional<fs::path> find_named(const fs::path& dir, std::initializer_list<const char*> names) {
    const auto files = sorted_entries(dir, false);
    for (const char* wanted : names)
        for (const auto& f : files)
            if (ascii_lower(f.filename().string()) == wanted) return f;
    return std::nullopt;
}

std::string relative_to(const fs::path& root, const fs::path& p) {
    return p.lexically_relative(root).generic_string();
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

std::string cover_path_without_query(const std::string& cover) {
    return cover.substr(0, cover.find_first_of("?#"));
}

void index_cover(const ordered_json& record, std::unordered_map<std::string, std::string>& covers) {
    if (!record.is_object()) return;
    const auto it = record.find("cover");
    if (it == record.end() || !it->is_string()) return;
    const std::string path = cover_path_without_query(it->get<std::string>());
    if (path.rfind("/cover/", 0) == 0) covers.emplace(sha1_hex(path), path);
}

// Walks the artist and album records, whatever odd elements the library holds.
std::unordered_map<std::string, std::string> index_covers(const ordered_json& library) {
    std::unordered_map<std::string, std::string> covers;
    if (!library.is_array()) return covers;
    for (const auto& artist : library) {
        index_cover(artist, covers);
        if (!artist.is_object()) continue;
        const auto albums = artist.find("albums");
        if (albums == artist.end() || !albums->is_array()) continue;
        for (const auto& album : *albums)
            index_cover(album, covers);
    }
    return covers;
}

// The decoded file path behind a "/stream/" or "/cover/" link, if the value is one.
void index_file(const ordered_json& record, const char* key, std::unordered_set<std::string>& files) {
    if (!record.is_object()) return;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return;
    const std::string link = cover_path_without_query(it->get<std::string>());
    for (const std::string prefix : {"/stream/", "/cover/"})
        if (link.rfind(prefix, 0) == 0) files.insert(percent_decode(link.substr(prefix.size())));
}

std::unordered_set<std::string> index_files(const ordered_json& library) {
    std::unordered_set<std::string> files;
    if (!library.is_array()) return files;
    for (const auto& artist : library) {
        index_file(artist, "cover", files);
        if (!artist.is_object() || !artist.contains("albums") || !artist["albums"].is_array()) continue;
        for (const auto& album : artist["albums"]) {
            index_file(album, "cover", files);
            if (!album.is_object() || !album.contains("tracks") || !album["tracks"].is_array()) continue;
            for (const auto& track : album["tracks"])
                index_file(track, "url", files);
        }
    }
    return files;
}

std::optional<std::pair<long long, long long>> stat_file(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return std::make_pair(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                          static_cast<long long>(st.st_size));
}

} // namespace

LibrarySource::LibrarySource(fs::path music_dir, std::chrono::milliseconds rescan_interval)
    : _music_dir(std::move(music_dir)), _rescan_interval(rescan_interval) {}

std::shared_ptr<const LibrarySource::Snapshot> LibrarySource::current() {
    std::lock_guard lock(_mutex);
    const fs::path manifest = _music_dir / MANIFEST_NAME;
    if (const auto st = stat_file(manifest)) {
        const FileStamp stamp{st->first, st->second};
        if (!_manifest_snapshot || !_manifest_stamp || !(*_manifest_stamp == stamp)) {
            auto fresh = _load_manifest(manifest);
            // A file caught half rewritten does not throw away the last good library: it is
            // read again once its time or size changes.
            if (!fresh->ok && _manifest_snapshot && _manifest_snapshot->ok)
                std::cerr << fresh->error << "; still serving the library read before" << std::endl;
            else
                _manifest_snapshot = std::move(fresh);
            _manifest_stamp = stamp;
        }
        return _manifest_snapshot;
    }
    _manifest_stamp.reset();
    _manifest_snapshot.reset();
    const auto now = std::chrono::steady_clock::now();
    if (!_scan_snapshot || now - _last_scan >= _rescan_interval) {
        _scan_snapshot = _scan();
        _last_scan = now;
    }
    return _scan_snapshot;
}

std::optional<std::string> LibrarySource::cover_for_key(const std::string& key) {
    const auto snapshot = current();
    const auto it = snapshot->covers_by_key.find(key);
    if (it == snapshot->covers_by_key.end()) return std::nullopt;
    return it->second;
}

bool LibrarySource::lists_file(const std::string& relative) {
    return current()->files.count(relative) > 0;
}

std::shared_ptr<const LibrarySource::Snapshot> LibrarySource::_load_manifest(const fs::path& file) {
    auto snapshot = std::make_shared<Snapshot>();
    auto text = read_whole_file(file);
    if (!text) {
        snapshot->ok = false;
        snapshot->error = "library.json cannot be read";
        return snapshot;
    }
    snapshot->body = std::move(*text);
    const auto parsed = ordered_json::parse(snapshot->body, nullptr, false);
    if (parsed.is_discarded()) {
        snapshot->ok = false;
        snapshot->error = "library.json is not valid JSON";
        snapshot->body.clear();
        return snapshot;
    }
    snapshot->covers_by_key = index_covers(parsed);
    snapshot->files = index_files(parsed);
    return snapshot;
}

const AudioInfo& LibrarySource::_info_for(const fs::path& file, const std::string& relative) {
    FileStamp stamp;
    if (const auto st = stat_file(file)) stamp = FileStamp{st->first, st->second};
    auto it = _tracks.find(relative);
    if (it == _tracks.end() || !(it->second.stamp == stamp)) {
        CachedTrack entry{stamp, read_audio_info(file)};
        it = _tracks.insert_or_assign(relative, std::move(entry)).first;
    }
    return it->second.info;
}

std::shared_ptr<const LibrarySource::Snapshot> LibrarySource::_scan() {
    auto library = ordered_json::array();
    std::set<std::string> seen;

    for (const auto& artist_dir : sorted_entries(_music_dir, true)) {
        const std::string artist_name = artist_dir.filename().string();
        auto albums = ordered_json::array();
        struct AlbumEntry {
            int year;
            std::string folder;
            ordered_json record;
        };
        std::vector<AlbumEntry> album_entries;

        for (const auto& album_dir : sorted_entries(artist_dir, true)) {
            // Files of the album folder itself, then those of its disc folders in name order.
            struct TrackFile {
                fs::path path;
                std::string relative;
                int disc_hint = 0;
                std::string disc_title;
            };
            std::vector<TrackFile> files;
            for (const auto& f : sorted_entries(album_dir, false))
                if (is_audio_file(f)) files.push_back({f, relative_to(_music_dir, f), 0, {}});
            int disc_index = 0;
            for (const auto& sub : sorted_entries(album_dir, true)) {
                bool any = false;
                for (const auto& f : sorted_entries(sub, false)) {
                    if (!is_audio_file(f)) continue;
                    if (!any) ++disc_index;
                    any = true;
                    files.push_back({f, relative_to(_music_dir, f), disc_index, sub.filename().string()});
                }
            }
            if (files.empty()) continue;

            struct Track {
                const TrackFile* file;
                const AudioInfo* info;
                int disc;
                int number;
                std::string title;
            };
            std::vector<Track> tracks;
            for (const auto& tf : files) {
                seen.insert(tf.relative);
                const AudioInfo& info = _info_for(tf.path, tf.relative);
                const auto [file_number, file_title] = split_leading_number(tf.path.stem().string());
                Track t{&tf, &info, 1, info.track > 0 ? info.track : file_number,
                        info.title.empty() ? file_title : info.title};
                t.disc = info.disc > 0 ? info.disc : (tf.disc_hint > 0 ? tf.disc_hint : 1);
                tracks.push_back(std::move(t));
            }
            std::stable_sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) {
                if (a.disc != b.disc) return a.disc < b.disc;
                const int an = a.number > 0 ? a.number : INT_MAX;
                const int bn = b.number > 0 ? b.number : INT_MAX;
                if (an != bn) return an < bn;
                return a.file->relative < b.file->relative;
            });

            std::set<int> discs;
            for (const auto& t : tracks)
                discs.insert(t.disc);
            const bool multi_disc = discs.size() > 1;

            std::string title = album_dir.filename().string();
            std::string album_id;
            int year = 0;
            const TrackFile* pictured = nullptr;
            for (const auto& t : tracks) {
                if (title == album_dir.filename().string() && !t.info->album.empty()) title = t.info->album;
                if (album_id.empty()) album_id = t.info->album_id;
                if (t.info->year > 0 && (year == 0 || t.info->year < year)) year = t.info->year;
                if (!pictured && t.info->has_picture) pictured = t.file;
            }
            if (album_id.empty()) // stable across scans: derived from where the album lives
                album_id = sha1_hex(relative_to(_music_dir, album_dir)).substr(0, 16);

            ordered_json album = ordered_json::object();
            album["title"] = title;
            album["album_id"] = album_id;
            if (const auto cover =
                    find_named(album_dir, {"cover.jpg", "cover.jpeg", "cover.png", "folder.jpg",
                                           "folder.jpeg", "folder.png", "front.jpg", "front.png"}))
                album["cover"] = "/cover/" + percent_encode_path(relative_to(_music_dir, *cover));
            else if (pictured) // the route serves an audio file's embedded picture
                album["cover"] = "/cover/" + percent_encode_path(pictured->relative);

            auto track_records = ordered_json::array();
            std::map<int, int> position_in_disc;
            for (const auto& t : tracks) {
                ordered_json rec = ordered_json::object();
                rec["title"] = t.title;
                rec["url"] = "/stream/" + percent_encode_path(t.file->relative);
                if (t.info->duration_ms > 0) rec["duration"] = t.info->duration_ms;
                if (!t.info->artist.empty() && t.info->artist != artist_name)
                    rec["artist_name"] = t.info->artist;
                const int position = ++position_in_disc[t.disc];
                if (multi_disc) {
                    rec["disc_number"] = t.disc;
                    rec["disc_track_number"] = t.number > 0 ? t.number : position;
                }
                track_records.push_back(std::move(rec));
            }
            album["tracks"] = std::move(track_records);
            if (multi_disc) {
                auto disc_records = ordered_json::array();
                for (const int d : discs) {
                    ordered_json disc = ordered_json::object();
                    disc["number"] = d;
                    for (const auto& t : tracks)
                        if (t.disc == d && !t.file->disc_title.empty()) {
                            disc["title"] = t.file->disc_title;
                            break;
                        }
                    disc_records.push_back(std::move(disc));
                }
                album["discs"] = std::move(disc_records);
            }
            album_entries.push_back({year, album_dir.filename().string(), std::move(album)});
        }
        if (album_entries.empty()) continue;
        // Albums in the order they came out; those without a year after, by folder name.
        std::stable_sort(album_entries.begin(), album_entries.end(),
                         [](const AlbumEntry& a, const AlbumEntry& b) {
                             const int ay = a.year > 0 ? a.year : INT_MAX;
                             const int by = b.year > 0 ? b.year : INT_MAX;
                             return ay != by ? ay < by : a.folder < b.folder;
                         });
        for (auto& entry : album_entries)
            albums.push_back(std::move(entry.record));

        ordered_json artist = ordered_json::object();
        artist["artist"] = artist_name;
        if (const auto cover = find_named(
                artist_dir, {"artist.jpg", "artist.jpeg", "artist.png", "folder.jpg", "folder.png"}))
            artist["cover"] = "/cover/" + percent_encode_path(relative_to(_music_dir, *cover));
        artist["albums"] = std::move(albums);
        library.push_back(std::move(artist));
    }

    // Forget files that are gone.
    for (auto it = _tracks.begin(); it != _tracks.end();)
        it = seen.count(it->first) ? std::next(it) : _tracks.erase(it);

    auto snapshot = std::make_shared<Snapshot>();
    snapshot->body = library.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    snapshot->covers_by_key = index_covers(library);
    snapshot->files = index_files(library);
    return snapshot;
}

} // namespace tavrin::server
