// The account's listening history over the Tavrin API: listens recorded in batches (each a track
// of the library, by its stream address, and when it was heard), the history read back newest
// first, and what the history says most (the most played tracks, the albums played last). The
// same rows serve the Subsonic API's scrobbles and its "recent" and "frequent" lists.

#include "server/http_util.h"
#include "server/subsonic_library.h"
#include "server/tavrin_server.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>

namespace tavrin::server {

namespace {

using ordered_json = nlohmann::ordered_json;

// Larger batches are refused with 413 before any listen in them is looked at.
constexpr size_t MAX_LISTENS_PER_RECORD = 1000;
// Caps "limit" on the history list. count_member clamps a larger value to this rather than
// refusing it.
constexpr long long MAX_HISTORY_PAGE = 500;
// Caps the tracks list and, separately, the albums list of the top route, since both use the same
// clamped "limit".
constexpr long long MAX_TOP = 200;

// Wall-clock milliseconds since the epoch. The record route uses it to pull play times that lie in
// the future back to now.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A non-negative integer member, `fallback` when missing; nothing (the request answered 400)
// when it is anything else.
std::optional<long long> count_member(const ordered_json& body, const char* key, long long fallback,
                                      long long most, httplib::Response& res) {
    // A null member counts the same as a missing one, so a client may send null to get the
    // default.
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return fallback;
    // Only JSON integers pass, so 5.0 or "5" are refused even though their value is whole.
    if (!it->is_number_integer() || it->get<long long>() < 0) {
        set_json_error(res, 400, "\"" + std::string(key) + "\" must be a non-negative integer");
        return std::nullopt;
    }
    // Clamped rather than refused: a "limit" of 1000 with most 500 yields 500.
    return std::min(it->get<long long>(), most);
}

// The track fields of one listen, looked up by the song id the store keeps. When the library is
// null or no longer has the id, only "url": null is set. The top route tests that null to drop
// such rows.
ordered_json song_json(const SubsonicLibrary* library, const std::string& song_id) {
    ordered_json out = ordered_json::object();
    // Left the library since: the listen stays, with what is known of it.
    out["url"] = nullptr;
    if (!library) return out;
    const auto found = library->song_by_id.find(song_id);
    if (found == library->song_by_id.end()) return out;
    // song_by_id maps an id to an index into songs.
    const auto& song = library->songs[found->second];
    out["url"] = song.url;
    out["title"] = song.title;
    out["artist"] = song.artist;
    // An album index outside albums gives an empty album name instead of reading past the vector.
    out["album"] = song.album < library->albums.size() ? library->albums[song.album].name : std::string();
    out["duration_ms"] = song.duration_ms;
    return out;
}

} // namespace

// Shared by the history and playlist routes: it checks the login and password through _throttled
// and yields the account id that authenticate writes back. On nullopt the caller returns at once,
// leaving the response as these helpers set it.
std::optional<long long> TavrinServer::_history_account(const httplib::Request& req, httplib::Response& res,
                                                        AccountRequest& request) {
    long long account_id = 0;
    const auto result = _throttled(req, res, request.login, [&] {
        return _accounts.authenticate(request.login, request.password, account_id);
    });
    if (!result || _answered_failure(res, *result)) return std::nullopt;
    return account_id;
}

// The order of steps matters. The body shape, the batch size and every listen are checked before
// the password is, so a malformed batch is refused without authenticating. Only then are listens
// resolved against the library and stored one by one.
void TavrinServer::_on_history_record(const httplib::Request& req, httplib::Response& res) {
    auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    const auto listens = request->body.find("listens");
    if (listens == request->body.end() || !listens->is_array()) {
        set_json_error(res, 400, "\"listens\" must be a list");
        return;
    }
    if (listens->size() > MAX_LISTENS_PER_RECORD) {
        set_json_error(res, 413, "at most " + std::to_string(MAX_LISTENS_PER_RECORD) + " listens at once");
        return;
    }
    // Checked whole before anything is stored: a batch is stored all or not at all.
    for (const auto& listen : *listens) {
        // find is called only on objects. For anything else end() stands in for "absent", so the
        // single test below covers a non-object, a missing member and a wrong type alike.
        const auto url = listen.is_object() ? listen.find("url") : listen.end();
        const auto at = listen.is_object() ? listen.find("played_at") : listen.end();
        if (!listen.is_object() || url == listen.end() || !url->is_string() || at == listen.end() ||
            !at->is_number_integer() || at->get<long long>() < 0) {
            set_json_error(res, 400, "each listen needs \"url\" and \"played_at\" (milliseconds since 1970)");
            return;
        }
    }
    const auto account_id = _history_account(req, res, *request);
    if (!account_id) return;
    // The library snapshot may be null. Every listen then counts as unknown and nothing is stored,
    // yet the answer is still 200.
    const auto library = _subsonic->library();
    const long long now = now_ms();
    long long recorded = 0, unknown = 0;
    for (const auto& listen : *listens) {
        // The address is normalised with local_track_url before the lookup. song_by_url maps it to
        // an index into songs.
        const auto song = library
                              ? library->song_by_url.find(local_track_url(listen["url"].get<std::string>()))
                              : std::unordered_map<std::string, size_t>::const_iterator();
        if (!library || song == library->song_by_url.end()) {
            ++unknown;
            continue;
        }
        // A future time is clamped to now: with now at 1000 and played_at 5000, 1000 is stored.
        const long long when = std::min(listen["played_at"].get<long long>(), now);
        // The listen is stored under the library's song id, not under the address the client sent.
        if (!_subsonic_store.record_play(*account_id, library->songs[song->second].id, when)) {
            set_json_error(res, 500, "the listens could not be stored");
            return;
        }
        ++recorded;
    }
    // recorded plus unknown always equals the number of listens sent, since each listen adds to
    // exactly one of them.
    set_json(res, 200, ordered_json{{"ok", true}, {"recorded", recorded}, {"unknown", unknown}});
}

// "offset" has no upper bound here, while "limit" defaults to 100 and is capped at
// MAX_HISTORY_PAGE. Both are validated before authentication.
void TavrinServer::_on_history_list(const httplib::Request& req, httplib::Response& res) {
    auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    const auto offset = count_member(request->body, "offset", 0, std::numeric_limits<long long>::max(), res);
    if (!offset) return;
    const auto limit = count_member(request->body, "limit", 100, MAX_HISTORY_PAGE, res);
    if (!limit) return;
    const auto account_id = _history_account(req, res, *request);
    if (!account_id) return;
    long long total = 0;
    // total is filled by the store alongside the page, so a client can page without a separate
    // count request.
    const auto rows = _subsonic_store.history(*account_id, *offset, *limit, total);
    const auto library = _subsonic->library();
    ordered_json items = ordered_json::array();
    for (const auto& row : rows) {
        // A listen whose song has left the library stays in the page, with url null and its
        // played_at.
        ordered_json item = song_json(library.get(), row.song);
        item["played_at"] = row.played_ms;
        items.push_back(std::move(item));
    }
    set_json(res, 200, ordered_json{{"total", total}, {"listens", std::move(items)}});
}

// plays() gives each song id its play count and newest play time. The tracks and albums lists are
// both derived from that one map.
void TavrinServer::_on_history_top(const httplib::Request& req, httplib::Response& res) {
    auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    const auto limit = count_member(request->body, "limit", 50, MAX_TOP, res);
    if (!limit) return;
    const auto account_id = _history_account(req, res, *request);
    if (!account_id) return;
    const auto plays = _subsonic_store.plays(*account_id);
    const auto library = _subsonic->library();
    struct Row {
        std::string song;
        SubsonicStore::Plays plays;
    };
    std::vector<Row> rows;
    // The map is copied into a vector so it can be sorted.
    rows.reserve(plays.size());
    for (const auto& [song, counted] : plays)
        rows.push_back({song, counted});
    // Most played first; a tie goes to the one played last, then to the id, so the order is stable.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        // For example, two songs with 3 plays each, last played at 200 and 100, come out 200
        // first.
        if (a.plays.count != b.plays.count) return a.plays.count > b.plays.count;
        if (a.plays.last != b.plays.last) return a.plays.last > b.plays.last;
        return a.song < b.song;
    });
    ordered_json tracks = ordered_json::array();
    for (const Row& row : rows) {
        // The limit counts only tracks actually listed. Rows skipped below take no slot, so the
        // check runs before each addition rather than as a slice of rows.
        if (tracks.size() >= size_t(*limit)) break;
        ordered_json item = song_json(library.get(), row.song);
        // Unlike the history list, songs no longer in the library are left out of the top tracks.
        if (item["url"].is_null()) continue;
        item["count"] = row.plays.count;
        item["last_played"] = row.plays.last;
        tracks.push_back(std::move(item));
    }
    // The albums played last: each album once, at the time of its newest listen, with the plays
    // of all its tracks.
    struct AlbumPlays {
        long long plays = 0, last = 0;
    };
    // Keyed by index into library->albums.
    std::unordered_map<size_t, AlbumPlays> by_album;
    // by_album is filled only inside this branch, so library is non-null whenever ordered has
    // entries. The loop below dereferences it only in that case.
    if (library)
        for (const Row& row : rows) {
            const auto found = library->song_by_id.find(row.song);
            if (found == library->song_by_id.end()) continue;
            const size_t album_index = library->songs[found->second].album;
            if (album_index >= library->albums.size()) continue;
            AlbumPlays& album = by_album[album_index];
            // Two tracks of one album with 3 and 2 plays, last at 100 and 400, give the album 5
            // plays and last 400.
            album.plays += row.plays.count;
            album.last = std::max(album.last, row.plays.last);
        }
    std::vector<std::pair<size_t, AlbumPlays>> ordered(by_album.begin(), by_album.end());
    // Newest album first; equal times fall back to the album index so the order is stable.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        if (a.second.last != b.second.last) return a.second.last > b.second.last;
        return a.first < b.first;
    });
    ordered_json albums = ordered_json::array();
    for (const auto& [index, played] : ordered) {
        if (albums.size() >= size_t(*limit)) break;
        const auto& album = library->albums[index];
        albums.push_back(ordered_json{{"artist", album.artist},
                                      {"album", album.name},
                                      {"album_id", album.library_album_id},
                                      {"plays", played.plays},
                                      {"last_played", played.last}});
    }
    set_json(res, 200, ordered_json{{"tracks", std::move(tracks)}, {"albums", std::move(albums)}});
}

} // namespace tavrin::server
