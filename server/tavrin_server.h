#pragma once

// The Tavrin reference server: the music library and its files, accounts with their player
// data, short cover links and signed client updates, over plain HTTP (one thread per request).

#include "server/account_store.h"
#include "server/app_passwords.h"
#include "server/cover_resizer.h"
#include "server/database_throttle.h"
#include "server/guarded_http_server.h"
#include "server/http_util.h"
#include "server/library_cluster.h"
#include "server/library_source.h"
#include "server/login_throttle.h"
#include "server/picture_cache.h"
#include "server/playlist_store.h"
#include "server/route_table.h"
#include "server/sql_database.h"
#include "server/subsonic_api.h"
#include "server/subsonic_store.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::server {

struct ServerConfig {
    std::filesystem::path music_dir;
    std::filesystem::path data_dir;
    // "postgresql://...": the accounts and everything kept beside them on that server, shared
    // with the other servers that name it, the login throttle's counts too. Empty: a SQLite file
    // in the data folder.
    std::string database;
    std::filesystem::path releases_dir; // empty: <data_dir>/releases
    std::string bind_address = "127.0.0.1";
    int port = 5050; // 0: the system picks one
    int max_login_failures = 5;
    std::chrono::seconds failure_window{15 * 60};
    std::chrono::seconds lockout{60};
    // Reads one audio file's tags for the library scan; empty: TagLib. Tests hold a scan open
    // with it.
    std::function<std::optional<AudioInfo>(const std::filesystem::path&)> read_tags;
    // Failed passwords from one client address, over all logins, before it is locked out.
    int max_address_failures = 30;
    // Accounts one client address may create per hour.
    int registrations_per_hour = 10;
    RequestLimits limits; // request heads, bodies (16 MiB) and their timing, open connections
    // Reverse proxies whose X-Forwarded-For is believed: for requests from these addresses the
    // limits per client address count the address the proxy names. Empty: none.
    std::vector<std::string> trusted_proxies;
};

class TavrinServer {
public:
    explicit TavrinServer(ServerConfig config);
    ~TavrinServer();
    TavrinServer(const TavrinServer&) = delete;
    TavrinServer& operator=(const TavrinServer&) = delete;

    // Checks the folders, opens the account database and binds the socket. Returns the port
    // that accepts connections, or -1 with a reason in `error`.
    int bind(std::string& error);
    // Serves until `stop` is called (from any thread). False if it could not serve.
    bool serve();
    void stop();

    const std::string& bind_address() const { return _config.bind_address; }

    // `tavrin-server app-password`: makes an app password for the account of `login` in the
    // data folder and prints it (the only time it is shown). Returns the exit code.
    static int app_password_command(const std::filesystem::path& data_dir, const std::string& database,
                                    const std::string& login, const std::string& name);
    // The server's database: `database` when given, else the SQLite file of the data folder.
    static std::unique_ptr<SqlDatabase> open_database(const std::filesystem::path& data_dir,
                                                      const std::string& database, std::string& error);

private:
    void _install_routes();

    void _handle_library(const httplib::Request& req, httplib::Response& res);
    void _handle_lyrics(const httplib::Request& req, httplib::Response& res);
    void _handle_music_file(const httplib::Request& req, httplib::Response& res, const std::string& prefix);
    void _serve_cover_bytes(const httplib::Request& req, httplib::Response& res, std::string bytes,
                            const std::string& content_type);
    void _handle_short_cover(const httplib::Request& req, httplib::Response& res);
    void _serve_music_path(const httplib::Request& req, httplib::Response& res, const std::string& relative,
                           bool as_cover);
    bool _serve_resized_cover(const httplib::Request& req, httplib::Response& res,
                              const std::string& relative, int size);
    void _handle_update_check(const httplib::Request& req, httplib::Response& res);
    void _handle_release_file(const httplib::Request& req, httplib::Response& res);

    // The account routes: a JSON body with a login and, for all but /auth/exists, a password.
    enum class Credentials { login, password, new_password };
    struct AccountRequest {
        nlohmann::ordered_json body;
        std::string login, password, new_password; // trimmed and checked
    };
    // Reads and checks the body; answers the request and gives nothing when it is wrong.
    std::optional<AccountRequest> _read_account_request(const httplib::Request& req, httplib::Response& res,
                                                        Credentials wanted);
    // Runs a password check under the login throttle (per login, when there is one, and per
    // client address). Nothing, with the request answered, while either is locked.
    std::optional<AccountStore::Result> _throttled(const httplib::Request& req, httplib::Response& res,
                                                   const std::string& login,
                                                   const std::function<AccountStore::Result()>& check);
    // The same, leaving the answer to the caller.
    ThrottledResult _throttle(const httplib::Request& req, const std::string& login,
                              const std::function<AccountStore::Result()>& check);
    // Answers a failed result; false for ok.
    static bool _answered_failure(httplib::Response& res, AccountStore::Result result);
    void _on_exists(const httplib::Request& req, httplib::Response& res);
    void _on_register(const httplib::Request& req, httplib::Response& res);
    void _on_verify(const httplib::Request& req, httplib::Response& res);
    void _on_delete(const httplib::Request& req, httplib::Response& res);
    void _on_change_password(const httplib::Request& req, httplib::Response& res);
    void _on_player_load(const httplib::Request& req, httplib::Response& res);
    void _on_player_save(const httplib::Request& req, httplib::Response& res);
    void _on_app_password_create(const httplib::Request& req, httplib::Response& res);
    void _on_app_password_list(const httplib::Request& req, httplib::Response& res);
    void _on_app_password_revoke(const httplib::Request& req, httplib::Response& res);
    // The account's listening history (tavrin_server_history.cpp).
    void _on_history_record(const httplib::Request& req, httplib::Response& res);
    void _on_history_list(const httplib::Request& req, httplib::Response& res);
    void _on_history_top(const httplib::Request& req, httplib::Response& res);
    std::optional<long long> _history_account(const httplib::Request& req, httplib::Response& res,
                                              AccountRequest& request);
    // The account's playlists (tavrin_server_playlists.cpp).
    void _on_playlists_list(const httplib::Request& req, httplib::Response& res);
    void _on_playlist_get(const httplib::Request& req, httplib::Response& res);
    void _on_playlist_create(const httplib::Request& req, httplib::Response& res);
    void _on_playlist_rename(const httplib::Request& req, httplib::Response& res);
    void _on_playlist_add(const httplib::Request& req, httplib::Response& res);
    void _on_playlist_remove(const httplib::Request& req, httplib::Response& res);
    void _on_playlist_reorder(const httplib::Request& req, httplib::Response& res);
    void _on_playlist_delete(const httplib::Request& req, httplib::Response& res);
    // Checks the request's id and base revision, signs in and runs `change` on the stored
    // playlist; answers with the playlist (and `unknown`, when not negative).
    void _change_playlist(const httplib::Request& req, httplib::Response& res, AccountRequest& request,
                          const std::function<bool(PlaylistStore::Playlist&)>& change,
                          long long unknown = -1);
    std::optional<std::vector<std::string>> _playlist_urls(const nlohmann::ordered_json& body,
                                                           httplib::Response& res);
    // Answers a failed result (a conflict with the stored playlist); false for ok.
    bool _answered_playlist_failure(httplib::Response& res, PlaylistStore::Result result,
                                    const PlaylistStore::Playlist& stored);

    // The client's address for the limits per address (see ServerConfig::trusted_proxies).
    std::string _client_address(const httplib::Request& req) const;
    bool _check_folders(std::string& error);
    bool _is_server_file(const struct stat& info) const;

    ServerConfig _config;
    std::filesystem::path _music_root; // canonical
    std::filesystem::path _data_root;  // canonical
    std::filesystem::path _releases_root;
    std::unique_ptr<FileDescriptor> _music_fd, _releases_fd; // the folders, for opening beneath them
    GuardedHttpServer _http;
    RouteTable _routes;
    std::unique_ptr<SqlDatabase> _db; // before the stores that use it
    AccountStore _accounts;
    AppPasswords _app_passwords;
    SubsonicStore _subsonic_store;
    PlaylistStore _playlists;
    std::unique_ptr<SubsonicApi> _subsonic;
    std::unique_ptr<Throttle> _login_throttle;   // failed passwords per login
    std::unique_ptr<Throttle> _address_throttle; // failed passwords per client address
    std::unique_ptr<Throttle> _registrations;    // accounts created per client address
    std::unique_ptr<LibrarySource> _library;
    // Servers on one PostgreSQL database: which of them scans, and the library the others serve.
    // After the library, so that it stops first.
    std::unique_ptr<LibraryCluster> _cluster;
    PictureCache _pictures;
    CoverResizer _resized_covers;
};

} // namespace tavrin::server
