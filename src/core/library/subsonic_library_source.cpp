/*
 * Reads a Subsonic server's catalogue into artist records and tells whether it changed since the
 * last read. fetch takes a change stamp, reads albums and songs by paged empty searches in
 * parallel waves, and falls back to listing albums and fetching each one when the search yields no
 * songs; build then turns the protocol objects into records. The stamp is shared by fetch and
 * unchanged under _mutex and kept in the stamp file between runs.
 */
#include "core/library/subsonic_library_source.h"

#include "core/net/subsonic_fields.h"

#include "core/text/unicode_text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

namespace tavrin {

namespace {

using subsonic::member;
using subsonic::number_of;
using subsonic::text_of;

constexpr double TIMEOUT_S = 20.0;
// What a song without an artist or an album is listed under.
const char* const UNKNOWN_ARTIST = "Неизвестный исполнитель";
const char* const NO_ALBUM = "Без альбома";

// A single object counts as a one-item list; a value that is neither object nor array adds
// nothing, and non-object array items are skipped.
void append_objects(Json& into, const Json& list) {
    if (list.is_object()) { // a list of one, as some servers write it
        into.push_back(list);
        return;
    }
    if (!list.is_array()) return;
    for (const Json& item : list)
        if (item.is_object()) into.push_back(item);
}

// The id is percent-encoded so that it stays one query value, e.g. method "stream" and id "a b"
// give "/rest/stream.view?id=a%20b".
std::string media_path(const char* method, const std::string& id) {
    return std::string("/rest/") + method +
           ".view?id=" + QUrl::toPercentEncoding(QString::fromStdString(id)).toStdString();
}

// build relies on an all-space text coming back empty, so that it falls through to the next source
// of a name.
std::string clean(const std::string& text) {
    return strip_unicode_space(QString::fromStdString(text)).toStdString();
}

// Runs `count` jobs, at most `width` at a time; stops starting new ones once one fails.
bool run_parallel(int count, int width, const std::function<bool(int)>& job) {
    // Each worker claims the next index atomically, so every index below count starts at most
    // once; after a failure ok stops new claims, while running jobs still finish. With count 0 no
    // thread starts and the result is true.
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < std::min(count, width); ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < count && ok; i = next++)
                if (!job(i)) ok = false;
        });
    for (std::thread& thread : threads)
        thread.join();
    return ok;
}

} // namespace

SubsonicLibrarySource::SubsonicLibrarySource(std::shared_ptr<const SubsonicServerConnection> server,
                                             QString stamp_file)
    : _server(std::move(server)), _stamp_file(std::move(stamp_file)) {
    // A missing or unreadable file leaves _last_stamp empty, so the first unchanged() reports a
    // change.
    QFile file(_stamp_file);
    if (!_stamp_file.isEmpty() && file.open(QIODevice::ReadOnly))
        _last_stamp = QString::fromUtf8(file.readAll()).trimmed();
}

QString SubsonicLibrarySource::_stamp(const net::CancelPtr& cancel) const {
    // A time far ahead: a server that honours it sends only the time of its last change.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("ifModifiedSince"), QStringLiteral("4102444800000"));
    const subsonic::Answer indexes = subsonic::call(*_server, QStringLiteral("getIndexes"), query,
                                                    subsonic::request_with(cancel, TIMEOUT_S));
    // An empty stamp never counts as a match in unchanged().
    if (!indexes.ok()) return {};
    const long long modified = number_of(member(indexes.body, "indexes"), "lastModified");
    // Where the account may see the scanner, its count changes with every scan that found
    // something; a scan under way means the library is still changing.
    long long count = -1;
    const subsonic::Answer scan = subsonic::call(*_server, QStringLiteral("getScanStatus"), {},
                                                 subsonic::request_with(cancel, TIMEOUT_S));
    if (scan.ok()) {
        const Json& status = member(scan.body, "scanStatus");
        // A running scan gives an empty stamp, so the library is read again rather than taken as
        // unchanged.
        if (const Json& scanning = member(status, "scanning"); scanning.is_boolean() && scanning.get<bool>())
            return {};
        count = number_of(status, "count");
    }
    // With neither signal the stamp is empty; otherwise a missing part stays in the text, e.g.
    // modified 1234 with no scan status gives base_url + "/1234/-1". The base URL keeps stamps of
    // different servers apart.
    if (modified <= 0 && count < 0) return {};
    return QStringLiteral("%1/%2/%3").arg(_server->base_url()).arg(modified).arg(count);
}

bool SubsonicLibrarySource::unchanged(const net::CancelPtr& cancel) const {
    // The stamp is copied under the lock and the lock is released before the network call, so a
    // fetch is not blocked by the request.
    QString last;
    {
        std::lock_guard guard(_mutex);
        last = _last_stamp;
    }
    if (last.isEmpty()) return false;
    const QString now = _stamp(cancel);
    return !now.isEmpty() && now == last;
}

// Page i of wave w starts at (w * IN_FLIGHT + i) * PAGE, e.g. wave 1, page 2 starts at 3000;
// albums and songs share that offset.
bool SubsonicLibrarySource::_read_by_search(Json& albums, Json& songs, const net::CancelPtr& cancel) const {
    bool more = true;
    for (int wave = 0; more; ++wave) {
        std::vector<Json> page_albums(IN_FLIGHT), page_songs(IN_FLIGHT);
        std::vector<int> sizes(IN_FLIGHT, 0);
        // Each job writes only its own slot, so no lock is needed; slots are appended in page
        // order after the wave.
        const bool ok = run_parallel(IN_FLIGHT, IN_FLIGHT, [&](int i) {
            const int offset = (wave * IN_FLIGHT + i) * PAGE;
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("query"), QString());
            query.addQueryItem(QStringLiteral("artistCount"), QStringLiteral("0"));
            query.addQueryItem(QStringLiteral("albumCount"), QString::number(PAGE));
            query.addQueryItem(QStringLiteral("albumOffset"), QString::number(offset));
            query.addQueryItem(QStringLiteral("songCount"), QString::number(PAGE));
            query.addQueryItem(QStringLiteral("songOffset"), QString::number(offset));
            const subsonic::Answer answer = subsonic::call(*_server, QStringLiteral("search3"), query,
                                                           subsonic::request_with(cancel, TIMEOUT_S));
            if (!answer.ok()) return false;
            const Json& result = member(answer.body, "searchResult3");
            page_albums[i] = Json::array();
            page_songs[i] = Json::array();
            append_objects(page_albums[i], member(result, "album"));
            append_objects(page_songs[i], member(result, "song"));
            // A page counts as full while either list filled PAGE items, so reading goes on until
            // both run short.
            sizes[i] = int(std::max(page_albums[i].size(), page_songs[i].size()));
            return true;
        });
        if (!ok) return false;
        for (int i = 0; i < IN_FLIGHT; ++i) {
            for (Json& album : page_albums[i])
                albums.push_back(std::move(album));
            for (Json& song : page_songs[i])
                songs.push_back(std::move(song));
            // A short page in any slot ends the loop after this wave; the wave's other pages are
            // still kept.
            if (sizes[i] < PAGE) more = false;
        }
    }
    return true;
}

// Pages through the album list one call at a time until a page is shorter than PAGE, then fetches
// each album's songs with up to IN_FLIGHT calls at once.
bool SubsonicLibrarySource::_read_by_albums(Json& albums, Json& songs, const net::CancelPtr& cancel) const {
    for (int offset = 0;; offset += PAGE) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("type"), QStringLiteral("alphabeticalByName"));
        query.addQueryItem(QStringLiteral("size"), QString::number(PAGE));
        query.addQueryItem(QStringLiteral("offset"), QString::number(offset));
        const subsonic::Answer answer = subsonic::call(*_server, QStringLiteral("getAlbumList2"), query,
                                                       subsonic::request_with(cancel, TIMEOUT_S));
        if (!answer.ok()) return false;
        Json page = Json::array();
        append_objects(page, member(member(answer.body, "albumList2"), "album"));
        const size_t got = page.size();
        for (Json& album : page)
            albums.push_back(std::move(album));
        if (got < size_t(PAGE)) break;
    }
    // One slot per album keeps songs in album-list order whatever order the calls finish in.
    std::vector<Json> album_songs(albums.size());
    const bool ok = run_parallel(int(albums.size()), IN_FLIGHT, [&](int i) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("id"), QString::fromStdString(text_of(albums[size_t(i)], "id")));
        const subsonic::Answer answer = subsonic::call(*_server, QStringLiteral("getAlbum"), query,
                                                       subsonic::request_with(cancel, TIMEOUT_S));
        album_songs[size_t(i)] = Json::array();
        // An album removed between the list and this call is simply left out.
        if (answer.status == subsonic::Answer::Status::failed && answer.code == subsonic::ERROR_NOT_FOUND)
            return true;
        if (!answer.ok()) return false;
        append_objects(album_songs[size_t(i)], member(member(answer.body, "album"), "song"));
        return true;
    });
    if (!ok) return false;
    for (Json& list : album_songs)
        for (Json& song : list)
            songs.push_back(std::move(song));
    return true;
}

// The stamp is taken before reading, so a change made while reading yields a different stamp at
// the next unchanged() and a fresh read.
ArtistList SubsonicLibrarySource::fetch(const net::CancelPtr& cancel) const {
    const QString stamp = _stamp(cancel);
    Json albums = Json::array(), songs = Json::array();
    if (!_read_by_search(albums, songs, cancel)) return {};
    // No songs from the search means the album-by-album path is used; the albums the search gave
    // are dropped first.
    if (songs.empty()) {
        albums = Json::array();
        if (!_read_by_albums(albums, songs, cancel)) return {};
    }
    ArtistList library = build(albums, songs);
    // An empty library counts as a failure: nothing is returned and the stored stamp is kept.
    if (library.empty()) return {};
    std::lock_guard guard(_mutex);
    _last_stamp = stamp;
    if (!_stamp_file.isEmpty()) {
        QDir().mkpath(QFileInfo(_stamp_file).absolutePath());
        // QSaveFile replaces the stamp file only on commit, so an interrupted write leaves the old
        // stamp.
        QSaveFile file(_stamp_file);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(stamp.toUtf8());
            file.commit();
        }
    }
    return library;
}

// Groups songs by album id in the order albums first appear, builds one album per group that has
// songs, and files it under its owner; artists keep the order of their first album.
ArtistList SubsonicLibrarySource::build(const Json& albums, const Json& songs) {
    struct AlbumInfo {
        Json album; // the protocol's album, or null
        std::vector<const Json*> songs;
    };
    // Empty or repeated album ids are ignored; the first copy of an id is kept.
    std::unordered_map<std::string, AlbumInfo> by_id;
    std::vector<std::string> order;
    for (const Json& album : albums) {
        const std::string id = text_of(album, "id");
        if (id.empty() || by_id.contains(id)) continue;
        by_id[id].album = album;
        order.push_back(id);
    }
    std::set<std::string> seen_songs;
    for (const Json& song : songs) {
        const std::string id = text_of(song, "id");
        if (id.empty() || !seen_songs.insert(id).second) continue;
        if (const Json& video = member(song, "isVideo"); video.is_boolean() && video.get<bool>()) continue;
        // Songs without an album id are grouped by a key of the 0x1f byte plus the cleaned
        // performer, so one artist's loose songs form one album; that leading byte later marks it
        // as not a real album.
        std::string album_id = text_of(song, "albumId");
        if (album_id.empty()) // gathered per artist
            album_id = "\x1f" + clean(text_of(song, "artist"));
        // A song whose album id was not listed opens a group with a null album, so its names come
        // from the song.
        auto [it, added] = by_id.try_emplace(album_id);
        if (added) order.push_back(album_id);
        it->second.songs.push_back(&song);
    }

    std::map<std::string, Json> artists; // by name
    std::vector<std::string> artist_order;
    for (const std::string& id : order) {
        AlbumInfo& info = by_id[id];
        if (info.songs.empty()) continue;
        const Json& first = *info.songs.front();
        // Owner and title each fall back from album to first song to a fixed name.
        std::string owner = clean(text_of(info.album, "artist"));
        if (owner.empty()) owner = clean(text_of(first, "artist"));
        if (owner.empty()) owner = UNKNOWN_ARTIST;
        std::string title = clean(text_of(info.album, "name"));
        if (title.empty()) title = clean(text_of(first, "album"));
        if (title.empty()) title = NO_ALBUM;
        // Stable sort by disc, with a missing or 0 disc counting as 1, then by track; equal keys
        // keep arrival order.
        std::stable_sort(info.songs.begin(), info.songs.end(), [](const Json* a, const Json* b) {
            const long long da = std::max(1LL, number_of(*a, "discNumber")),
                            db = std::max(1LL, number_of(*b, "discNumber"));
            if (da != db) return da < db;
            return number_of(*a, "track") < number_of(*b, "track");
        });
        Json album = Json::object();
        album["title"] = title;
        const bool real_album = id.front() != '\x1f';
        if (real_album) album["album_id"] = id;
        std::string cover = text_of(info.album, "coverArt");
        if (cover.empty()) cover = text_of(first, "coverArt");
        if (!cover.empty()) album["cover"] = media_path("getCoverArt", cover);
        if (const QString created = QString::fromStdString(text_of(info.album, "created"));
            !created.isEmpty())
            if (const QDateTime when = QDateTime::fromString(created, Qt::ISODate); when.isValid())
                album["first_seen"] = when.toSecsSinceEpoch();
        std::set<long long> disc_numbers;
        Json tracks = Json::array();
        for (const Json* song : info.songs) {
            Json track = Json::object();
            std::string song_title = clean(text_of(*song, "title"));
            track["title"] = song_title.empty() ? text_of(*song, "path") : song_title;
            track["url"] = media_path("stream", text_of(*song, "id"));
            if (real_album) track["album_id"] = id;
            const std::string performer = clean(text_of(*song, "artist"));
            if (!performer.empty() && performer != owner) track["artist_name"] = performer;
            if (const long long seconds = number_of(*song, "duration"); seconds > 0)
                track["duration"] = seconds * 1000;
            const long long disc = std::max(1LL, number_of(*song, "discNumber"));
            disc_numbers.insert(disc);
            track["disc_number"] = disc;
            if (const long long number = number_of(*song, "track"); number > 0)
                track["disc_track_number"] = number;
            // The original file's type, for the name of a download.
            if (const std::string suffix = text_of(*song, "suffix"); !suffix.empty())
                track["suffix"] = suffix;
            tracks.push_back(std::move(track));
        }
        album["tracks"] = std::move(tracks);
        // A disc list is written only when there is more than one disc number, in ascending order,
        // titled where discTitles gives a non-empty title.
        if (disc_numbers.size() > 1) {
            std::map<long long, std::string> titles;
            if (const Json& list = member(info.album, "discTitles"); list.is_array())
                for (const Json& disc : list)
                    if (disc.is_object()) titles[number_of(disc, "disc")] = clean(text_of(disc, "title"));
            Json discs = Json::array();
            for (const long long number : disc_numbers) {
                Json disc{{"number", number}};
                if (const auto t = titles.find(number); t != titles.end() && !t->second.empty())
                    disc["title"] = t->second;
                discs.push_back(std::move(disc));
            }
            album["discs"] = std::move(discs);
        }
        // The map gives lookup by name; artist_order keeps the order owners were first met.
        auto [artist, added] = artists.try_emplace(owner);
        if (added) {
            artist->second = Json{{"artist", owner}, {"albums", Json::array()}};
            artist_order.push_back(owner);
        }
        artist->second["albums"].push_back(std::move(album));
    }
    ArtistList out;
    out.reserve(artist_order.size());
    for (const std::string& name : artist_order)
        if (ArtistPtr artist = artist_from_json(artists[name])) out.push_back(std::move(artist));
    return out;
}

} // namespace tavrin
