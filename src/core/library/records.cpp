#include "core/library/records.h"
#include "core/text/unicode_text.h"

namespace tavrin {

namespace {

QString string_or_empty(const Json& v) {
    if (v.is_string()) return QString::fromStdString(v.get_ref<const std::string&>());
    return {};
}

// A title or name: text as it is; another non-empty value in its text form (a number title
// is shown as that number); anything empty counts as no title.
QString name_text(const Json& v) {
    if (v.is_string()) return QString::fromStdString(v.get_ref<const std::string&>());
    if (json_is_missing(v)) return {};
    return json_text(v);
}

qint64 duration_ms(const Json& v) {
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_number_unsigned())
        return qint64(std::min<std::uint64_t>(v.get<std::uint64_t>(), std::uint64_t(INT64_MAX)));
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (d >= 1.0 && d < 9.2e18) return qint64(d);
    }
    return 0;
}

// A key the program does not read, kept so that the record gives back what came in.
void keep_extra(Json& extra, const std::string& key, const Json& value) {
    if (!extra.is_object()) extra = Json::object();
    extra[key] = value;
}

void put(Json& out, const char* key, const QString& value) {
    if (!value.isEmpty()) out[key] = value.toStdString();
}

void merge_extra(Json& out, const Json& extra) {
    if (extra.is_object())
        for (const auto& [k, v] : extra.items())
            out[k] = v;
}

template <typename T>
bool same_pointees(const std::vector<std::shared_ptr<T>>& a, const std::vector<std::shared_ptr<T>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (!a[i] || !b[i] || !(*a[i] == *b[i])) return false;
    }
    return true;
}

} // namespace

QString album_id_text(const Json& value) {
    if (json_is_missing(value)) return {};
    return strip_unicode_space(json_text(value));
}

Json DiscRecord::to_json() const {
    Json out = Json::object();
    out["number"] = number;
    if (title) out["title"] = title->toStdString();
    merge_extra(out, extra);
    return out;
}

Json TrackRecord::to_json() const {
    Json out = Json::object();
    put(out, "title", title);
    put(out, "url", url);
    if (!album_id_raw.is_null()) out["album_id"] = album_id_raw;
    put(out, "artist_name", artist_name);
    if (duration > 0)
        out["duration"] = duration;
    else if (!duration_raw.is_null())
        out["duration"] = duration_raw;
    if (!disc_number.is_null()) out["disc_number"] = disc_number;
    if (!disc_track_number.is_null()) out["disc_track_number"] = disc_track_number;
    merge_extra(out, extra);
    return out;
}

bool operator==(const TrackRecord& a, const TrackRecord& b) {
    return a.title == b.title && a.url == b.url && a.album_id == b.album_id &&
           a.album_id_raw == b.album_id_raw && a.artist_name == b.artist_name && a.duration == b.duration &&
           a.duration_raw == b.duration_raw && a.disc_number == b.disc_number &&
           a.disc_track_number == b.disc_track_number && a.extra == b.extra;
}

Json AlbumRecord::to_json() const {
    Json out = Json::object();
    put(out, "title", title);
    if (!album_id_raw.is_null()) out["album_id"] = album_id_raw;
    put(out, "cover", cover);
    Json list = Json::array();
    for (const auto& t : tracks)
        if (t) list.push_back(t->to_json());
    out["tracks"] = std::move(list);
    if (discs) {
        Json d = Json::array();
        for (const auto& disc : *discs)
            d.push_back(disc.to_json());
        out["discs"] = std::move(d);
    }
    merge_extra(out, extra);
    return out;
}

bool operator==(const AlbumRecord& a, const AlbumRecord& b) {
    return a.title == b.title && a.album_id == b.album_id && a.album_id_raw == b.album_id_raw &&
           a.cover == b.cover && a.discs == b.discs && a.extra == b.extra &&
           same_pointees(a.tracks, b.tracks);
}

Json ArtistRecord::to_json() const {
    Json out = Json::object();
    out["artist"] = artist.toStdString();
    Json list = Json::array();
    for (const auto& a : albums)
        if (a) list.push_back(a->to_json());
    out["albums"] = std::move(list);
    put(out, "cover", cover);
    merge_extra(out, extra);
    return out;
}

bool operator==(const ArtistRecord& a, const ArtistRecord& b) {
    return a.artist == b.artist && a.cover == b.cover && a.extra == b.extra &&
           same_pointees(a.albums, b.albums);
}

bool same_content(const ArtistList& a, const ArtistList& b) {
    return same_pointees(a, b);
}

TrackPtr track_from_json(const Json& value) {
    if (!value.is_object()) return nullptr;
    auto t = std::make_shared<TrackRecord>();
    for (const auto& [key, v] : value.items()) {
        if (key == "title")
            t->title = name_text(v);
        else if (key == "url")
            t->url = string_or_empty(v);
        else if (key == "album_id") {
            t->album_id_raw = v;
            t->album_id = album_id_text(v);
        } else if (key == "artist_name")
            t->artist_name = string_or_empty(v);
        else if (key == "duration") {
            t->duration_raw = v;
            t->duration = duration_ms(v);
        } else if (key == "disc_number")
            t->disc_number = v;
        else if (key == "disc_track_number")
            t->disc_track_number = v;
        else
            keep_extra(t->extra, key, v);
    }
    return t;
}

AlbumPtr album_from_json(const Json& value) {
    if (!value.is_object()) return nullptr;
    auto a = std::make_shared<AlbumRecord>();
    for (const auto& [key, v] : value.items()) {
        if (key == "title")
            a->title = name_text(v);
        else if (key == "album_id") {
            a->album_id_raw = v;
            a->album_id = album_id_text(v);
        } else if (key == "cover")
            a->cover = string_or_empty(v);
        else if (key == "tracks") {
            if (v.is_array()) {
                a->tracks.reserve(v.size());
                for (const auto& item : v)
                    if (auto t = track_from_json(item)) a->tracks.push_back(std::move(t));
            }
        } else if (key == "discs") {
            if (v.is_array()) {
                std::vector<DiscRecord> discs;
                for (const auto& item : v) {
                    if (!item.is_object()) continue;
                    DiscRecord d;
                    for (const auto& [dk, dv] : item.items()) {
                        if (dk == "number")
                            d.number = dv;
                        else if (dk == "title") {
                            if (dv.is_string())
                                d.title = QString::fromStdString(dv.get_ref<const std::string&>());
                        } else {
                            keep_extra(d.extra, dk, dv);
                        }
                    }
                    discs.push_back(std::move(d));
                }
                a->discs = std::move(discs);
            }
        } else {
            keep_extra(a->extra, key, v);
        }
    }
    return a;
}

ArtistPtr artist_from_json(const Json& value) {
    if (!value.is_object()) return nullptr;
    auto r = std::make_shared<ArtistRecord>();
    for (const auto& [key, v] : value.items()) {
        if (key == "artist")
            r->artist = name_text(v);
        else if (key == "albums") {
            if (v.is_array()) {
                r->albums.reserve(v.size());
                for (const auto& item : v)
                    if (auto a = album_from_json(item)) r->albums.push_back(std::move(a));
            }
        } else if (key == "cover")
            r->cover = string_or_empty(v);
        else
            keep_extra(r->extra, key, v);
    }
    return r;
}

} // namespace tavrin
