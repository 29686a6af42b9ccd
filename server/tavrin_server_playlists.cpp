// The account's playlists over the Tavrin API. Every route takes the login and password like
// the player data; a playlist is named by its id, and another account's id is answered as if it
// did not exist. Tracks are named by their stream address, as in the library; tracks the library
// no longer has stay in the playlist, marked missing. Changes name the revision they were based
// on: a playlist changed since is answered 409 with what is stored.

#include "server/http_util.h"
#include "server/playlist_text.h"
#include "server/subsonic_library.h"
#include "server/tavrin_server.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

namespace tavrin::server {

namespace {

using ordered_json = nlohmann::ordered_json;

// Used as the creation and change time handed to the playlist store.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Metadata is always written, and track_count and duration_ms come from the stored playlist rather
// than the current library. Entries are added only when tracks is true. With a null library every
// entry comes out missing, showing the snapshot stored with it.
ordered_json playlist_json(const PlaylistStore::Playlist& p, const SubsonicLibrary* library, bool tracks) {
    ordered_json out = ordered_json::object();
    out["id"] = p.id;
    out["name"] = p.name;
    out["comment"] = p.comment;
    out["created_at"] = p.created_ms;
    out["changed_at"] = p.changed_ms;
    out["revision"] = p.revision;
    out["track_count"] = p.track_count;
    out["duration_ms"] = p.duration_ms;
    if (!tracks) return out;
    ordered_json items = ordered_json::array();
    for (const auto& entry : p.entries) {
        ordered_json item = ordered_json::object();
        // The entry id is what "before", remove and reorder refer to, so one track added twice is
        // still two distinct entries.
        item["entry"] = entry.id;
        const auto found = library ? library->song_by_id.find(entry.track.song)
                                   : std::unordered_map<std::string, size_t>::const_iterator();
        if (library && found != library->song_by_id.end()) {
            // What the library says now: a retagged track shows its new title.
            const auto& song = library->songs[found->second];
            item["url"] = song.url;
            item["title"] = song.title;
            item["artist"] = song.artist;
            item["album"] =
                song.album < library->albums.size() ? library->albums[song.album].name : std::string();
            item["duration_ms"] = song.duration_ms;
            item["missing"] = false;
        } else {
            item["url"] = entry.track.url;
            item["title"] = entry.track.title;
            item["artist"] = entry.track.artist;
            item["album"] = entry.track.album;
            item["duration_ms"] = entry.track.duration_ms;
            item["missing"] = true;
        }
        items.push_back(std::move(item));
    }
    out["tracks"] = std::move(items);
    return out;
}

// A whole-number member; nothing (the request answered 400) when missing or anything else.
std::optional<long long> id_member(const ordered_json& body, const char* key, httplib::Response& res) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) {
        set_json_error(res, 400, "\"" + std::string(key) + "\" must be a whole number");
        return std::nullopt;
    }
    return it->get<long long>();
}

// An optional revision or entry id: absent or null is fine; `valid` false when it is anything else.
std::optional<long long> optional_id(const ordered_json& body, const char* key, bool& valid) {
    valid = true;
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer() || it->get<long long>() < 0) {
        valid = false;
        return std::nullopt;
    }
    return it->get<long long>();
}

// An empty list is accepted, and duplicates and negative ids are kept as sent; the callers' sets
// and lookups absorb them.
std::optional<std::vector<long long>> entry_list(const ordered_json& body, httplib::Response& res) {
    const auto it = body.find("entries");
    if (it == body.end() || !it->is_array()) {
        set_json_error(res, 400, "\"entries\" must be a list of entry ids");
        return std::nullopt;
    }
    std::vector<long long> out;
    for (const auto& value : *it) {
        if (!value.is_number_integer()) {
            set_json_error(res, 400, "\"entries\" must be a list of entry ids");
            return std::nullopt;
        }
        out.push_back(value.get<long long>());
    }
    return out;
}

// Where entries go: before the entry `before`, at the end when it is absent or no longer there.
size_t insert_position(const std::vector<PlaylistStore::Entry>& entries, std::optional<long long> before) {
    if (!before) return entries.size();
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const PlaylistStore::Entry& e) { return e.id == *before; });
    // An id not found yields end(), which is entries.size(). With ids [4, 7, 9], before 7 gives 1
    // and before 12 gives 3.
    return size_t(it - entries.begin());
}

// Resolves each address through local_track_url and song_by_url, keeping request order and
// duplicates. An address the library lacks is dropped and counted in unknown; with a null library
// all of them are.
std::vector<PlaylistStore::Track>
playlist_tracks_of(const SubsonicLibrary* library, const std::vector<std::string>& urls, long long& unknown) {
    std::vector<PlaylistStore::Track> tracks;
    unknown = 0;
    tracks.reserve(urls.size());
    for (const auto& url : urls) {
        const auto found = library ? library->song_by_url.find(local_track_url(url))
                                   : std::unordered_map<std::string, size_t>::const_iterator();
        if (!library || found == library->song_by_url.end()) {
            ++unknown;
            continue;
        }
        tracks.push_back(playlist_track(*library, found->second));
    }
    return tracks;
}

} // namespace

// Returns false only for ok, leaving the response untouched; every other result writes an answer
// and returns true. stored is read only for a conflict. Any result not named here is answered 500.
bool TavrinServer::_answered_playlist_failure(httplib::Response& res, PlaylistStore::Result result,
                                              const PlaylistStore::Playlist& stored) {
    switch (result) {
    case PlaylistStore::Result::ok:
        return false;
    case PlaylistStore::Result::not_found:
        set_json_error(res, 404, "no such playlist");
        break;
    case PlaylistStore::Result::conflict: {
        // Nothing was stored: the answer brings the playlist as it is, for the client to lay its
        // changes over and send again.
        ordered_json answer = ordered_json::object();
        answer["error"] = "the playlist changed since this revision";
        answer["revision"] = stored.revision;
        // The current library is used, so the conflict answer has the same shape as a get.
        answer["playlist"] = playlist_json(stored, _subsonic->library().get(), true);
        set_json(res, 409, answer);
        break;
    }
    case PlaylistStore::Result::too_many:
        set_json_error(res, 413,
                       "a playlist holds at most " + std::to_string(PlaylistStore::MAX_TRACKS) +
                           " tracks, an account at most " + std::to_string(PlaylistStore::MAX_PLAYLISTS) +
                           " playlists");
        break;
    default:
        set_json_error(res, 500, "the playlist could not be stored");
        break;
    }
    return true;
}

// A missing or null "tracks" gives an empty list. create takes that as an empty playlist, and add
// as no change.
std::optional<std::vector<std::string>> TavrinServer::_playlist_urls(const ordered_json& body,
                                                                     httplib::Response& res) {
    std::vector<std::string> urls;
    const auto it = body.find("tracks");
    if (it == body.end() || it->is_null()) return urls;
    if (!it->is_array() ||
        !std::all_of(it->begin(), it->end(), [](const auto& v) { return v.is_string(); })) {
        set_json_error(res, 400, "\"tracks\" must be a list of track addresses");
        return std::nullopt;
    }
    // This bounds only the request itself. A playlist that would exceed the limit once the request
    // is added is left to the store's too_many result.
    if (it->size() > PlaylistStore::MAX_TRACKS) {
        set_json_error(res, 413,
                       "a playlist holds at most " + std::to_string(PlaylistStore::MAX_TRACKS) + " tracks");
        return std::nullopt;
    }
    for (const auto& value : *it)
        urls.push_back(value.get<std::string>());
    return urls;
}

// The list carries no entries, so no library is needed.
void TavrinServer::_on_playlists_list(const httplib::Request& req, httplib::Response& res) {
    auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    const auto account_id = _history_account(req, res, *request);
    if (!account_id) return;
    bool ok = false;
    const auto playlists = _playlists.list(*account_id, ok);
    // Returning the void call is allowed because this handler returns void too.
    if (!ok) return set_json_error(res, 500, "the playlists could not be read");
    ordered_json items = ordered_json::array();
    for (const auto& p : playlists)
        items.push_back(playlist_json(p, nullptr, false));
    set_json(res, 200, ordered_json{{"playlists", std::move(items)}});
}

void TavrinServer::_on_playlist_get(const httplib::Request& req, httplib::Response& res) {
    auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    const auto id = id_member(request->body, "id", res);
    if (!id) return;
    const auto account_id = _history_account(req, res, *request);
    if (!account_id) return;
    PlaylistStore::Playlist playlist;
    // The get call runs as an argument before the failure check, so playlist is already filled
    // when it is read for a conflict.
    if (_answered_playlist_failure(res, _playlists.get(*account_id, *id, playlist), playlist)) return;
    set_json(res, 200, playlist_json(playlist, _subsonic->library().get(), true));
}

void TavrinServer::_on_playlist_create(const httplib::Request& req, httplib::Response& res) {
    auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    std::string error;
    const auto name_it = request->body.find("name");
    // A string goes through playlist_name, which yields nothing and sets error when it is not
    // acceptable. A non-string sets error through the comma operator.
    const auto name = name_it != request->body.end() && name_it->is_string()
                          ? playlist_name(name_it->get<std::string>(), error)
                          : (error = "\"name\" must be a string", std::nullopt);
    if (!name) return set_json_error(res, 400, error);
    // Starts as an empty string, so create always passes a comment even when none was sent.
    std::optional<std::string> comment = std::string();
    if (const auto it = request->body.find("comment"); it != request->body.end() && !it->is_null())
        comment = it->is_string() ? playlist_comment(it->get<std::string>(), error)
                                  : (error = "\"comment\" must be a string", std::nullopt);
    if (!comment) return set_json_error(res, 400, error);
    // The addresses are validated before authentication, like name and comment.
    const auto urls = _playlist_urls(request->body, res);
    if (!urls) return;
    const auto account_id = _history_account(req, res, *request);
    if (!account_id) return;
    const auto library = _subsonic->library();
    long long unknown = 0;
    // Unknown addresses are left out of the new playlist and reported as "unknown" in the answer.
    const auto tracks = playlist_tracks_of(library.get(), *urls, unknown);
    PlaylistStore::Playlist playlist;
    if (_answered_playlist_failure(
            res, _playlists.create(*account_id, *name, *comment, tracks, now_ms(), playlist), playlist))
        return;
    ordered_json answer = playlist_json(playlist, library.get(), true);
    answer["unknown"] = unknown;
    set_json(res, 200, answer);
}

// The shared path of rename, add, remove and reorder. It validates "id" and "base_revision",
// authenticates, then hands the change callback to the store together with the base revision and
// the time. The callback edits the stored playlist and returns false when its edit would change
// nothing. Only add passes unknown; the others omit it.
void TavrinServer::_change_playlist(const httplib::Request& req, httplib::Response& res,
                                    AccountRequest& request,
                                    const std::function<bool(PlaylistStore::Playlist&)>& change,
                                    long long unknown) {
    const auto id = id_member(request.body, "id", res);
    if (!id) return;
    bool valid = true;
    const auto base_revision = optional_id(request.body, "base_revision", valid);
    // base_revision is checked before authentication, so a bad value is answered 400 without a
    // login.
    if (!valid) return set_json_error(res, 400, "\"base_revision\" must be a revision number");
    const auto account_id = _history_account(req, res, request);
    if (!account_id) return;
    PlaylistStore::Playlist playlist;
    if (_answered_playlist_failure(
            res, _playlists.change(*account_id, *id, base_revision, now_ms(), change, playlist), playlist))
        return;
    ordered_json answer = playlist_json(playlist, _subsonic->library().get(), true);
    // A negative value means the route has no unknown count to report.
    if (unknown >= 0) answer["unknown"] = unknown;
    set_json(res, 200, answer);
}

// null or absent leaves that field as it is, but at least one of the two must be given.
void TavrinServer::_on_playlist_rename(const httplib::Request& req, httplib::Response& res) {
    auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    std::string error;
    std::optional<std::string> name, comment;
    if (const auto it = request->body.find("name"); it != request->body.end() && !it->is_null()) {
        name = it->is_string() ? playlist_name(it->get<std::string>(), error)
                               : (error = "\"name\" must be a string", std::nullopt);
        if (!name) return set_json_error(res, 400, error);
    }
    if (const auto it = request->body.find("comment"); it != request->body.end() && !it->is_null()) {
        comment = it->is_string() ? playlist_comment(it->get<std::string>(), error)
                                  : (error = "\"comment\" must be a string", std::nullopt);
        if (!comment) return set_json_error(res, 400, error);
    }
    if (!name && !comment) return set_json_error(res, 400, "\"name\" or \"comment\" is needed");
    _change_playlist(req, res, *request, [&](PlaylistStore::Playlist& p) {
        // When each field given already equals the stored one, the callback reports no change:
        // renaming "Mix" to "Mix" returns false.
        if ((!name || *name == p.name) && (!comment || *comment == p.comment)) return false;
        if (name) p.name = *name;
        if (comment) p.comment = *comment;
        return true;
    });
}

// Addresses are resolved against the library once, before authentication and outside the store's
// change. The callback then only inserts the resolved tracks.
void TavrinServer::_on_playlist_add(const httplib::Request& req, httplib::Response& res) {
    auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    const auto urls = _playlist_urls(request->body, res);
    if (!urls) return;
    bool valid = true;
    const auto before = optional_id(request->body, "before", valid);
    if (!valid) return set_json_error(res, 400, "\"before\" must be an entry id");
    long long unknown = 0;
    const auto tracks = playlist_tracks_of(_subsonic->library().get(), *urls, unknown);
    _change_playlist(
        req, res, *request,
        [&](PlaylistStore::Playlist& p) {
            // Also reached when every address was unknown.
            if (tracks.empty()) return false;
            std::vector<PlaylistStore::Entry> added;
            for (const auto& track : tracks)
                added.push_back({0, track});
            // The position is found in the playlist as stored when the change runs. A "before"
            // entry removed in the meantime therefore appends at the end.
            const size_t at = insert_position(p.entries, before);
            p.entries.insert(p.entries.begin() + long(at), added.begin(), added.end());
            return true;
        },
        unknown);
}

void TavrinServer::_on_playlist_remove(const httplib::Request& req, httplib::Response& res) {
    auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    const auto entries = entry_list(request->body, res);
    if (!entries) return;
    // A set, so ids named twice match once.
    const std::unordered_set<long long> gone(entries->begin(), entries->end());
    // Entries removed already (by this request sent twice, or by another machine) are no error.
    _change_playlist(req, res, *request, [&](PlaylistStore::Playlist& p) {
        const auto before = p.entries.size();
        std::erase_if(p.entries, [&](const PlaylistStore::Entry& e) { return gone.count(e.id) > 0; });
        // Reports a change only when at least one entry matched.
        return p.entries.size() != before;
    });
}

void TavrinServer::_on_playlist_reorder(const httplib::Request& req, httplib::Response& res) {
    auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    const auto entries = entry_list(request->body, res);
    if (!entries) return;
    bool valid = true;
    const auto before = optional_id(request->body, "before", valid);
    if (!valid) return set_json_error(res, 400, "\"before\" must be an entry id");
    _change_playlist(req, res, *request, [&](PlaylistStore::Playlist& p) {
        // The named entries, in the order named, go before `before`; those no longer there are
        // passed over. When `before` is itself moved, they go where the first entry after it
        // that stays is.
        const std::unordered_set<long long> moving(entries->begin(), entries->end());
        std::optional<long long> anchor;
        if (before) {
            // Finds the first entry at or after "before" that is not itself moving. With entries
            // [1, 2, 3, 4], moving {2, 3} and before 2, at goes 1 to 3 and the anchor is 4. If
            // every later entry moves, there is no anchor and the moved entries go to the end.
            size_t at = insert_position(p.entries, before);
            while (at < p.entries.size() && moving.count(p.entries[at].id))
                ++at;
            if (at < p.entries.size()) anchor = p.entries[at].id;
        }
        // Positions in the order before the move, used to copy the named entries out.
        std::unordered_map<long long, size_t> index;
        for (size_t i = 0; i < p.entries.size(); ++i)
            index.emplace(p.entries[i].id, i);
        std::vector<PlaylistStore::Entry> moved;
        std::unordered_set<long long> taken;
        // taken keeps only the first mention of an id and ignores ids not in the playlist. For
        // example, [3, 3, 99] moves just entry 3.
        for (const long long id : *entries)
            if (const auto it = index.find(id); it != index.end() && taken.insert(id).second)
                moved.push_back(p.entries[it->second]);
        if (moved.empty()) return false;
        // Kept to tell afterwards whether the order really changed.
        const auto old = p.entries;
        std::erase_if(p.entries, [&](const PlaylistStore::Entry& e) { return taken.count(e.id) > 0; });
        // The anchor is held by id, not position, because erasing the moved entries shifts every
        // position after them. It is never among the erased, by how it was chosen.
        const size_t at = insert_position(p.entries, anchor);
        p.entries.insert(p.entries.begin() + long(at), moved.begin(), moved.end());
        // Compared by id, so a move that lands every entry where it was, such as moving the last
        // entry to the end, reports no change.
        const bool same = std::equal(old.begin(), old.end(), p.entries.begin(), p.entries.end(),
                                     [](const auto& a, const auto& b) { return a.id == b.id; });
        return !same;
    });
}

void TavrinServer::_on_playlist_delete(const httplib::Request& req, httplib::Response& res) {
    auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    const auto id = id_member(request->body, "id", res);
    if (!id) return;
    const auto account_id = _history_account(req, res, *request);
    if (!account_id) return;
    // An empty playlist stands in as the stored argument, since the handler reads it only for a
    // conflict.
    if (_answered_playlist_failure(res, _playlists.erase(*account_id, *id), {})) return;
    set_json(res, 200, ordered_json{{"ok", true}});
}

} // namespace tavrin::server
