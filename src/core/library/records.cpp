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

// A time in whole seconds; anything else, and a time not after the epoch, is no time.
qint64 seconds_since_epoch(const Json& v) {
    return std::max<qint64>(0, duration_ms(v));
}

// A key the program does not read, kept so that the record gives back what came in.
void keep_extra(Json& extra, const std::string& key, Json&& value) {
    if (!extra.is_object()) extra = Json::object();
    extra[key] = std::move(value);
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

// The records of a JSON array's objects; anything else gives none.
template <typename Ptr> void read_list(std::vector<Ptr>& out, const Json& value, Ptr (*read)(const Json&)) {
    out.clear();
    if (!value.is_array()) return;
    out.reserve(value.size());
    for (const auto& item : value)
        if (Ptr p = read(item)) out.push_back(std::move(p));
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

Json TrackRecord::to_json(RecordForm form) const {
    Json out = Json::object();
    put(out, "title", title);
    put(out, "url", url);
    if (!album_id_raw.is_null()) out["album_id"] = album_id_raw;
    put(out, "artist_name", artist_name);
    if (form == RecordForm::in_memory && duration > 0)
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

Json AlbumRecord::to_json(RecordForm form) const {
    Json out = Json::object();
    put(out, "title", title);
    if (!album_id_raw.is_null()) out["album_id"] = album_id_raw;
    put(out, "cover", cover);
    Json list = Json::array();
    for (const auto& t : tracks)
        if (t) list.push_back(t->to_json(form));
    out["tracks"] = std::move(list);
    if (discs) {
        Json d = Json::array();
        for (const auto& disc : *discs)
            d.push_back(disc.to_json());
        out["discs"] = std::move(d);
    }
    if (!first_seen_raw.is_null()) out["first_seen"] = first_seen_raw;
    merge_extra(out, extra);
    return out;
}

bool operator==(const AlbumRecord& a, const AlbumRecord& b) {
    return a.title == b.title && a.album_id == b.album_id && a.album_id_raw == b.album_id_raw &&
           a.cover == b.cover && a.first_seen_raw == b.first_seen_raw && a.discs == b.discs &&
           a.extra == b.extra && same_pointees(a.tracks, b.tracks);
}

Json ArtistRecord::to_json(RecordForm form) const {
    Json out = Json::object();
    out["artist"] = artist.toStdString();
    Json list = Json::array();
    for (const auto& a : albums)
        if (a) list.push_back(a->to_json(form));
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

void read_key(TrackRecord& t, const std::string& key, Json value) {
    if (key == "title")
        t.title = name_text(value);
    else if (key == "url")
        t.url = string_or_empty(value);
    else if (key == "album_id") {
        t.album_id = album_id_text(value);
        t.album_id_raw = std::move(value);
    } else if (key == "artist_name")
        t.artist_name = string_or_empty(value);
    else if (key == "duration") {
        t.duration = duration_ms(value);
        t.duration_raw = std::move(value);
    } else if (key == "disc_number")
        t.disc_number = std::move(value);
    else if (key == "disc_track_number")
        t.disc_track_number = std::move(value);
    else
        keep_extra(t.extra, key, std::move(value));
}

void read_key(DiscRecord& d, const std::string& key, Json value) {
    if (key == "number")
        d.number = std::move(value);
    else if (key == "title") {
        if (value.is_string())
            d.title = QString::fromStdString(value.get_ref<const std::string&>());
        else
            d.title.reset();
    } else
        keep_extra(d.extra, key, std::move(value));
}

void read_key(AlbumRecord& a, const std::string& key, Json value) {
    if (key == "title")
        a.title = name_text(value);
    else if (key == "album_id") {
        a.album_id = album_id_text(value);
        a.album_id_raw = std::move(value);
    } else if (key == "cover")
        a.cover = string_or_empty(value);
    else if (key == "first_seen") {
        a.first_seen = seconds_since_epoch(value);
        a.first_seen_raw = std::move(value);
    } else if (key == "tracks") {
        read_list(a.tracks, value, track_from_json);
    } else if (key == "discs") {
        a.discs.reset();
        if (value.is_array()) {
            std::vector<DiscRecord> discs;
            for (auto& item : value) {
                if (!item.is_object()) continue;
                DiscRecord d;
                for (auto& [dk, dv] : item.items())
                    read_key(d, dk, std::move(dv));
                discs.push_back(std::move(d));
            }
            a.discs = std::move(discs);
        }
    } else
        keep_extra(a.extra, key, std::move(value));
}

void read_key(ArtistRecord& r, const std::string& key, Json value) {
    if (key == "artist")
        r.artist = name_text(value);
    else if (key == "albums") {
        read_list(r.albums, value, album_from_json);
    } else if (key == "cover")
        r.cover = string_or_empty(value);
    else
        keep_extra(r.extra, key, std::move(value));
}

TrackPtr track_from_json(const Json& value) {
    if (!value.is_object()) return nullptr;
    auto t = std::make_shared<TrackRecord>();
    for (const auto& [key, v] : value.items())
        read_key(*t, key, v);
    return t;
}

AlbumPtr album_from_json(const Json& value) {
    if (!value.is_object()) return nullptr;
    auto a = std::make_shared<AlbumRecord>();
    for (const auto& [key, v] : value.items())
        read_key(*a, key, v);
    return a;
}

ArtistPtr artist_from_json(const Json& value) {
    if (!value.is_object()) return nullptr;
    auto r = std::make_shared<ArtistRecord>();
    for (const auto& [key, v] : value.items())
        read_key(*r, key, v);
    return r;
}

} // namespace tavrin
