/*
 * Implements the Subsonic REST methods on top of the server's music library, accounts, play
 * records and playlists. The constructor fills a table from method name to handler. add_routes
 * registers each method under /rest/NAME and /rest/NAME.view, and every request then passes
 * through _dispatch, which picks the answer format, authenticates through _authenticate when the
 * method needs an account, and calls the handler. Handlers that read the library first set
 * call.library from library(), which hands out an immutable view built on a background thread from
 * the library source's current snapshot, so one call sees one fixed library. Each handler builds a
 * SubsonicElement tree and ends in _answer or _fail, and both of these set call.answered.
 */
#include "server/subsonic_api.h"

#include "server/credentials.h"
#include "server/digest.h"
#include "server/http_util.h"
#include "server/library_builder.h"
#include "server/playlist_text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <iostream>
#include <limits>
#include <random>

namespace tavrin::server {
namespace {

using ordered_json = nlohmann::ordered_json;

// The standard error codes.
constexpr int ERROR_GENERIC = 0;
// Handlers also answer ERROR_MISSING for a value that is present but malformed, such as a number
// that does not parse or a bad callback, not only for an absent parameter.
constexpr int ERROR_MISSING = 10;
constexpr int ERROR_CREDENTIALS = 40;
constexpr int ERROR_CONFLICTING_AUTH = 43;
constexpr int ERROR_BAD_API_KEY = 44;
constexpr int ERROR_NOT_AUTHORISED = 50;
constexpr int ERROR_NOT_FOUND = 70;

// Bodies of form posts: parameters only (a play queue of a few thousand ids at most).
constexpr size_t MAX_FORM_BODY_BYTES = 1024 * 1024;

// Wall-clock milliseconds since the Unix epoch. Plays, queues and playlists are stored in these
// units, and iso_time is given them divided by 1000.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Formats seconds since the epoch as a UTC time, e.g. 0 gives 1970-01-01T00:00:00Z; those 20
// characters and the terminator fit the 32-byte buffer.
std::string iso_time(long long seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Hex digits of the MD5 of the text, through to_hex; an empty string when EVP_Digest fails.
std::string md5_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
    return to_hex(digest, size);
}

// Lengths are compared first, then CRYPTO_memcmp compares the equal-length bytes in a time that
// does not depend on where they first differ.
bool same_secret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Two hex digits make each byte; an odd length, or any pair that from_chars does not read
// completely as base 16, gives nullopt instead of a partial result.
std::optional<std::string> hex_decode(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
        out += static_cast<char>(value);
    }
    return out;
}

// ASCII-only lower case. It is applied to the token t so that a client sending upper-case hex
// digits can still compare equal with md5_hex's output.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

// A search query's words: clients send "" (or a pair of quotes) for everything.
std::vector<std::string> query_words(std::string query) {
    // For example the query "rock band*" with its quotes loses them, is folded, and gives the
    // words rock and band. A query of "" gives no words at all.
    if (query.size() >= 2 && query.front() == '"' && query.back() == '"')
        query = query.substr(1, query.size() - 2);
    std::vector<std::string> words;
    const std::string folded = fold_for_search(query);
    size_t start = 0;
    while (start < folded.size()) {
        const size_t end = std::min(folded.find(' ', start), folded.size());
        if (end > start) {
            std::string word = folded.substr(start, end - start);
            // Lucene-style trailing wildcards that some clients add mean what they say anyway.
            while (!word.empty() && word.back() == '*')
                word.pop_back();
            if (!word.empty()) words.push_back(std::move(word));
        }
        start = end + 1;
    }
    return words;
}

// Every word must occur somewhere in the folded text, in any order; with no words, everything
// matches.
bool matches(const std::string& folded, const std::vector<std::string>& words) {
    for (const auto& w : words)
        if (folded.find(w) == std::string::npos) return false;
    return true;
}

} // namespace

// Holds the state of one request while its handler runs. _dispatch sets format and callback,
// _authenticate fills account_id and login, and a handler pins library so that one snapshot serves
// every lookup of the call. answered becomes true in _answer, or when a handler has served a file
// itself.
struct SubsonicApi::Call {
    Call(const httplib::Request& request, httplib::Response& response) : req(request), res(response) {}
    const httplib::Request& req;
    httplib::Response& res;
    SubsonicFormat format = SubsonicFormat::xml;
    std::string callback;
    long long account_id = 0;
    std::string login;
    std::shared_ptr<const SubsonicLibrary> library;
    bool answered = false;

    bool has(const char* name) const { return req.has_param(name); }
    std::string param(const char* name) const { return req.get_param_value(name); }
    // Every value of a repeated parameter, in the order httplib holds them, e.g. id=1&id=2 gives
    // {"1", "2"}; a parameter that is absent gives an empty vector.
    std::vector<std::string> params(const char* name) const {
        std::vector<std::string> values;
        const auto range = req.params.equal_range(name);
        for (auto it = range.first; it != range.second; ++it)
            values.push_back(it->second);
        return values;
    }
};

// By default a method needs an account and runs on the request pool. Only
// getOpenSubsonicExtensions skips authentication, and only stream and download are marked as
// streaming. Some names share a handler: getArtistInfo and getArtistInfo2 tell their answers apart
// by the request path, and startScan reports the same status as getScanStatus without starting
// anything.
SubsonicApi::SubsonicApi(SubsonicServices services) : _services(std::move(services)) {
    const auto add = [this](const char* name, Endpoint handler, bool needs_account = true,
                            bool streams = false) {
        _endpoints[name] = {handler, needs_account, streams};
    };
    add("ping", &SubsonicApi::_ping);
    add("getLicense", &SubsonicApi::_license);
    add("getOpenSubsonicExtensions", &SubsonicApi::_extensions, false);
    add("getMusicFolders", &SubsonicApi::_music_folders);
    add("getArtists", &SubsonicApi::_artists);
    add("getIndexes", &SubsonicApi::_indexes);
    add("getArtist", &SubsonicApi::_get_artist);
    add("getArtistInfo", &SubsonicApi::_artist_info);
    add("getArtistInfo2", &SubsonicApi::_artist_info);
    add("getMusicDirectory", &SubsonicApi::_music_directory);
    add("getAlbum", &SubsonicApi::_get_album);
    add("getAlbumInfo", &SubsonicApi::_album_info);
    add("getAlbumInfo2", &SubsonicApi::_album_info);
    add("getSong", &SubsonicApi::_get_song);
    add("getAlbumList", &SubsonicApi::_album_list);
    add("getAlbumList2", &SubsonicApi::_album_list2);
    add("search2", &SubsonicApi::_search2);
    add("search3", &SubsonicApi::_search3);
    add("stream", &SubsonicApi::_stream, true, true);
    add("download", &SubsonicApi::_stream, true, true);
    add("getCoverArt", &SubsonicApi::_cover_art);
    add("star", &SubsonicApi::_star);
    add("unstar", &SubsonicApi::_unstar);
    add("getStarred", &SubsonicApi::_starred);
    add("getStarred2", &SubsonicApi::_starred2);
    add("scrobble", &SubsonicApi::_scrobble);
    add("getNowPlaying", &SubsonicApi::_now_playing);
    add("getGenres", &SubsonicApi::_genres);
    add("getSongsByGenre", &SubsonicApi::_songs_by_genre);
    add("getRandomSongs", &SubsonicApi::_random_songs);
    add("getTopSongs", &SubsonicApi::_top_songs);
    add("getSimilarSongs", &SubsonicApi::_similar_songs);
    add("getSimilarSongs2", &SubsonicApi::_similar_songs2);
    add("getPlayQueue", &SubsonicApi::_play_queue);
    add("savePlayQueue", &SubsonicApi::_save_play_queue);
    add("getUser", &SubsonicApi::_user);
    add("getScanStatus", &SubsonicApi::_scan_status);
    add("startScan", &SubsonicApi::_scan_status);
    add("getLyrics", &SubsonicApi::_lyrics);
    add("getLyricsBySongId", &SubsonicApi::_lyrics_by_song_id);
    add("getPlaylists", &SubsonicApi::_playlists);
    add("getPlaylist", &SubsonicApi::_get_playlist);
    add("createPlaylist", &SubsonicApi::_create_playlist);
    add("updatePlaylist", &SubsonicApi::_update_playlist);
    add("deletePlaylist", &SubsonicApi::_delete_playlist);
}

void SubsonicApi::add_routes(RouteTable& routes) {
    for (const auto& [name, info] : _endpoints) {
        // Streaming methods get their own pool, so long file transfers are kept apart from short
        // API calls.
        const auto pool = info.streams ? RouteTable::Pool::stream : RouteTable::Pool::request;
        // name and info are copied into the handler, because the handler is called long after this
        // loop iteration has ended.
        const auto handler = [this, name = name, info = info](const httplib::Request& req,
                                                              httplib::Response& res) {
            _dispatch(name, info, req, res);
        };
        for (const std::string& path : {"/rest/" + name, "/rest/" + name + ".view"})
            routes.add({RouteTable::GET | RouteTable::POST, path, false, MAX_FORM_BODY_BYTES, pool, handler});
    }
    // Methods the server does not offer get a Subsonic answer too, which clients show.
    routes.add({RouteTable::GET | RouteTable::POST, "/rest/", true, MAX_FORM_BODY_BYTES,
                RouteTable::Pool::request, [this](const httplib::Request& req, httplib::Response& res) {
                    // A null handler makes _dispatch answer "unknown API method" in the format the
                    // client asked for, before any authentication is attempted.
                    _dispatch({}, {nullptr, false, false}, req, res);
                }});
}

// Attributes shared by every answer, ok or failed, including the API version and the openSubsonic
// flag that tells clients the extensions can be asked for.
SubsonicElement SubsonicApi::_response(const char* status) const {
    SubsonicElement root("subsonic-response");
    root.set("status", status)
        .set("version", SUBSONIC_API_VERSION)
        .set("type", "tavrin")
        .set("serverVersion", _services.server_version)
        .set("openSubsonic", true);
    return root;
}

// Always HTTP 200, even for a failed answer, because Subsonic reports errors inside the body.
// no-store keeps account data out of caches.
void SubsonicApi::_answer(Call& call, const SubsonicElement& root) {
    const SubsonicAnswerText text = write_subsonic_answer(root, call.format, call.callback);
    call.res.status = 200;
    call.res.set_header("Cache-Control", "no-store");
    call.res.set_header("X-Content-Type-Options", "nosniff");
    call.res.set_content(text.body, text.content_type);
    call.answered = true;
}

// The error element goes under a "failed" root. Headers, content provider and length are reset
// because serve_file may already have set them on this response before the failure was found.
void SubsonicApi::_fail(Call& call, int code, const std::string& message) {
    SubsonicElement root = _response("failed");
    root.child("error").set("code", code).set("message", message);
    // A binary answer that failed (a stream, a cover) drops what it had begun.
    call.res.headers.clear();
    call.res.content_provider_ = nullptr;
    call.res.content_length_ = 0;
    _answer(call, root);
}

// The format is settled before anything else, so that even authentication and unknown-method
// errors come back in the format the client asked for. Any value of f other than json or jsonp
// leaves the answer as XML.
void SubsonicApi::_dispatch(const std::string& name, const EndpointInfo& info, const httplib::Request& req,
                            httplib::Response& res) {
    Call call{req, res};
    const std::string f = req.get_param_value("f");
    if (f == "json") {
        call.format = SubsonicFormat::json;
    } else if (f == "jsonp") {
        call.callback = req.get_param_value("callback");
        // Only a function's name is ever written before the answer: anything else would run
        // as script in the page that asked.
        if (!is_safe_callback(call.callback)) {
            // The error is written as plain JSON, with no callback, because the callback that was
            // given cannot be written into the body.
            call.format = SubsonicFormat::json;
            call.callback.clear();
            return _fail(call, ERROR_MISSING, "\"callback\" must be a JavaScript identifier");
        }
        call.format = SubsonicFormat::jsonp;
    }
    if (!info.handler) return _fail(call, ERROR_GENERIC, "unknown API method");
    // _authenticate has already answered when it returns false, so the handler is simply skipped.
    if (info.needs_account && !_authenticate(call)) return;
    (this->*info.handler)(call);
    // A handler that returned without answering leaves the response as it stands, and this is only
    // logged. A 200 or 206 set by a served file counts as answered here.
    if (!call.answered && res.status != 200 && res.status != 206)
        std::cerr << "subsonic: " << name << " left unanswered" << std::endl;
}

bool SubsonicApi::_authenticate(Call& call) {
    // Turns the throttled outcome into an answer. An empty result means the caller was refused,
    // and the wait is passed on in seconds. Only Result::ok lets the call go on.
    const auto finish = [this, &call](const ThrottledResult& outcome, int wrong_code, const char* wrong) {
        if (!outcome.result) {
            _fail(call, ERROR_GENERIC,
                  "too many failed attempts, try again in " + std::to_string(outcome.wait) + " seconds");
            return false;
        }
        switch (*outcome.result) {
        case AccountStore::Result::ok:
            return true;
        case AccountStore::Result::bad_credentials:
            _fail(call, wrong_code, wrong);
            return false;
        case AccountStore::Result::busy:
            _fail(call, ERROR_GENERIC, "the server is busy checking passwords, try again shortly");
            return false;
        default:
            _fail(call, ERROR_GENERIC, "the account database failed");
            return false;
        }
    };
    // The key is throttled with an empty login. On a match, account_for_key fills call.account_id.
    if (call.has("apiKey")) {
        if (call.has("u")) {
            _fail(call, ERROR_CONFLICTING_AUTH, "give either an API key or a user name, not both");
            return false;
        }
        const std::string key = call.param("apiKey");
        const auto outcome = _services.throttled(
            call.req, {}, [&] { return _services.app_passwords->account_for_key(key, call.account_id); });
        if (!finish(outcome, ERROR_BAD_API_KEY, "invalid API key")) return false;
        // The login comes from the account, not from the request; if it cannot be read, the key is
        // refused as if it were wrong.
        return _services.accounts->login_of(call.account_id, call.login) == AccountStore::Result::ok ||
               (_fail(call, ERROR_BAD_API_KEY, "invalid API key"), false);
    }
    if (!call.has("u")) {
        _fail(call, ERROR_MISSING, "required parameter is missing: u");
        return false;
    }
    // The login is trimmed before it is checked and looked up, so surrounding Unicode spaces from
    // a client do not change the account that is found.
    const std::string login = trim_unicode_space(call.param("u"));
    const bool token = call.has("t");
    if (token && !call.has("s")) {
        _fail(call, ERROR_MISSING, "required parameter is missing: s");
        return false;
    }
    if (!token && !call.has("p")) {
        _fail(call, ERROR_MISSING, "required parameter is missing: p, or t and s");
        return false;
    }
    std::string password = call.param("p");
    // rfind with position 0 tests only for a prefix. Bad hex after "enc:" answers the same error
    // as a wrong password.
    if (password.rfind("enc:", 0) == 0) {
        const auto decoded = hex_decode(std::string_view(password).substr(4));
        if (!decoded) {
            _fail(call, ERROR_CREDENTIALS, "wrong username or password");
            return false;
        }
        password = *decoded;
    }
    // An invalid login gets the same message as a wrong password, so the answer does not show
    // which of the two failed.
    if (!is_valid_login(login)) {
        _fail(call, ERROR_CREDENTIALS, "wrong username or password");
        return false;
    }
    // s is used exactly as sent, because it is part of the hashed text; only t is lowered.
    const std::string t = lower(call.param("t")), s = call.param("s");
    const auto outcome = _services.throttled(call.req, login, [&] {
        // find sets call.account_id and call.login. When the login is unknown, the secrets list
        // stays empty and the checks below then fail.
        const auto found = _services.accounts->find(login, call.account_id, call.login);
        std::vector<std::string> secrets;
        if (found == AccountStore::Result::ok) _services.app_passwords->secrets_of(call.account_id, secrets);
        if (token) {
            bool match = false;
            // The loop goes through every secret without stopping at a match, so the time taken
            // does not show which app password matched.
            for (const auto& secret : secrets)
                match = same_secret(md5_hex(secret + s), t) || match;
            return match ? AccountStore::Result::ok : AccountStore::Result::bad_credentials;
        }
        // A plain password is first compared with each app password, in full.
        for (const auto& secret : secrets)
            if (same_secret(secret, password)) return AccountStore::Result::ok;
        // The account password itself, for clients that know nothing else (a slow check, and
        // one run for unknown logins too, so that the time taken tells nothing).
        if (!is_valid_password(password)) return AccountStore::Result::bad_credentials;
        long long id = 0;
        // authenticate reports its own account id. Success counts only when that id is the account
        // find chose, so a password from any other account is refused.
        const auto result = _services.accounts->authenticate(login, password, id);
        return result == AccountStore::Result::ok && id != call.account_id
                   ? AccountStore::Result::bad_credentials
                   : result;
    });
    return finish(outcome, ERROR_CREDENTIALS, "wrong username or password");
}

// _stop is set under the mutex before the notify, so a builder between its check and its wait
// cannot miss it. The join then waits for any view being built to finish.
SubsonicApi::~SubsonicApi() {
    {
        std::lock_guard lock(_library_mutex);
        _stop = true;
    }
    _library_changed.notify_all();
    if (_builder.joinable()) _builder.join();
}

// Asks the builder for a view only when the current snapshot is neither the one already shown, nor
// the one queued, nor the one being built, so repeated calls between library changes queue
// nothing. The builder thread is started on the first need.
std::shared_ptr<const SubsonicLibrary> SubsonicApi::library() {
    const auto snapshot = _services.library->current();
    std::unique_lock lock(_library_mutex);
    if (snapshot != _library_from && snapshot != _wanted && snapshot != _building) {
        _wanted = snapshot;
        if (!_builder.joinable()) _builder = std::thread([this] { _run_builder(); });
        _library_changed.notify_all();
    }
    // A phone syncing right after a start must not take the empty library of the first moments
    // for the music folder's.
    _library_changed.wait(lock, [this] {
        // Returns early only when stopping, or when a view exists and either has songs or no build
        // is pending. Before any view exists, every caller waits. While an empty view stands and a
        // newer snapshot is queued or building, callers also wait.
        return _stop || (_library && (!_library->songs.empty() || (!_wanted && !_building)));
    });
    // Only a stop can leave no view here; callers then get an empty library instead of a null
    // pointer.
    return _library ? _library : std::make_shared<const SubsonicLibrary>();
}

// One thread builds views in turn. While a build runs, newer snapshots replace one another in
// _wanted, so only the latest waiting one is built next. Each finished view and its source are
// published together under the mutex, and waiters are woken.
void SubsonicApi::_run_builder() {
    std::unique_lock lock(_library_mutex);
    while (true) {
        _library_changed.wait(lock, [this] { return _stop || _wanted; });
        if (_stop) return;
        _building = std::move(_wanted);
        _wanted = nullptr;
        // The mutex is released for the slow build, so that library() can keep serving the
        // previous view and queue newer snapshots meanwhile.
        lock.unlock();
        auto view = _build_view(*_building);
        lock.lock();
        _library = std::move(view);
        _library_from = std::move(_building);
        _building = nullptr;
        _library_changed.notify_all();
    }
}

std::shared_ptr<const SubsonicLibrary> SubsonicApi::_build_view(const LibrarySource::Snapshot& snapshot) {
    // A snapshot that is not ok builds from an empty string, so it becomes whatever
    // from_library_json makes of no data, not an error.
    auto view = SubsonicLibrary::from_library_json(snapshot.ok ? snapshot.body : std::string());
    std::vector<std::string> ids;
    ids.reserve(view->albums.size());
    for (const auto& album : view->albums)
        ids.push_back(album.id);
    // Asks the store, in one call with the current time in seconds, for the recorded first-seen
    // times of every album id.
    const auto seen = _services.store->first_seen(ids, now_ms() / 1000);
    for (auto& album : view->albums)
        if (const auto it = seen.find(album.id); it != seen.end() && album.first_seen <= 0)
            album.first_seen = it->second;
    const size_t n = view->albums.size();
    // Each order starts as the identity permutation 0..n-1 of album indices and is then sorted.
    // Lists hold indices, not album copies.
    for (auto* order : {&view->albums_by_name, &view->albums_by_artist, &view->albums_newest}) {
        order->resize(n);
        for (size_t i = 0; i < n; ++i)
            (*order)[i] = i;
    }
    // Names and artists are folded once here, not inside each comparison, so the sorts compare
    // precomputed strings.
    std::vector<std::string> names(n), artists(n);
    for (size_t i = 0; i < n; ++i) {
        names[i] = fold_for_search(view->albums[i].name);
        artists[i] = fold_for_search(view->albums[i].artist);
    }
    const auto& albums = view->albums;
    // stable_sort keeps the library's own order among albums whose folded names are equal.
    std::stable_sort(view->albums_by_name.begin(), view->albums_by_name.end(),
                     [&](size_t a, size_t b) { return names[a] < names[b]; });
    std::stable_sort(view->albums_by_artist.begin(), view->albums_by_artist.end(), [&](size_t a, size_t b) {
        return artists[a] != artists[b] ? artists[a] < artists[b] : names[a] < names[b];
    });
    // Newest first by first_seen, with ties by folded name. For example, albums seen at times 300,
    // 100 and 300 sort as the two 300s (by name), then the 100.
    std::stable_sort(view->albums_newest.begin(), view->albums_newest.end(), [&](size_t a, size_t b) {
        return albums[a].first_seen != albums[b].first_seen ? albums[a].first_seen > albums[b].first_seen
                                                            : names[a] < names[b];
    });
    return view;
}

// Reads the account's player data and maps its liked tracks, followed artists and saved albums to
// library indices. Entries the library does not have are skipped. If the record cannot be read,
// nothing is starred and the call goes on.
SubsonicApi::Starred SubsonicApi::_starred_of(Call& call) {
    Starred starred;
    ordered_json record;
    if (_services.accounts->player_data(call.account_id, record) != AccountStore::Result::ok) return starred;
    const auto& lib = *call.library;
    // A key that is missing or not an array reads as a static empty array, so the loops below need
    // no further checks.
    const auto list = [&record](const char* key) -> const ordered_json& {
        static const ordered_json empty = ordered_json::array();
        const auto it = record.find(key);
        return it != record.end() && it->is_array() ? *it : empty;
    };
    // A liked track is either a bare URL string or an object with a "url" string; anything else
    // gives an empty URL, which is looked up like any other.
    for (const auto& entry : list("liked_tracks")) {
        std::string url;
        if (entry.is_string())
            url = entry.get<std::string>();
        else if (entry.is_object() && entry.contains("url") && entry["url"].is_string())
            url = entry["url"].get<std::string>();
        const auto it = lib.song_by_url.find(local_track_url(url));
        // The set drops duplicates, and the vector keeps the order of first appearance in the
        // record, which is the order that getStarred lists.
        if (it != lib.song_by_url.end() && starred.songs.insert(it->second).second)
            starred.song_order.push_back(it->second);
    }
    for (const auto& name : list("subscriptions")) {
        if (!name.is_string()) continue;
        const auto it = lib.artist_by_name.find(fold_for_search(name.get<std::string>()));
        if (it != lib.artist_by_name.end() && starred.artists.insert(it->second).second)
            starred.artist_order.push_back(it->second);
    }
    for (const auto& key : list("album_subscriptions")) {
        if (!key.is_string()) continue;
        const auto it = lib.album_by_key.find(key.get<std::string>());
        if (it != lib.album_by_key.end() && starred.albums.insert(it->second).second)
            starred.album_order.push_back(it->second);
    }
    return starred;
}

// Fills one song's attributes. starred and plays may be null, and then starred, playCount and
// played are left out. Both coverArt and parent carry the album's id, so getCoverArt and
// getMusicDirectory resolve them through the album.
void SubsonicApi::_song(SubsonicElement& e, const Call& call, size_t index, const Starred* starred,
                        const std::unordered_map<std::string, SubsonicStore::Plays>* plays) const {
    const auto& lib = *call.library;
    const auto& song = lib.songs[index];
    const auto& album = lib.albums[song.album];
    e.set("id", song.id).set("parent", album.id).set("isDir", false).set("title", song.title);
    e.set("album", album.name).set("artist", song.artist);
    if (song.track > 0) e.set("track", song.track);
    if (!album.cover.empty()) e.set("coverArt", album.id);
    e.set("contentType", song.content_type);
    if (!song.suffix.empty()) e.set("suffix", song.suffix);
    // Rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2.
    e.set("duration", static_cast<long long>((song.duration_ms + 500) / 1000));
    if (!song.relative.empty()) e.set("path", song.relative);
    if (song.disc > 0) e.set("discNumber", song.disc);
    e.set("created", iso_time(album.first_seen));
    // No time is kept for a like, so the album's first_seen stands in for it.
    if (starred && starred->songs.count(index)) e.set("starred", iso_time(album.first_seen));
    e.set("albumId", album.id);
    // The song's own artist, when the library knows that name, else the album's artist, so a guest
    // track on a compilation points at its performer.
    const auto artist = lib.artist_by_name.find(fold_for_search(song.artist));
    e.set("artistId", artist != lib.artist_by_name.end() ? lib.artists[artist->second].id
                                                         : lib.artists[album.artist_index].id);
    e.set("type", "music").set("isVideo", false).set("mediaType", "song");
    if (plays)
        if (const auto it = plays->find(song.id); it != plays->end()) {
            e.set("playCount", it->second.count);
            // Play times are kept in milliseconds; iso_time takes seconds.
            e.set("played", iso_time(it->second.last / 1000));
        }
}

// The ID3-style album used by getAlbum, getArtist and the "2" lists. Its coverArt is the album id,
// which getCoverArt resolves.
void SubsonicApi::_album(SubsonicElement& e, const Call& call, size_t index, const Starred* starred) const {
    const auto& lib = *call.library;
    const auto& album = lib.albums[index];
    e.set("id", album.id).set("name", album.name).set("artist", album.artist);
    e.set("artistId", lib.artists[album.artist_index].id);
    if (!album.cover.empty()) e.set("coverArt", album.id);
    e.set("songCount", static_cast<long long>(album.songs.size()));
    e.set("duration", static_cast<long long>((album.duration_ms + 500) / 1000));
    e.set("created", iso_time(album.first_seen));
    if (starred && starred->albums.count(index)) e.set("starred", iso_time(album.first_seen));
}

// The same album written as a folder entry (isDir, parent is the artist) for the folder-based
// methods: getMusicDirectory, getAlbumList and search2.
void SubsonicApi::_album_child(SubsonicElement& e, const Call& call, size_t index,
                               const Starred* starred) const {
    const auto& lib = *call.library;
    const auto& album = lib.albums[index];
    e.set("id", album.id).set("parent", lib.artists[album.artist_index].id).set("isDir", true);
    e.set("title", album.name).set("album", album.name).set("artist", album.artist);
    if (!album.cover.empty()) e.set("coverArt", album.id);
    e.set("created", iso_time(album.first_seen));
    if (starred && starred->albums.count(index)) e.set("starred", iso_time(album.first_seen));
}

// albumCount is the number of album indices listed under the artist in the library.
void SubsonicApi::_artist(SubsonicElement& e, const Call& call, size_t index, const Starred* starred) const {
    const auto& artist = call.library->artists[index];
    e.set("id", artist.id).set("name", artist.name);
    if (!artist.cover.empty()) e.set("coverArt", artist.id);
    e.set("albumCount", static_cast<long long>(artist.albums.size()));
    if (starred && starred->artists.count(index)) e.set("starred", iso_time(_artist_seen(call, index)));
}

long long SubsonicApi::_artist_seen(const Call& call, size_t index) const {
    // No time is kept for a follow: the artist's first album's, like an album's star.
    const auto& artist = call.library->artists[index];
    // An artist with no albums gets time 0, which iso_time writes as 1970-01-01T00:00:00Z.
    return artist.albums.empty() ? 0 : call.library->albums[artist.albums.front()].first_seen;
}

// --- parameters ------------------------------------------------------------------------------

namespace {

// Reads a whole number; a missing one is `fallback`, one outside [low, high] is brought within.
// False when it is not a number (the caller answers error 10).
bool read_number(const SubsonicApi::Call& call, const char* name, long long fallback, long long low,
                 long long high, long long& out) {
    // Worked cases: "+5" gives 5; "7" with range 0..3 gives 3; "-2" with range 0..3 gives 0;
    // "abc", "", "+", "5x" and "1.5" give false; "99999999999999999999" overflows long long and
    // gives high.
    out = fallback;
    if (!call.has(name)) return true;
    const std::string text = call.param(name);
    long long value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // A leading '+' is skipped by hand, because from_chars accepts only a '-' sign.
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range && end == last) {
        // Checking front() picks the end the overflow went to; a '+' overflow falls to high.
        value = text.front() == '-' ? low : high;
    } else if (ec != std::errc() || end != last || first == last) {
        return false;
    }
    // Clamping happens after parsing, so a number out of range is brought into range, never
    // refused.
    out = std::clamp(value, low, high);
    return true;
}

} // namespace

// Declares var in the calling handler and, when the text is not a number, answers error 10 and
// returns from that handler. It uses the local names call and _fail, so it only works inside a
// SubsonicApi endpoint.
#define SUBSONIC_NUMBER(var, name, fallback, low, high)                                                      \
    long long var = 0;                                                                                       \
    if (!read_number(call, name, fallback, low, high, var))                                                  \
        return _fail(call, ERROR_MISSING, std::string("\"") + name + "\" must be a whole number");

// Looks an id up in one of the library's maps; answers 10 or 70 and returns when it cannot.
#define SUBSONIC_LOOKUP(var, map, name, what)                                                                \
    if (!call.has(name))                                                                                     \
        return _fail(call, ERROR_MISSING, std::string("required parameter is missing: ") + name);            \
    const auto var##_it = call.library->map.find(call.param(name));                                          \
    if (var##_it == call.library->map.end())                                                                 \
        return _fail(call, ERROR_NOT_FOUND, std::string(what) + " not found");                               \
    const size_t var = var##_it->second;

// --- endpoints -------------------------------------------------------------------------------

void SubsonicApi::_ping(Call& call) {
    _answer(call, _response("ok"));
}

void SubsonicApi::_license(Call& call) {
    SubsonicElement root = _response("ok");
    root.child("license").set("valid", true);
    _answer(call, root);
}

// list() creates the array even before any item is added. Each extension is then written with a
// versions list holding 1.
void SubsonicApi::_extensions(Call& call) {
    SubsonicElement root = _response("ok");
    root.list("openSubsonicExtensions");
    for (const char* name : {"apiKeyAuthentication", "formPost", "songLyrics"})
        root.item("openSubsonicExtensions").set("name", name).numbers("versions", {1});
    _answer(call, root);
}

// A single folder with id 1; getUser gives each account the same folder 1.
void SubsonicApi::_music_folders(Call& call) {
    SubsonicElement root = _response("ok");
    auto& folders = root.child("musicFolders");
    folders.list("musicFolder");
    folders.item("musicFolder").set("id", 1).set("name", "Музыка");
    _answer(call, root);
}

namespace {

// The index letter of a name: its first character in upper case (ASCII and Cyrillic), "#" for
// anything that is not a letter.
std::string index_letter(const std::string& name) {
    // Cyrillic letters take two UTF-8 bytes with a lead of 0xD0 or 0xD1. Other multi-byte letters,
    // digits and punctuation all fall to "#".
    if (name.empty()) return "#";
    const auto c = static_cast<unsigned char>(name[0]);
    // Clearing bit 0x20 turns an ASCII lower-case letter upper case, e.g. 'b' (0x62) gives 'B'
    // (0x42).
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return std::string(1, char(c & ~0x20));
    if ((c == 0xD0 || c == 0xD1) && name.size() > 1) {
        // Decodes the two bytes to a code point. For example the bytes 0xD0 0xB0 give (0x10 << 6)
        // | 0x30 = 0x430, which the step below lowers by 0x20 to 0x410, re-encoded as 0xD0 0x90.
        const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(name[1]) & 0x3Fu);
        unsigned upper = cp;
        // Code points 0x430 to 0x44F move down by 0x20, and 0x450 to 0x45F move down by 0x50 into
        // 0x400 to 0x40F. Anything else outside 0x400 to 0x42F is not a letter here and gives "#".
        if (cp >= 0x430 && cp <= 0x44F)
            upper = cp - 0x20;
        else if (cp >= 0x450 && cp <= 0x45F)
            upper = cp - 0x50;
        if (upper >= 0x400 && upper <= 0x42F) {
            std::string out(2, '\0');
            out[0] = char(0xC0 | (upper >> 6));
            out[1] = char(0x80 | (upper & 0x3F));
            return out;
        }
    }
    return "#";
}

} // namespace

// std::map orders the letters by their bytes, so "#" (0x23) comes first, then A to Z, then the
// two-byte Cyrillic letters. Within a letter, artists keep the library's order.
void SubsonicApi::_artists(Call& call) {
    call.library = library();
    const Starred starred = _starred_of(call);
    SubsonicElement root = _response("ok");
    auto& artists = root.child("artists");
    artists.set("ignoredArticles", "");
    artists.list("index");
    std::map<std::string, std::vector<size_t>> by_letter;
    for (size_t i = 0; i < call.library->artists.size(); ++i)
        by_letter[index_letter(call.library->artists[i].name)].push_back(i);
    for (const auto& [letter, list] : by_letter) {
        auto& index = artists.item("index");
        index.set("name", letter);
        for (const size_t i : list)
            _artist(index.item("artist"), call, i, &starred);
    }
    _answer(call, root);
}

// The folder-style index. It has the same letter grouping as getArtists, but each artist carries
// only id, name and starred.
void SubsonicApi::_indexes(Call& call) {
    call.library = library();
    const Starred starred = _starred_of(call);
    SubsonicElement root = _response("ok");
    auto& indexes = root.child("indexes");
    indexes.set("ignoredArticles", "").set("lastModified", call.library->built_ms);
    // A client that has the library as it was at its last change is told nothing more.
    SUBSONIC_NUMBER(modified_since, "ifModifiedSince", 0, 0, std::numeric_limits<long long>::max());
    // has() is checked as well, because the default 0 could equal a built_ms of 0 and would then
    // wrongly cut the answer short for a client that sent nothing. A cut-short answer keeps the
    // attributes but lists no index.
    if (modified_since >= call.library->built_ms && call.has("ifModifiedSince")) {
        _answer(call, root);
        return;
    }
    std::map<std::string, std::vector<size_t>> by_letter;
    for (size_t i = 0; i < call.library->artists.size(); ++i)
        by_letter[index_letter(call.library->artists[i].name)].push_back(i);
    for (const auto& [letter, list] : by_letter) {
        auto& index = indexes.item("index");
        index.set("name", letter);
        for (const size_t i : list) {
            auto& artist = index.item("artist");
            artist.set("id", call.library->artists[i].id).set("name", call.library->artists[i].name);
            if (starred.artists.count(i)) artist.set("starred", iso_time(_artist_seen(call, i)));
        }
    }
    _answer(call, root);
}

// _artist writes the artist's attributes on the element itself, and its albums follow as repeated
// children.
void SubsonicApi::_get_artist(Call& call) {
    call.library = library();
    SUBSONIC_LOOKUP(index, artist_by_id, "id", "artist");
    const Starred starred = _starred_of(call);
    SubsonicElement root = _response("ok");
    auto& artist = root.child("artist");
    _artist(artist, call, index, &starred);
    for (const size_t album : call.library->artists[index].albums)
        _album(artist.item("album"), call, album, &starred);
    _answer(call, root);
}

// The artist is looked up only so that an unknown id answers 70; the info element itself stays
// empty.
void SubsonicApi::_artist_info(Call& call) {
    call.library = library();
    SUBSONIC_LOOKUP(index, artist_by_id, "id", "artist");
    (void)index;
    SubsonicElement root = _response("ok");
    // Both method names share this handler, so the request path decides the element's name.
    root.child(call.req.path.find("getArtistInfo2") != std::string::npos ? "artistInfo2" : "artistInfo");
    _answer(call, root);
}

// One id may name an artist, whose directory lists its albums, or an album, whose directory lists
// its songs. Artists are tried first.
void SubsonicApi::_music_directory(Call& call) {
    call.library = library();
    if (!call.has("id")) return _fail(call, ERROR_MISSING, "required parameter is missing: id");
    const std::string id = call.param("id");
    const auto& lib = *call.library;
    const Starred starred = _starred_of(call);
    SubsonicElement root = _response("ok");
    if (const auto artist = lib.artist_by_id.find(id); artist != lib.artist_by_id.end()) {
        auto& directory = root.child("directory");
        directory.set("id", id).set("name", lib.artists[artist->second].name);
        for (const size_t album : lib.artists[artist->second].albums)
            _album_child(directory.item("child"), call, album, &starred);
        return _answer(call, root);
    }
    if (const auto album = lib.album_by_id.find(id); album != lib.album_by_id.end()) {
        const auto& a = lib.albums[album->second];
        const auto plays = _services.store->plays(call.account_id);
        auto& directory = root.child("directory");
        directory.set("id", id).set("parent", lib.artists[a.artist_index].id).set("name", a.name);
        for (const size_t song : a.songs)
            _song(directory.item("child"), call, song, &starred, &plays);
        return _answer(call, root);
    }
    _fail(call, ERROR_NOT_FOUND, "directory not found");
}

// Plays are read once per call and shared by every song written, so each song's count costs a map
// lookup and not a store query.
void SubsonicApi::_get_album(Call& call) {
    call.library = library();
    SUBSONIC_LOOKUP(index, album_by_id, "id", "album");
    const Starred starred = _starred_of(call);
    const auto plays = _services.store->plays(call.account_id);
    SubsonicElement root = _response("ok");
    auto& album = root.child("album");
    _album(album, call, index, &starred);
    for (const size_t song : call.library->albums[index].songs)
        _song(album.item("song"), call, song, &starred, &plays);
    _answer(call, root);
}

// As with artist info, the lookup only makes an unknown id answer 70.
void SubsonicApi::_album_info(Call& call) {
    call.library = library();
    SUBSONIC_LOOKUP(index, album_by_id, "id", "album");
    (void)index;
    SubsonicElement root = _response("ok");
    root.child("albumInfo");
    _answer(call, root);
}

void SubsonicApi::_get_song(Call& call) {
    call.library = library();
    SUBSONIC_LOOKUP(index, song_by_id, "id", "song");
    const Starred starred = _starred_of(call);
    const auto plays = _services.store->plays(call.account_id);
    SubsonicElement root = _response("ok");
    _song(root.child("song"), call, index, &starred, &plays);
    _answer(call, root);
}

void SubsonicApi::_album_list(Call& call) {
    _album_list_common(call, false);
}

void SubsonicApi::_album_list2(Call& call) {
    _album_list_common(call, true);
}

// id3 picks the element name and the album shape (_album or _album_child); the choice of albums
// and the paging are the same for both.
void SubsonicApi::_album_list_common(Call& call, bool id3) {
    call.library = library();
    if (!call.has("type")) return _fail(call, ERROR_MISSING, "required parameter is missing: type");
    const std::string type = call.param("type");
    // With no size the answer holds 10 albums, and a size above MAX_LIST_SIZE is lowered to it.
    SUBSONIC_NUMBER(size, "size", 10, 0, MAX_LIST_SIZE);
    SUBSONIC_NUMBER(offset, "offset", 0, 0, 1'000'000'000);
    const auto& lib = *call.library;
    const Starred starred = _starred_of(call);
    std::vector<size_t> chosen;
    if (type == "alphabeticalByName") {
        chosen = lib.albums_by_name;
    } else if (type == "alphabeticalByArtist") {
        chosen = lib.albums_by_artist;
    } else if (type == "newest") {
        chosen = lib.albums_newest;
    } else if (type == "starred") {
        // Starred albums keep the order in which the account's record lists them.
        chosen = starred.album_order;
    } else if (type == "random") {
        chosen = lib.albums_by_name;
        std::shuffle(chosen.begin(), chosen.end(), std::mt19937(std::random_device{}()));
        // offset is cleared for random lists, so any offset still pages from the start of a fresh
        // shuffle.
        offset = 0;
    } else if (type == "frequent" || type == "recent") {
        // From the account's plays: the albums of its played songs.
        std::unordered_map<size_t, SubsonicStore::Plays> by_album;
        // Each play record is added into its song's album: counts are summed and the latest time
        // is kept. Songs no longer in the library are skipped.
        for (const auto& [song_id, plays] : _services.store->plays(call.account_id)) {
            const auto song = lib.song_by_id.find(song_id);
            if (song == lib.song_by_id.end()) continue;
            auto& sum = by_album[lib.songs[song->second].album];
            sum.count += plays.count;
            sum.last = std::max(sum.last, plays.last);
        }
        std::vector<std::pair<size_t, SubsonicStore::Plays>> list(by_album.begin(), by_album.end());
        const bool frequent = type == "frequent";
        // frequent sorts by total count, recent by latest play, both highest first, with ties
        // going to the lower album index so the order is fixed between calls.
        std::sort(list.begin(), list.end(), [frequent](const auto& a, const auto& b) {
            const auto ka = frequent ? a.second.count : a.second.last,
                       kb = frequent ? b.second.count : b.second.last;
            return ka != kb ? ka > kb : a.first < b.first;
        });
        for (const auto& [album, plays] : list)
            chosen.push_back(album);
    } else if (type == "highest" || type == "byYear" || type == "byGenre") {
        // No ratings, years or genres in the library: nothing to list.
        if (type == "byYear" && (!call.has("fromYear") || !call.has("toYear")))
            return _fail(call, ERROR_MISSING, "required parameter is missing: fromYear and toYear");
        // These types only check their required parameters; chosen stays empty, so they answer an
        // empty list.
        if (type == "byGenre" && !call.has("genre"))
            return _fail(call, ERROR_MISSING, "required parameter is missing: genre");
    } else {
        return _fail(call, ERROR_MISSING, "unknown list type: " + type);
    }
    SubsonicElement root = _response("ok");
    auto& list = root.child(id3 ? "albumList2" : "albumList");
    list.list("album");
    // Paging clamps at the end. For example, offset 30 and size 10 on 35 albums list indices 30 to
    // 34, and offset 40 lists nothing.
    const size_t begin = std::min(static_cast<size_t>(offset), chosen.size());
    const size_t end = std::min(begin + static_cast<size_t>(size), chosen.size());
    for (size_t i = begin; i < end; ++i) {
        if (id3)
            _album(list.item("album"), call, chosen[i], &starred);
        else
            _album_child(list.item("album"), call, chosen[i], &starred);
    }
    _answer(call, root);
}

void SubsonicApi::_search2(Call& call) {
    _search_common(call, false);
}

void SubsonicApi::_search3(Call& call) {
    _search_common(call, true);
}

// Artists, albums and songs are paged each on its own, with its own count and offset; every count
// defaults to 20 and is capped at MAX_SEARCH_COUNT.
void SubsonicApi::_search_common(Call& call, bool id3) {
    call.library = library();
    if (!call.has("query")) return _fail(call, ERROR_MISSING, "required parameter is missing: query");
    SUBSONIC_NUMBER(artist_count, "artistCount", 20, 0, MAX_SEARCH_COUNT);
    SUBSONIC_NUMBER(artist_offset, "artistOffset", 0, 0, 1'000'000'000);
    SUBSONIC_NUMBER(album_count, "albumCount", 20, 0, MAX_SEARCH_COUNT);
    SUBSONIC_NUMBER(album_offset, "albumOffset", 0, 0, 1'000'000'000);
    SUBSONIC_NUMBER(song_count, "songCount", 20, 0, MAX_SEARCH_COUNT);
    SUBSONIC_NUMBER(song_offset, "songOffset", 0, 0, 1'000'000'000);
    // The query is required but may be empty; with no words, every item matches.
    const auto words = query_words(call.param("query"));
    const auto& lib = *call.library;
    const Starred starred = _starred_of(call);
    const auto plays = _services.store->plays(call.account_id);
    SubsonicElement root = _response("ok");
    auto& result = root.child(id3 ? "searchResult3" : "searchResult2");
    // Pages of an empty query walk the whole library in its order: phones sync with them.
    const auto page = [&words](const auto& items, long long offset, long long count, const auto& emit) {
        // Offset and count apply to matches only. For example, offset 2 and count 3 skip the first
        // two matching items and emit the next three, and the walk stops once three are taken.
        long long skipped = 0, taken = 0;
        for (size_t i = 0; i < items.size() && taken < count; ++i) {
            if (!words.empty() && !matches(items[i].folded, words)) continue;
            if (skipped++ < offset) continue;
            emit(i);
            ++taken;
        }
    };
    // search2 gives only each artist's id and name, while search3 gives the full ID3 artist with
    // albumCount and starred.
    page(lib.artists, artist_offset, artist_count, [&](size_t i) {
        if (id3) {
            _artist(result.item("artist"), call, i, &starred);
        } else {
            auto& artist = result.item("artist");
            artist.set("id", lib.artists[i].id).set("name", lib.artists[i].name);
        }
    });
    page(lib.albums, album_offset, album_count, [&](size_t i) {
        if (id3)
            _album(result.item("album"), call, i, &starred);
        else
            _album_child(result.item("album"), call, i, &starred);
    });
    page(lib.songs, song_offset, song_count,
         [&](size_t i) { _song(result.item("song"), call, i, &starred, &plays); });
    _answer(call, root);
}

// Both stream and download come here and run on the stream pool. A song without a relative path is
// not a file this server holds.
void SubsonicApi::_stream(Call& call) {
    call.library = library();
    SUBSONIC_LOOKUP(index, song_by_id, "id", "song");
    const std::string& relative = call.library->songs[index].relative;
    if (relative.empty()) return _fail(call, ERROR_NOT_FOUND, "the song is not a file of this server");
    // Files are sent as they are: the server does not transcode (format and maxBitRate are
    // heard and ignored, as "raw" would be).
    _services.serve_file(call.req, call.res, relative, false);
    // 416 counts as a valid reply to a range request and is left as it is. Any other status means
    // the file was not served, and _fail replaces whatever serve_file began.
    if (call.res.status != 200 && call.res.status != 206 && call.res.status != 416)
        return _fail(call, ERROR_NOT_FOUND, "the song's file is missing");
    call.answered = true;
}

// Any cover id resolves as an album, then an artist, then a song, which uses its album's cover.
// This matches the coverArt values that _song, _album and _artist write.
void SubsonicApi::_cover_art(Call& call) {
    call.library = library();
    if (!call.has("id")) return _fail(call, ERROR_MISSING, "required parameter is missing: id");
    SUBSONIC_NUMBER(size, "size", 0, 0, MAX_COVER_SIZE);
    const std::string id = call.param("id");
    const auto& lib = *call.library;
    std::string cover;
    if (const auto it = lib.album_by_id.find(id); it != lib.album_by_id.end())
        cover = lib.albums[it->second].cover;
    else if (const auto it = lib.artist_by_id.find(id); it != lib.artist_by_id.end())
        cover = lib.artists[it->second].cover;
    else if (const auto it = lib.song_by_id.find(id); it != lib.song_by_id.end())
        cover = lib.albums[lib.songs[it->second].album].cover;
    if (cover.empty()) return _fail(call, ERROR_NOT_FOUND, "cover art not found");
    // A resize is tried only when a size is asked for and the service is set. When it declines,
    // the file is sent at its own size.
    if (size > 0 && _services.serve_resized_cover &&
        _services.serve_resized_cover(call.req, call.res, cover, static_cast<int>(size))) {
        call.answered = true;
        return;
    }
    _services.serve_file(call.req, call.res, cover, true);
    if (call.res.status != 200 && call.res.status != 206 && call.res.status != 416)
        return _fail(call, ERROR_NOT_FOUND, "cover art not found");
    call.answered = true;
}

// Every id is resolved before the record changes, so one unknown id answers 70 and stars nothing.
// Through "id", a song wins over an album or artist with the same id.
void SubsonicApi::_change_stars(Call& call, bool star) {
    call.library = library();
    const auto& lib = *call.library;
    std::vector<size_t> songs, albums, artists;
    // "id" names a song, or (for folder-mode clients) an album or an artist.
    for (const auto& id : call.params("id")) {
        if (const auto it = lib.song_by_id.find(id); it != lib.song_by_id.end())
            songs.push_back(it->second);
        else if (const auto it = lib.album_by_id.find(id); it != lib.album_by_id.end())
            albums.push_back(it->second);
        else if (const auto it = lib.artist_by_id.find(id); it != lib.artist_by_id.end())
            artists.push_back(it->second);
        else
            return _fail(call, ERROR_NOT_FOUND, "not found: " + id);
    }
    for (const auto& id : call.params("albumId")) {
        const auto it = lib.album_by_id.find(id);
        if (it == lib.album_by_id.end()) return _fail(call, ERROR_NOT_FOUND, "album not found: " + id);
        albums.push_back(it->second);
    }
    for (const auto& id : call.params("artistId")) {
        const auto it = lib.artist_by_id.find(id);
        if (it == lib.artist_by_id.end()) return _fail(call, ERROR_NOT_FOUND, "artist not found: " + id);
        artists.push_back(it->second);
    }
    // With no ids at all, the call answers error 10.
    if (songs.empty() && albums.empty() && artists.empty())
        return _fail(call, ERROR_MISSING, "required parameter is missing: id, albumId or artistId");

    // The same lists, keys and entries that the Tavrin client writes when it likes a track,
    // follows an artist or saves an album.
    const auto change = [&](ordered_json& record) {
        // Creates the key, or replaces a value that is not an array, so the edits below always
        // work on arrays.
        const auto list = [&record](const char* key) -> ordered_json& {
            auto& value = record[key];
            if (!value.is_array()) value = ordered_json::array();
            return value;
        };
        auto& liked = list("liked_tracks");
        auto& followed = list("subscriptions");
        auto& saved = list("album_subscriptions");
        auto& order = list("follow_order");
        // Removes every copy of a string entry.
        const auto remove_value = [](ordered_json& array, const std::string& value) {
            array.erase(std::remove(array.begin(), array.end(), ordered_json(value)), array.end());
        };
        // Moves a string to the front, or inserts it there; any copy further down is removed
        // first, so it appears only once.
        const auto put_front = [](ordered_json& array, const std::string& value) {
            array.erase(std::remove(array.begin(), array.end(), ordered_json(value)), array.end());
            array.insert(array.begin(), value);
        };
        for (const size_t i : songs) {
            const auto& song = lib.songs[i];
            // A liked entry matches when its URL, bare or inside an object, leads through
            // local_track_url to this song's URL; an entry with no URL never matches.
            const auto same = [&song](const ordered_json& entry) {
                const std::string url =
                    entry.is_string() ? entry.get<std::string>()
                    : entry.is_object() && entry.contains("url") && entry["url"].is_string()
                        ? entry["url"].get<std::string>()
                        : std::string();
                return !url.empty() && local_track_url(url) == song.url;
            };
            const bool present = std::any_of(liked.begin(), liked.end(), same);
            // Starring a song that is already liked changes nothing, so the entry keeps its place
            // and its fields. A new like goes to the front of the list.
            if (star && !present) {
                const auto& album = lib.albums[song.album];
                ordered_json entry = ordered_json::object();
                entry["url"] = song.url;
                entry["artist_name"] = song.artist;
                entry["album_title"] = album.name;
                entry["track_title"] = song.title;
                entry["album_id"] = album.library_album_id;
                liked.insert(liked.begin(), std::move(entry));
            } else if (!star) {
                // Unstarring removes every entry of that song, even duplicates.
                liked.erase(std::remove_if(liked.begin(), liked.end(), same), liked.end());
            }
        }
        // Any old follow is removed first, so starring again moves the artist to the end of
        // subscriptions and to the front of follow_order, while unstarring only removes it.
        for (const size_t i : artists) {
            const std::string& name = lib.artists[i].name;
            remove_value(followed, name);
            remove_value(order, "artist::" + name);
            if (star) {
                followed.push_back(name);
                put_front(order, "artist::" + name);
            }
        }
        for (const size_t i : albums) {
            const auto& album = lib.albums[i];
            // An album may go by several keys, and all of them are cleared, so an album saved
            // under any of its keys is unstarred. Starring saves only the first key.
            for (const auto& key : album.keys) {
                remove_value(saved, key);
                remove_value(order, "album::" + key);
            }
            if (star) {
                saved.push_back(album.keys.front());
                put_front(order, "album::" + album.keys.front());
            }
        }
        return true;
    };
    // The edit runs through change_player_data, which passes the account's record to it; too_large
    // and any other failure answer an error.
    switch (_services.accounts->change_player_data(call.account_id, change)) {
    case AccountStore::Result::ok:
        return _answer(call, _response("ok"));
    case AccountStore::Result::too_large:
        return _fail(call, ERROR_GENERIC, "the account's player data is full");
    default:
        return _fail(call, ERROR_GENERIC, "the account database failed");
    }
}

void SubsonicApi::_star(Call& call) {
    _change_stars(call, true);
}

void SubsonicApi::_unstar(Call& call) {
    _change_stars(call, false);
}

void SubsonicApi::_starred(Call& call) {
    _starred_common(call, false);
}

void SubsonicApi::_starred2(Call& call) {
    _starred_common(call, true);
}

// Artists, then albums, then songs, each in the order the account's record lists them.
void SubsonicApi::_starred_common(Call& call, bool id3) {
    call.library = library();
    const Starred starred = _starred_of(call);
    const auto plays = _services.store->plays(call.account_id);
    SubsonicElement root = _response("ok");
    auto& list = root.child(id3 ? "starred2" : "starred");
    for (const size_t i : starred.artist_order) {
        if (id3) {
            _artist(list.item("artist"), call, i, &starred);
        } else {
            auto& artist = list.item("artist");
            artist.set("id", call.library->artists[i].id).set("name", call.library->artists[i].name);
            // In getStarred every listed artist is starred, so the time is written without
            // checking the set.
            artist.set("starred", iso_time(_artist_seen(call, i)));
        }
    }
    for (const size_t i : starred.album_order) {
        if (id3)
            _album(list.item("album"), call, i, &starred);
        else
            _album_child(list.item("album"), call, i, &starred);
    }
    for (const size_t i : starred.song_order)
        _song(list.item("song"), call, i, &starred, &plays);
    _answer(call, root);
}

// Each id is paired with the time at the same position; ids without a time use now. Every id is
// checked against the library before any play is written. A store failure partway through leaves
// the plays already written for earlier ids.
void SubsonicApi::_scrobble(Call& call) {
    call.library = library();
    const auto ids = call.params("id");
    if (ids.empty()) return _fail(call, ERROR_MISSING, "required parameter is missing: id");
    // Only the exact text "false" marks a now-playing report; a missing value or any other value
    // records a play.
    const bool submission = !call.has("submission") || call.param("submission") != "false";
    std::vector<long long> times;
    // Times must be whole, non-negative milliseconds; one bad time fails the whole call before
    // anything is stored.
    for (const auto& t : call.params("time")) {
        long long value = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
        if (ec != std::errc() || end != t.data() + t.size() || value < 0)
            return _fail(call, ERROR_MISSING, "\"time\" must be milliseconds since 1970");
        times.push_back(value);
    }
    for (const auto& id : ids)
        if (!call.library->song_by_id.count(id)) return _fail(call, ERROR_NOT_FOUND, "song not found: " + id);
    const long long now = now_ms();
    for (size_t i = 0; i < ids.size(); ++i) {
        // A time from the future is brought back to now.
        const long long when = i < times.size() ? std::min(times[i], now) : now;
        if (submission) {
            if (!_services.store->record_play(call.account_id, ids[i], when))
                return _fail(call, ERROR_GENERIC, "the play could not be stored");
        } else {
            // A now-playing report is kept only in memory, one per account, so of several ids the
            // last one stands; the client name c goes along with it.
            std::lock_guard lock(_now_mutex);
            _playing[call.account_id] = {ids[i], when, call.param("c")};
        }
    }
    _answer(call, _response("ok"));
}

// Lists at most one entry, the calling account's own report, and only while it is less than 30
// minutes old and its song is still in the library.
void SubsonicApi::_now_playing(Call& call) {
    call.library = library();
    SubsonicElement root = _response("ok");
    auto& list = root.child("nowPlaying");
    list.list("entry");
    std::optional<NowPlaying> mine;
    {
        std::lock_guard lock(_now_mutex);
        if (const auto it = _playing.find(call.account_id); it != _playing.end()) mine = it->second;
    }
    // Only the account's own: what others listen to is theirs.
    const auto song = mine ? call.library->song_by_id.find(mine->song_id) : call.library->song_by_id.end();
    // Whole minutes, rounded down: 89 seconds gives 1.
    const long long minutes = mine ? (now_ms() - mine->since_ms) / 60000 : 0;
    if (song != call.library->song_by_id.end() && minutes < 30) {
        auto& entry = list.item("entry");
        _song(entry, call, song->second, nullptr, nullptr);
        entry.set("username", call.login).set("minutesAgo", minutes).set("playerId", 1);
        if (!mine->player.empty()) entry.set("playerName", mine->player);
    }
    _answer(call, root);
}

// The library has no genres, so the list is always empty; it is still declared, so JSON shows an
// empty array.
void SubsonicApi::_genres(Call& call) {
    SubsonicElement root = _response("ok");
    root.child("genres").list("genre");
    _answer(call, root);
}

// count and offset are parsed only so that a non-number answers error 10; the list is always
// empty.
void SubsonicApi::_songs_by_genre(Call& call) {
    if (!call.has("genre")) return _fail(call, ERROR_MISSING, "required parameter is missing: genre");
    SUBSONIC_NUMBER(count, "count", 10, 0, MAX_LIST_SIZE);
    SUBSONIC_NUMBER(offset, "offset", 0, 0, 1'000'000'000);
    (void)count;
    (void)offset;
    SubsonicElement root = _response("ok");
    root.child("songsByGenre").list("song");
    _answer(call, root);
}

// size defaults to 10. An empty library, or a size of 0, answers an empty list.
void SubsonicApi::_random_songs(Call& call) {
    call.library = library();
    SUBSONIC_NUMBER(size, "size", 10, 0, MAX_LIST_SIZE);
    const auto& lib = *call.library;
    SubsonicElement root = _response("ok");
    auto& list = root.child("randomSongs");
    list.list("song");
    if (!lib.songs.empty()) {
        std::mt19937 random(std::random_device{}());
        std::vector<size_t> picked;
        // When the size covers the whole library, every song is shuffled once, so each song
        // appears exactly once.
        if (static_cast<size_t>(size) >= lib.songs.size()) {
            for (size_t i = 0; i < lib.songs.size(); ++i)
                picked.push_back(i);
            std::shuffle(picked.begin(), picked.end(), random);
        } else {
            // Otherwise random indices are drawn until enough distinct ones are found, with
            // duplicates redrawn. For example, a size of 3 from 100 songs keeps drawing until
            // three different indices are held.
            std::unordered_set<size_t> seen;
            std::uniform_int_distribution<size_t> pick(0, lib.songs.size() - 1);
            while (picked.size() < static_cast<size_t>(size))
                if (const size_t i = pick(random); seen.insert(i).second) picked.push_back(i);
        }
        const Starred starred = _starred_of(call);
        const auto plays = _services.store->plays(call.account_id);
        for (const size_t i : picked)
            _song(list.item("song"), call, i, &starred, &plays);
    }
    _answer(call, root);
}

// The artist is required, but no top songs are known, so the list is empty.
void SubsonicApi::_top_songs(Call& call) {
    if (!call.has("artist")) return _fail(call, ERROR_MISSING, "required parameter is missing: artist");
    SubsonicElement root = _response("ok");
    root.child("topSongs").list("song");
    _answer(call, root);
}

void SubsonicApi::_similar_songs(Call& call) {
    if (!call.has("id")) return _fail(call, ERROR_MISSING, "required parameter is missing: id");
    SubsonicElement root = _response("ok");
    root.child("similarSongs").list("song");
    _answer(call, root);
}

void SubsonicApi::_similar_songs2(Call& call) {
    if (!call.has("id")) return _fail(call, ERROR_MISSING, "required parameter is missing: id");
    SubsonicElement root = _response("ok");
    root.child("similarSongs2").list("song");
    _answer(call, root);
}

// The saved queue is JSON. When none is saved, or its shape is not an object with an "ids" array,
// the answer is ok with no playQueue element.
void SubsonicApi::_play_queue(Call& call) {
    call.library = library();
    const auto queue = _services.store->queue(call.account_id);
    SubsonicElement root = _response("ok");
    if (!queue || !queue->is_object() || !(*queue)["ids"].is_array()) return _answer(call, root);
    auto& element = root.child("playQueue");
    const auto& lib = *call.library;
    const std::string current = queue->value("current", std::string());
    // current is written only when it still names a library song; position and changedBy are
    // passed back as they were saved.
    if (lib.song_by_id.count(current)) element.set("current", current);
    element.set("position", queue->value("position", 0LL));
    element.set("username", call.login);
    // The change time is saved in milliseconds; iso_time takes seconds.
    element.set("changed", iso_time(queue->value("changed", 0LL) / 1000));
    element.set("changedBy", queue->value("changedBy", std::string()));
    // Entries come in saved order. Ids no longer in the library, or not strings, are skipped, and
    // no play counts are written for entries.
    const Starred starred = _starred_of(call);
    for (const auto& id : (*queue)["ids"])
        if (id.is_string())
            if (const auto it = lib.song_by_id.find(id.get<std::string>()); it != lib.song_by_id.end())
                _song(element.item("entry"), call, it->second, &starred, nullptr);
    _answer(call, root);
}

// Every id, and a non-empty current, must be in the library before anything is stored. A call with
// no ids saves an empty queue.
void SubsonicApi::_save_play_queue(Call& call) {
    call.library = library();
    const auto ids = call.params("id");
    // More than 10000 ids fails before any lookup, which bounds the work a single call can ask
    // for.
    if (ids.size() > 10'000) return _fail(call, ERROR_MISSING, "a play queue holds at most 10000 songs");
    for (const auto& id : ids)
        if (!call.library->song_by_id.count(id)) return _fail(call, ERROR_NOT_FOUND, "song not found: " + id);
    // position is clamped to between 0 and 2^40.
    SUBSONIC_NUMBER(position, "position", 0, 0, 1LL << 40);
    nlohmann::json queue = nlohmann::json::object();
    queue["ids"] = ids;
    const std::string current = call.param("current");
    if (!current.empty() && !call.library->song_by_id.count(current))
        return _fail(call, ERROR_NOT_FOUND, "song not found: " + current);
    queue["current"] = current;
    queue["position"] = position;
    // Saved in milliseconds, which getPlayQueue divides by 1000; c names the client that made the
    // change.
    queue["changed"] = now_ms();
    queue["changedBy"] = call.param("c");
    if (!_services.store->save_queue(call.account_id, queue))
        return _fail(call, ERROR_GENERIC, "the play queue could not be stored");
    _answer(call, _response("ok"));
}

// The username must name the caller's own account, after trimming, compared by login_key. The
// roles are fixed and mirror what this API offers, e.g. streaming and playlists but no uploads.
void SubsonicApi::_user(Call& call) {
    if (!call.has("username")) return _fail(call, ERROR_MISSING, "required parameter is missing: username");
    // An account sees only itself.
    if (login_key(trim_unicode_space(call.param("username"))) != login_key(call.login))
        return _fail(call, ERROR_NOT_AUTHORISED, "user is not authorized for the given operation");
    SubsonicElement root = _response("ok");
    auto& user = root.child("user");
    user.set("username", call.login).set("scrobblingEnabled", true).set("adminRole", false);
    user.set("settingsRole", false).set("downloadRole", true).set("uploadRole", false);
    user.set("playlistRole", true).set("coverArtRole", false).set("commentRole", false);
    user.set("podcastRole", false).set("streamRole", true).set("jukeboxRole", false);
    user.set("shareRole", false).set("videoConversionRole", false);
    // Folder 1, the only one getMusicFolders lists.
    user.numbers("folder", {1});
    _answer(call, root);
}

// scanning is always false and count is the number of songs in the current view; startScan answers
// the same way.
void SubsonicApi::_scan_status(Call& call) {
    call.library = library();
    SubsonicElement root = _response("ok");
    root.child("scanStatus")
        .set("scanning", false)
        .set("count", static_cast<long long>(call.library->songs.size()));
    _answer(call, root);
}

// The OpenSubsonic structured form. A song without a file, or a server without a lyrics reader,
// gives the empty list.
void SubsonicApi::_lyrics_by_song_id(Call& call) {
    call.library = library();
    SUBSONIC_LOOKUP(index, song_by_id, "id", "song");
    const auto& song = call.library->songs[index];
    SubsonicElement root = _response("ok");
    auto& list = root.child("lyricsList");
    list.list("structuredLyrics");
    // A song without lyrics has an empty list, as the extension asks.
    const auto lyrics =
        song.relative.empty() || !_services.read_lyrics ? std::nullopt : _services.read_lyrics(song.relative);
    if (lyrics) {
        auto& entry = list.item("structuredLyrics");
        // A missing language is written as "und".
        entry.set("lang", lyrics->language.empty() ? std::string("und") : lyrics->language);
        entry.set("synced", lyrics->synced);
        if (!lyrics->artist.empty()) entry.set("displayArtist", lyrics->artist);
        if (!lyrics->title.empty()) entry.set("displayTitle", lyrics->title);
        entry.list("line");
        for (const auto& line : lyrics->lines) {
            auto& l = entry.item("line");
            // start is written only for synced lyrics. Each line's text is element text, which
            // JSON writes as "value" even when it is empty.
            if (lyrics->synced) l.set("start", line.start_ms);
            l.text(line.text);
        }
    }
    _answer(call, root);
}

// Songs are matched by folded title and, when an artist is given, by folded artist; a missing or
// empty title matches nothing.
void SubsonicApi::_lyrics(Call& call) {
    call.library = library();
    const std::string artist = fold_for_search(call.param("artist"));
    const std::string title = fold_for_search(call.param("title"));
    SubsonicElement root = _response("ok");
    auto& answer = root.child("lyrics");
    // The first song of that title (and artist, when given) whose file has lyrics; a few are
    // tried at most, for a title that many songs share.
    constexpr int MAX_TRIED = 16;
    int tried = 0;
    if (!title.empty() && _services.read_lyrics)
        for (const auto& song : call.library->songs) {
            if (song.relative.empty() || fold_for_search(song.title) != title ||
                (!artist.empty() && fold_for_search(song.artist) != artist))
                continue;
            // tried counts the songs whose names match, whether or not their file has lyrics, so
            // the 17th such song stops the search.
            if (++tried > MAX_TRIED) break;
            if (const auto lyrics = _services.read_lyrics(song.relative)) {
                answer.set("artist", song.artist).set("title", song.title);
                answer.text(lyrics->plain_text());
                break;
            }
        }
    // A song without lyrics answers an empty text, as Subsonic servers do.
    if (answer.attributes().empty()) answer.text("");
    // The artist and title attributes are set only when lyrics are found, so an empty attribute
    // list means none were found.
    _answer(call, root);
}

// Playlists: the account's own, the same ones the Tavrin API serves. Ids are the playlists'
// numbers; a number of another account's is "not found".

namespace {

// Only a whole positive number parses: "12" gives 12, while "0", "-3", "12a" and "" give nullopt,
// which the callers answer as "not found".
std::optional<long long> playlist_number(const std::string& text) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

} // namespace

// Without songs, the counts the store keeps are written. With songs, count and duration are
// recomputed from the tracks the library has, so they can be smaller than the stored ones.
void SubsonicApi::_playlist(SubsonicElement& e, const Call& call, const PlaylistStore::Playlist& playlist,
                            bool with_songs) {
    e.set("id", std::to_string(playlist.id)).set("name", playlist.name);
    if (!playlist.comment.empty()) e.set("comment", playlist.comment);
    e.set("owner", call.login).set("public", false);
    e.set("created", iso_time(playlist.created_ms / 1000))
        .set("changed", iso_time(playlist.changed_ms / 1000));
    if (!with_songs) {
        e.set("songCount", playlist.track_count);
        e.set("duration", (playlist.duration_ms + 500) / 1000);
        return;
    }
    // Only the tracks the library has: Subsonic players cannot show one it does not.
    const auto& lib = *call.library;
    // Entries whose song is missing from the library are left out, together with their duration.
    std::vector<size_t> songs;
    long long duration_ms = 0;
    for (const auto& entry : playlist.entries)
        if (const auto it = lib.song_by_id.find(entry.track.song); it != lib.song_by_id.end()) {
            songs.push_back(it->second);
            duration_ms += lib.songs[it->second].duration_ms;
        }
    e.set("songCount", static_cast<long long>(songs.size()));
    e.set("duration", (duration_ms + 500) / 1000);
    // The cover is that of the first listed song's album, when the album has one.
    if (!songs.empty() && !lib.albums[lib.songs[songs.front()].album].cover.empty())
        e.set("coverArt", lib.albums[lib.songs[songs.front()].album].id);
    e.list("entry");
    for (const size_t song : songs)
        _song(e.item("entry"), call, song, nullptr, nullptr);
}

// Returns true when it has answered an error, so the caller only has to return; ok returns false
// and answers nothing.
bool SubsonicApi::_playlist_failed(Call& call, PlaylistStore::Result result) {
    switch (result) {
    case PlaylistStore::Result::ok:
        return false;
    case PlaylistStore::Result::not_found:
        _fail(call, ERROR_NOT_FOUND, "playlist not found");
        break;
    case PlaylistStore::Result::too_many:
        _fail(call, ERROR_GENERIC,
              "a playlist holds at most " + std::to_string(PlaylistStore::MAX_TRACKS) +
                  " songs, an account at most " + std::to_string(PlaylistStore::MAX_PLAYLISTS) +
                  " playlists");
        break;
    default:
        _fail(call, ERROR_GENERIC, "the playlist could not be stored");
        break;
    }
    return true;
}

// Asking for another user's playlists answers 50; without a username, the caller's own are listed.
void SubsonicApi::_playlists(Call& call) {
    // Players ask for other users' playlists by name; an account sees only its own.
    if (call.has("username") &&
        login_key(trim_unicode_space(call.param("username"))) != login_key(call.login))
        return _fail(call, ERROR_NOT_AUTHORISED, "user is not authorized for the given operation");
    bool ok = false;
    const auto playlists = _services.playlists->list(call.account_id, ok);
    if (!ok) return _fail(call, ERROR_GENERIC, "the playlists could not be read");
    SubsonicElement root = _response("ok");
    auto& list = root.child("playlists");
    list.list("playlist");
    for (const auto& playlist : playlists)
        _playlist(list.item("playlist"), call, playlist, false);
    _answer(call, root);
}

// A malformed id answers "not found" before the library is loaded or the store is asked.
void SubsonicApi::_get_playlist(Call& call) {
    if (!call.has("id")) return _fail(call, ERROR_MISSING, "required parameter is missing: id");
    const auto id = playlist_number(call.param("id"));
    if (!id) return _fail(call, ERROR_NOT_FOUND, "playlist not found");
    call.library = library();
    PlaylistStore::Playlist playlist;
    if (_playlist_failed(call, _services.playlists->get(call.account_id, *id, playlist))) return;
    SubsonicElement root = _response("ok");
    _playlist(root.child("playlist"), call, playlist, true);
    _answer(call, root);
}

// Every songId is checked before the store is touched, so one unknown song answers 70 and changes
// nothing. The tracks keep the order of the parameters.
void SubsonicApi::_create_playlist(Call& call) {
    call.library = library();
    const auto ids = call.params("songId");
    if (ids.size() > PlaylistStore::MAX_TRACKS)
        return _fail(call, ERROR_GENERIC,
                     "a playlist holds at most " + std::to_string(PlaylistStore::MAX_TRACKS) + " songs");
    std::vector<PlaylistStore::Track> tracks;
    for (const auto& song_id : ids) {
        const auto it = call.library->song_by_id.find(song_id);
        if (it == call.library->song_by_id.end())
            return _fail(call, ERROR_NOT_FOUND, "song not found: " + song_id);
        tracks.push_back(playlist_track(*call.library, it->second));
    }
    PlaylistStore::Playlist playlist;
    if (call.has("playlistId")) {
        // With an id, the playlist's songs are replaced (and its name, when one is given).
        const auto id = playlist_number(call.param("playlistId"));
        if (!id) return _fail(call, ERROR_NOT_FOUND, "playlist not found");
        std::optional<std::string> name;
        // With an id, a name that is given but invalid fails before the change; without a name,
        // the playlist keeps its old one.
        std::string error;
        if (call.has("name") && !(name = playlist_name(call.param("name"), error)))
            return _fail(call, ERROR_MISSING, error);
        // The edit runs inside the store's change call and always returns true. Every entry is
        // replaced, so the list becomes exactly the given songs.
        const auto result = _services.playlists->change(
            call.account_id, *id, std::nullopt, now_ms(),
            [&](PlaylistStore::Playlist& p) {
                if (name) p.name = *name;
                p.entries.clear();
                for (const auto& track : tracks)
                    p.entries.push_back({0, track});
                return true;
            },
            playlist);
        if (_playlist_failed(call, result)) return;
    } else {
        // Without an id a new playlist is made, and then a name is required; it starts with an
        // empty comment.
        if (!call.has("name")) return _fail(call, ERROR_MISSING, "required parameter is missing: name");
        std::string error;
        const auto name = playlist_name(call.param("name"), error);
        if (!name) return _fail(call, ERROR_MISSING, error);
        if (_playlist_failed(call, _services.playlists->create(call.account_id, *name, std::string(), tracks,
                                                               now_ms(), playlist)))
            return;
    }
    SubsonicElement root = _response("ok");
    _playlist(root.child("playlist"), call, playlist, true);
    _answer(call, root);
}

// Names, comments and song ids are all checked before the playlist is opened for change.
// songIdToAdd is capped like a new playlist.
void SubsonicApi::_update_playlist(Call& call) {
    if (!call.has("playlistId"))
        return _fail(call, ERROR_MISSING, "required parameter is missing: playlistId");
    const auto id = playlist_number(call.param("playlistId"));
    if (!id) return _fail(call, ERROR_NOT_FOUND, "playlist not found");
    call.library = library();
    std::string error;
    std::optional<std::string> name, comment;
    if (call.has("name") && !(name = playlist_name(call.param("name"), error)))
        return _fail(call, ERROR_MISSING, error);
    if (call.has("comment") && !(comment = playlist_comment(call.param("comment"), error)))
        return _fail(call, ERROR_MISSING, error);
    const auto add_ids = call.params("songIdToAdd");
    if (add_ids.size() > PlaylistStore::MAX_TRACKS)
        return _fail(call, ERROR_GENERIC,
                     "a playlist holds at most " + std::to_string(PlaylistStore::MAX_TRACKS) + " songs");
    std::vector<PlaylistStore::Track> added;
    for (const auto& song_id : add_ids) {
        const auto it = call.library->song_by_id.find(song_id);
        if (it == call.library->song_by_id.end())
            return _fail(call, ERROR_NOT_FOUND, "song not found: " + song_id);
        added.push_back(playlist_track(*call.library, it->second));
    }
    std::vector<long long> remove;
    // Each index must be a whole, non-negative number; an index past the end is accepted here and
    // skipped below.
    for (const auto& text : call.params("songIndexToRemove")) {
        long long index = -1;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
        if (ec != std::errc() || end != text.data() + text.size() || index < 0)
            return _fail(call, ERROR_MISSING, "songIndexToRemove must be a position in the playlist");
        remove.push_back(index);
    }
    PlaylistStore::Playlist playlist;
    // Removals apply before additions, so indices always refer to the playlist as it was shown.
    // New songs go at the end.
    const auto result = _services.playlists->change(
        call.account_id, *id, std::nullopt, now_ms(),
        [&](PlaylistStore::Playlist& p) {
            bool changed = false;
            // A name or comment counts as a change only when it differs from the stored one.
            if (name && *name != p.name) p.name = *name, changed = true;
            if (comment && *comment != p.comment) p.comment = *comment, changed = true;
            // Positions count the songs the player was shown, which leaves out the tracks that
            // are missing from the library.
            std::vector<size_t> shown;
            // For example, entries [A, X, B] where X is not in the library are shown as [A, B];
            // index 1 then removes B, not X.
            for (size_t i = 0; i < p.entries.size(); ++i)
                if (call.library->song_by_id.count(p.entries[i].track.song)) shown.push_back(i);
            std::vector<bool> gone(p.entries.size(), false);
            // Indices past the shown songs are ignored, and a repeated index marks the same entry
            // once.
            for (const long long index : remove)
                if (size_t(index) < shown.size()) gone[shown[size_t(index)]] = true, changed = true;
            std::vector<PlaylistStore::Entry> kept;
            for (size_t i = 0; i < p.entries.size(); ++i)
                if (!gone[i]) kept.push_back(std::move(p.entries[i]));
            p.entries = std::move(kept);
            for (const auto& track : added)
                p.entries.push_back({0, track}), changed = true;
            // The lambda reports whether anything was changed; removing, adding, or a new name or
            // comment all count.
            return changed;
        },
        playlist);
    if (_playlist_failed(call, result)) return;
    _answer(call, _response("ok"));
}

// Only the account's own playlist can be erased; another account's number answers "not found", as
// do malformed ones.
void SubsonicApi::_delete_playlist(Call& call) {
    if (!call.has("id")) return _fail(call, ERROR_MISSING, "required parameter is missing: id");
    const auto id = playlist_number(call.param("id"));
    if (!id) return _fail(call, ERROR_NOT_FOUND, "playlist not found");
    if (_playlist_failed(call, _services.playlists->erase(call.account_id, *id))) return;
    _answer(call, _response("ok"));
}

} // namespace tavrin::server
