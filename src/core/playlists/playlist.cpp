#include "core/playlists/playlist.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tavrin {

namespace {

QString text(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

qint64 number(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

Json url_list(const QStringList& urls) {
    Json list = Json::array();
    for (const QString& url : urls)
        list.push_back(url.toStdString());
    return list;
}

Json id_list(const std::vector<qint64>& ids) {
    Json list = Json::array();
    for (const qint64 id : ids)
        list.push_back(id);
    return list;
}

std::vector<qint64> ids_in(const Json& op) {
    std::vector<qint64> ids;
    for (const Json& value : op.value("entries", Json::array()))
        if (value.is_number_integer()) ids.push_back(value.get<qint64>());
    return ids;
}

// Where entries go: before `before`, at the end when it is 0 or no longer there.
size_t position_of(const std::vector<PlaylistTrack>& tracks, qint64 before) {
    if (before <= 0) return tracks.size();
    const auto it =
        std::find_if(tracks.begin(), tracks.end(), [&](const PlaylistTrack& t) { return t.entry == before; });
    return size_t(it - tracks.begin());
}

void recount(Playlist& playlist) {
    playlist.track_count = qint64(playlist.tracks.size());
    playlist.duration_ms = 0;
    for (const auto& track : playlist.tracks)
        playlist.duration_ms += track.duration_ms;
}

} // namespace

Playlist playlist_from_json(const Json& json) {
    Playlist p;
    if (!json.is_object()) return p;
    p.id = number(json, "id");
    p.name = text(json, "name");
    p.comment = text(json, "comment");
    p.revision = number(json, "revision");
    p.changed_at = number(json, "changed_at");
    p.track_count = number(json, "track_count");
    p.duration_ms = number(json, "duration_ms");
    const auto tracks = json.find("tracks");
    p.has_tracks = tracks != json.end() && tracks->is_array();
    if (p.has_tracks)
        for (const Json& item : *tracks) {
            if (!item.is_object()) continue;
            PlaylistTrack t;
            t.entry = number(item, "entry");
            t.url = text(item, "url");
            t.title = text(item, "title");
            t.artist = text(item, "artist");
            t.album = text(item, "album");
            t.duration_ms = number(item, "duration_ms");
            t.missing = item.value("missing", false);
            p.tracks.push_back(std::move(t));
        }
    return p;
}

Json playlist_to_json(const Playlist& p) {
    Json out = Json::object();
    out["id"] = p.id;
    out["name"] = p.name.toStdString();
    out["comment"] = p.comment.toStdString();
    out["revision"] = p.revision;
    out["changed_at"] = p.changed_at;
    out["track_count"] = p.track_count;
    out["duration_ms"] = p.duration_ms;
    if (!p.has_tracks) return out;
    Json tracks = Json::array();
    for (const auto& t : p.tracks)
        tracks.push_back(Json{{"entry", t.entry},
                              {"url", t.url.toStdString()},
                              {"title", t.title.toStdString()},
                              {"artist", t.artist.toStdString()},
                              {"album", t.album.toStdString()},
                              {"duration_ms", t.duration_ms},
                              {"missing", t.missing}});
    out["tracks"] = std::move(tracks);
    return out;
}

namespace playlist_ops {

Json create(qint64 local_id, const QString& name, const QStringList& urls) {
    return Json{
        {"op", "create"}, {"playlist", local_id}, {"name", name.toStdString()}, {"tracks", url_list(urls)}};
}

Json rename(qint64 id, const QString& name) {
    return Json{{"op", "rename"}, {"playlist", id}, {"name", name.toStdString()}};
}

Json add(qint64 id, const QStringList& urls, qint64 before) {
    return Json{{"op", "add"},
                {"playlist", id},
                {"tracks", url_list(urls)},
                {"before", before > 0 ? Json(before) : Json()}};
}

Json remove(qint64 id, const std::vector<qint64>& entries) {
    return Json{{"op", "remove"}, {"playlist", id}, {"entries", id_list(entries)}};
}

Json reorder(qint64 id, const std::vector<qint64>& entries, qint64 before) {
    return Json{{"op", "reorder"},
                {"playlist", id},
                {"entries", id_list(entries)},
                {"before", before > 0 ? Json(before) : Json()}};
}

Json erase(qint64 id) {
    return Json{{"op", "delete"}, {"playlist", id}};
}

qint64 target(const Json& op) {
    return op.is_object() ? number(op, "playlist") : 0;
}

void apply(Playlist& playlist, const Json& op,
           const std::function<PlaylistTrack(const QString& url)>& describe) {
    if (!op.is_object() || target(op) != playlist.id) return;
    const std::string kind = op.value("op", "");
    if (kind == "rename") {
        const QString name = text(op, "name");
        if (!name.isEmpty()) playlist.name = name;
        return;
    }
    if (kind == "create" || kind == "add") {
        if (kind == "create") playlist.name = text(op, "name");
        std::vector<PlaylistTrack> added;
        for (const Json& url : op.value("tracks", Json::array()))
            if (url.is_string()) {
                PlaylistTrack track =
                    describe ? describe(QString::fromStdString(url.get<std::string>())) : PlaylistTrack();
                track.url = QString::fromStdString(url.get<std::string>());
                track.entry = 0;
                added.push_back(std::move(track));
            }
        const size_t at = position_of(playlist.tracks, number(op, "before"));
        playlist.tracks.insert(playlist.tracks.begin() + qsizetype(at), added.begin(), added.end());
        playlist.has_tracks = playlist.has_tracks || kind == "create";
        recount(playlist);
        return;
    }
    if (kind == "remove") {
        const auto ids = ids_in(op);
        const std::unordered_set<qint64> gone(ids.begin(), ids.end());
        std::erase_if(playlist.tracks,
                      [&](const PlaylistTrack& t) { return t.entry > 0 && gone.count(t.entry); });
        recount(playlist);
        return;
    }
    if (kind == "reorder") {
        const auto ids = ids_in(op);
        const std::unordered_set<qint64> moving(ids.begin(), ids.end());
        // When `before` moves too, the entries go where the first one after it that stays is.
        qint64 anchor = 0;
        if (const qint64 before = number(op, "before"); before > 0) {
            size_t at = position_of(playlist.tracks, before);
            while (at < playlist.tracks.size() && moving.count(playlist.tracks[at].entry))
                ++at;
            if (at < playlist.tracks.size()) anchor = playlist.tracks[at].entry;
        }
        std::unordered_map<qint64, size_t> index;
        for (size_t i = 0; i < playlist.tracks.size(); ++i)
            if (playlist.tracks[i].entry > 0) index.emplace(playlist.tracks[i].entry, i);
        std::vector<PlaylistTrack> moved;
        std::unordered_set<qint64> taken;
        for (const qint64 id : ids)
            if (const auto it = index.find(id); it != index.end() && taken.insert(id).second)
                moved.push_back(playlist.tracks[it->second]);
        if (moved.empty()) return;
        std::erase_if(playlist.tracks,
                      [&](const PlaylistTrack& t) { return t.entry > 0 && taken.count(t.entry); });
        // A track added here (entry 0) is never an anchor: `anchor` is a confirmed entry or the end.
        const size_t at = position_of(playlist.tracks, anchor);
        playlist.tracks.insert(playlist.tracks.begin() + qsizetype(at), moved.begin(), moved.end());
    }
}

} // namespace playlist_ops

} // namespace tavrin
