#pragma once

// The Subsonic API (with the OpenSubsonic extensions) beside the Tavrin API, for the phone and
// desktop players that speak it: /rest/NAME and /rest/NAME.view, by GET or by a form POST,
// answered in XML, JSON or JSONP. It serves the same library, accounts and likes: a star is a
// like (track), a follow (artist) or a save (album) in the account's player data, so the Tavrin
// client and the other players show one truth.
//
// Every answer is HTTP 200 with status "ok" or "failed" and a Subsonic error code, binary
// answers (streams, covers) included when they fail. Clients are never refused for the API
// version they name.

#include "core/lyrics/lyrics.h"
#include "server/account_store.h"
#include "server/app_passwords.h"
#include "server/library_source.h"
#include "server/playlist_store.h"
#include "server/route_table.h"
#include "server/subsonic_answer.h"
#include "server/subsonic_library.h"
#include "server/subsonic_store.h"

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace tavrin::server {

// The outcome of a password check run under the login throttle: the result, or how many
// seconds to wait while the login or the address is locked.
struct ThrottledResult {
    std::optional<AccountStore::Result> result;
    int wait = 0;
};

struct SubsonicServices {
    AccountStore* accounts = nullptr;
    AppPasswords* app_passwords = nullptr;
    SubsonicStore* store = nullptr;
    PlaylistStore* playlists = nullptr;
    LibrarySource* library = nullptr;
    // Runs a check of credentials under the server's login throttle (per login when one is
    // given, and per client address).
    std::function<ThrottledResult(const httplib::Request&, const std::string& login,
                                  const std::function<AccountStore::Result()>&)>
        throttled;
    // Answers with a file of the music folder (a stream, or a cover with `as_cover`).
    std::function<void(const httplib::Request&, httplib::Response&, const std::string& relative,
                       bool as_cover)>
        serve_file;
    // Answers with a cover fitted within `size` pixels; false (nothing answered) when the
    // picture needs no resizing or cannot be resized, for serve_file to answer it as it is.
    std::function<bool(const httplib::Request&, httplib::Response&, const std::string& relative, int size)>
        serve_resized_cover;
    // The lyrics of a file of the music folder (sidecar first, then tags); nothing without any.
    std::function<std::optional<Lyrics>(const std::string& relative)> read_lyrics;
    std::string server_version;
};

class SubsonicApi {
public:
    explicit SubsonicApi(SubsonicServices services);
    // Stops the thread that builds the library's view (after the build under way, if any).
    ~SubsonicApi();
    SubsonicApi(const SubsonicApi&) = delete;
    SubsonicApi& operator=(const SubsonicApi&) = delete;

    void add_routes(RouteTable& routes);

    // The library as the API sees it. When the library changed, the view is built again on a
    // thread of its own while requests go on with the last one; only while there is none yet
    // (or it is of an empty library, before the first scan) do they wait for it.
    std::shared_ptr<const SubsonicLibrary> library();

    // Most items one list answer holds, whatever a client asks for.
    static constexpr long long MAX_SEARCH_COUNT = 1000;
    static constexpr long long MAX_LIST_SIZE = 500;
    static constexpr long long MAX_COVER_SIZE = 2048;

    struct Call;

private:
    using Endpoint = void (SubsonicApi::*)(Call&);
    struct EndpointInfo {
        Endpoint handler;
        bool needs_account = true;
        bool streams = false;
    };

    void _dispatch(const std::string& name, const EndpointInfo& info, const httplib::Request& req,
                   httplib::Response& res);
    bool _authenticate(Call& call);
    void _answer(Call& call, const SubsonicElement& root);
    void _fail(Call& call, int code, const std::string& message);
    SubsonicElement _response(const char* status) const;

    struct Starred {
        std::unordered_set<size_t> songs, albums, artists;
        std::vector<size_t> song_order, album_order, artist_order;
    };
    Starred _starred_of(Call& call);
    void _song(SubsonicElement& e, const Call& call, size_t index, const Starred* starred,
               const std::unordered_map<std::string, SubsonicStore::Plays>* plays) const;
    void _album(SubsonicElement& e, const Call& call, size_t index, const Starred* starred) const;
    void _album_child(SubsonicElement& e, const Call& call, size_t index, const Starred* starred) const;
    void _artist(SubsonicElement& e, const Call& call, size_t index, const Starred* starred) const;
    long long _artist_seen(const Call& call, size_t index) const;
    // Star or unstar the ids of the call's "id", "albumId" and "artistId" parameters.
    void _change_stars(Call& call, bool star);

    void _ping(Call& call);
    void _license(Call& call);
    void _extensions(Call& call);
    void _music_folders(Call& call);
    void _artists(Call& call);
    void _indexes(Call& call);
    void _artist_info(Call& call);
    void _get_artist(Call& call);
    void _music_directory(Call& call);
    void _get_album(Call& call);
    void _album_info(Call& call);
    void _get_song(Call& call);
    void _album_list(Call& call);
    void _album_list2(Call& call);
    void _search2(Call& call);
    void _search3(Call& call);
    void _stream(Call& call);
    void _cover_art(Call& call);
    void _star(Call& call);
    void _unstar(Call& call);
    void _starred(Call& call);
    void _starred2(Call& call);
    void _scrobble(Call& call);
    void _now_playing(Call& call);
    void _genres(Call& call);
    void _songs_by_genre(Call& call);
    void _random_songs(Call& call);
    void _top_songs(Call& call);
    void _similar_songs(Call& call);
    void _similar_songs2(Call& call);
    void _play_queue(Call& call);
    void _save_play_queue(Call& call);
    void _user(Call& call);
    void _scan_status(Call& call);
    void _lyrics(Call& call);
    void _lyrics_by_song_id(Call& call);
    void _playlists(Call& call);
    void _get_playlist(Call& call);
    void _create_playlist(Call& call);
    void _update_playlist(Call& call);
    void _delete_playlist(Call& call);
    void _playlist(SubsonicElement& e, const Call& call, const PlaylistStore::Playlist& playlist,
                   bool with_songs);
    // Answers a failed playlist result; false for ok.
    bool _playlist_failed(Call& call, PlaylistStore::Result result);

    void _album_list_common(Call& call, bool id3);
    void _search_common(Call& call, bool id3);
    void _starred_common(Call& call, bool id3);

    SubsonicServices _services;
    std::map<std::string, EndpointInfo> _endpoints;

    std::shared_ptr<const SubsonicLibrary> _build_view(const LibrarySource::Snapshot& snapshot);
    void _run_builder();

    std::mutex _library_mutex;
    std::condition_variable _library_changed; // a view published, a build wanted, or stopping
    std::shared_ptr<const LibrarySource::Snapshot> _library_from; // what _library was built from
    std::shared_ptr<const LibrarySource::Snapshot> _wanted;       // to build next
    std::shared_ptr<const LibrarySource::Snapshot> _building;     // being built now
    std::shared_ptr<const SubsonicLibrary> _library;
    bool _stop = false;
    std::thread _builder;

    struct NowPlaying {
        std::string song_id;
        long long since_ms = 0;
        std::string player;
    };
    std::mutex _now_mutex;
    std::unordered_map<long long, NowPlaying> _playing; // by account
};

} // namespace tavrin::server
