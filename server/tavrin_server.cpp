/*
 * Runs the music server: bind checks the music and data folders, opens the account database and
 * stores, sets up throttles, the library (shared through a cluster on PostgreSQL) and the Subsonic
 * API, installs routes and binds a port; it must succeed before serve. Requests go through a
 * RouteTable: a pre-routing hook answers GET and HEAD and refuses unknown paths or methods, while
 * POSTs are read first, then dispatched by a catch-all that keeps each route's body limit. Account
 * handlers bound and parse their JSON, pass password checks through per-login and per-address
 * throttles, and map store results to status codes.
 */
#include "server/tavrin_server.h"

#include "server/ascii.h"
#include "server/audio_tags.h"
#include "server/credentials.h"
#include "server/http_util.h"
#include "server/media_formats.h"
#include "server/player_data.h"
#include "server/releases.h"
#include "server/subsonic_library.h"
#include "server/track_lyrics.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace tavrin::server {
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

// The SQLite file name inside the data folder; the tag cache shares it, and _is_server_file
// refuses it and its -wal, -shm and -journal side files.
constexpr const char* ACCOUNTS_DB = "accounts.sqlite3";
// The key that seals the app passwords in the account database.
constexpr const char* APP_PASSWORD_KEY = "app-passwords.key";
// The largest picture file that is read to be resized.
constexpr size_t MAX_COVER_SOURCE_BYTES = 32u * 1024u * 1024u;

// A player data record nests a few levels (settings holding lists of objects); far deeper
// nesting is an attack on the parser, refused before a document is built.
constexpr size_t MAX_JSON_DEPTH = 64;
// Bodies of the routes that carry only a login and passwords.
constexpr size_t MAX_CREDENTIALS_BODY_BYTES = 64 * 1024;
// Values (and keys) in one body: a parsed document takes tens of bytes for each, so a body of
// nothing but tiny values would take hundreds of megabytes. A record of ten thousand liked
// tracks holds about a hundred thousand.
constexpr size_t MAX_JSON_VALUES = 300'000;

// Texts for error answers that the HTTP library makes itself; an unlisted status reads "request
// failed" below 500 and "internal server error" from 500 up.
std::string reason_for(int status) {
    switch (status) {
    case 400:
        return "bad request";
    case 401:
        return "invalid credentials";
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 413:
        return "request body too large";
    case 414:
        return "request target too long";
    case 416:
        return "range not satisfiable";
    case 431:
        return "request header fields too large";
    case 429:
        return "too many attempts";
    default:
        return status >= 500 ? "internal server error" : "request failed";
    }
}

// True when the request's Accept-Encoding names gzip without refusing it ("gzip;q=0").
bool accepts_gzip(const httplib::Request& req) {
    const std::string header = req.get_header_value("Accept-Encoding");
    size_t start = 0;
    // Walks the comma-separated items; after the last one start passes the header's size, which
    // ends the loop. An empty header yields one empty item and false.
    while (start <= header.size()) {
        const size_t comma = std::min(header.find(',', start), header.size());
        std::string item = ascii_lower(header.substr(start, comma - start));
        // Spaces are dropped, so "gzip ; q=0" reads as "gzip;q=0".
        item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
        const std::string coding = item.substr(0, item.find(';'));
        if (coding == "gzip" || coding == "x-gzip") {
            const auto q = item.find(";q=");
            // Only the first gzip item decides. Examples: "deflate, gzip;q=0.5" gives true;
            // "gzip;q=0" gives false; "gzip" alone gives true; an unreadable q value reads as 0
            // and gives false.
            return q == std::string::npos || std::strtod(item.c_str() + q + 3, nullptr) > 0;
        }
        start = comma + 1;
    }
    return false;
}

// Not hidden (no part of the path starts with a dot), and audio or a picture.
bool is_plain_media_path(const std::string& relative) {
    // Examples: "a/.x/b.mp3" and ".x/y.flac" are refused; "a/b.mp3" passes when media_kind knows
    // its extension.
    if (relative.front() == '.' || relative.find("/.") != std::string::npos) return false;
    return media_kind(relative) != MediaKind::none;
}

// Device and inode name a file whatever path reaches it; nothing when stat fails.
std::optional<std::pair<dev_t, ino_t>> identity_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

// True when the canonical folder `inner` is `outer` or lies below it.
bool is_same_folder_or_within(const fs::path& outer, const fs::path& inner) {
    const auto target = identity_of(outer);
    // Climbs from inner towards the root comparing identities. When outer cannot be stat'ed the
    // loop never runs and the answer is false; the root is its own parent, which ends the climb.
    // Example: outer /srv/m and inner /srv/m/a/b match on the second parent.
    for (fs::path p = inner; target; p = p.parent_path()) {
        if (identity_of(p) == target) return true;
        if (p == p.parent_path()) break;
    }
    return false;
}

void method_not_allowed(httplib::Response& res, const std::string& allow) {
    res.set_header("Allow", allow);
    set_json_error(res, 405, "method not allowed");
}

} // namespace

// An empty releases folder setting becomes "releases" inside the data folder.
TavrinServer::TavrinServer(ServerConfig config) : _config(std::move(config)), _http(_config.limits) {
    if (_config.releases_dir.empty()) _config.releases_dir = _config.data_dir / "releases";
}

TavrinServer::~TavrinServer() {
    stop();
    // Their threads read the library: gone before the library is.
    _subsonic.reset();
    _cluster.reset();
}

// Returns the bound port, or -1 with error set. The steps depend on each other in order: folders
// are resolved and checked against each other before the database opens, the database before the
// stores and throttles that use it, the library before the cluster hooks and Subsonic services
// that point at it, and routes before the port is bound.
int TavrinServer::bind(std::string& error) {
    std::error_code ec;
    // Canonical, so the identity checks and the opened descriptor refer to the real folder.
    _music_root = fs::canonical(_config.music_dir, ec);
    if (ec || !fs::is_directory(_music_root, ec)) {
        error = "music folder not found: " + _config.music_dir.string();
        return -1;
    }
    // Created when missing; the folder checks that follow still decide whether it may be used.
    fs::create_directories(_config.data_dir, ec);
    if (!fs::is_directory(_config.data_dir, ec)) {
        error = "cannot create the data folder: " + _config.data_dir.string();
        return -1;
    }
    _data_root = fs::canonical(_config.data_dir, ec);
    if (!_check_folders(error)) return -1;
    // Account data: for the server's user only.
    fs::permissions(_data_root, fs::perms::owner_all, fs::perm_options::replace, ec);
    fs::create_directories(_config.releases_dir, ec);
    // weakly_canonical, because the releases folder may still be missing when it could not be
    // created.
    _releases_root = fs::weakly_canonical(_config.releases_dir, ec);
    // Files are opened relative to these descriptors, so a later change of what the folder path
    // points at does not change which folder is served.
    _music_fd =
        std::make_unique<FileDescriptor>(::open(_music_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    _releases_fd =
        std::make_unique<FileDescriptor>(::open(_releases_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (_music_fd->fd < 0) {
        error = "cannot open the music folder: " + _music_root.string();
        return -1;
    }

    _db = open_database(_config.data_dir, _config.database, error);
    // Every store opens its tables in the one database; the first failure ends bind with that
    // store's error.
    if (!_db || !_accounts.open(*_db, error) ||
        !_app_passwords.open(*_db, _config.data_dir / APP_PASSWORD_KEY, error) ||
        !_subsonic_store.open(*_db, error) || !_playlists.open(*_db, error))
        return -1;
    // One server alone counts guesses in its memory; servers that share a database count them
    // there, so that spreading guesses over them gains nothing.
    const auto make_throttle = [&](const char* scope, int max, std::chrono::seconds window,
                                   std::chrono::seconds lockout, bool forget) -> std::unique_ptr<Throttle> {
        if (_db->dialect() == SqlDialect::postgresql)
            return std::make_unique<DatabaseThrottle>(*_db, scope, max, window, lockout, forget);
        return std::make_unique<LoginThrottle>(max, window, lockout, forget);
    };
    // The database throttle's tables are prepared once, before any throttle is built on them.
    if (_db->dialect() == SqlDialect::postgresql && !DatabaseThrottle::prepare(*_db, error)) return -1;
    _login_throttle =
        make_throttle("login", _config.max_login_failures, _config.failure_window, _config.lockout, true);
    _address_throttle = make_throttle("address", _config.max_address_failures, _config.failure_window,
                                      _config.lockout, false);
    // Registrations count per address over a one-hour window and lock out for an hour.
    _registrations = make_throttle("registration", _config.registrations_per_hour, std::chrono::hours(1),
                                   std::chrono::hours(1), false);
    LibraryOptions library;
    library.music_dir = _music_root;
    library.cache_db = _config.data_dir / ACCOUNTS_DB; // the tag cache has a table of its own
    // read_tags is replaced only when the configuration sets one.
    if (_config.read_tags) library.read_tags = _config.read_tags;
    // The first scan dates every album it finds; later scans date only the new ones.
    library.stamp_albums = [store = &_subsonic_store](nlohmann::ordered_json& scanned) {
        stamp_first_seen(scanned, [store](const std::vector<std::string>& ids) {
            // The stamp is taken on each call, in whole seconds since the Unix epoch.
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            return store->first_seen(ids, now);
        });
    };
    const bool shared = _db->dialect() == SqlDialect::postgresql;
    if (shared) {
        if (!LibraryCluster::prepare(*_db, error)) return -1;
        // Each library body this server produces is published through the database to the other
        // servers.
        library.published = [db = _db.get()](const std::string& body) { LibraryCluster::publish(*db, body); };
        library.scan = false; // until this server is elected to
    }
    _library = std::make_unique<LibrarySource>(std::move(library));
    if (shared) {
        LibraryCluster::Hooks hooks;
        // become_scanner lets this library start scanning; adopt hands it a library body published
        // by another server.
        hooks.become_scanner = [library = _library.get()] { library->allow_scanning(); };
        hooks.adopt = [library = _library.get()](std::string body) { library->adopt(std::move(body)); };
        _cluster = std::make_unique<LibraryCluster>(_config.database, std::move(hooks));
        _cluster->start();
    }
    _library->start();
    SubsonicServices services;
    services.accounts = &_accounts;
    services.app_passwords = &_app_passwords;
    services.store = &_subsonic_store;
    services.playlists = &_playlists;
    services.library = _library.get();
    // Subsonic password checks go through the same throttles as the JSON account routes, so
    // guesses spread across both share one count.
    services.throttled = [this](const httplib::Request& req, const std::string& login,
                                const std::function<AccountStore::Result()>& check) {
        return _throttle(req, login, check);
    };
    services.serve_file = [this](const httplib::Request& req, httplib::Response& res,
                                 const std::string& relative,
                                 bool as_cover) { _serve_music_path(req, res, relative, as_cover); };
    services.serve_resized_cover = [this](const httplib::Request& req, httplib::Response& res,
                                          const std::string& relative, int size) {
        return _serve_resized_cover(req, res, relative, size);
    };
    // Only an opened audio file that is not the account database or one of its side files is read
    // for lyrics.
    services.read_lyrics = [this](const std::string& relative) -> std::optional<Lyrics> {
        const OpenedFile file = open_inside(_music_fd->fd, relative);
        if (file.status != 200 || _is_server_file(file.info) || !is_audio_file(relative)) return std::nullopt;
        return read_track_lyrics(_music_fd->fd, _music_root, relative);
    };
    services.server_version = TAVRIN_SERVER_VERSION;
    _subsonic = std::make_unique<SubsonicApi>(std::move(services));

    _install_routes();
    // Port 0 takes any free port and returns it; otherwise the configured port comes back on
    // success and -1 on failure.
    const int port = _config.port == 0
                         ? _http.bind_to_any_port(_config.bind_address)
                         : (_http.bind_to_port(_config.bind_address, _config.port) ? _config.port : -1);
    if (port < 0) error = "cannot listen on " + _config.bind_address + ":" + std::to_string(_config.port);
    return port;
}

// An empty database setting opens the SQLite file in the data folder; any other value must be a
// PostgreSQL address.
std::unique_ptr<SqlDatabase> TavrinServer::open_database(const std::filesystem::path& data_dir,
                                                         const std::string& database, std::string& error) {
    if (!database.empty()) {
        if (!SqlDatabase::is_postgresql_url(database)) {
            error = "--database takes a postgresql:// address";
            return nullptr;
        }
        return SqlDatabase::open(database, error);
    }
    return SqlDatabase::open((data_dir / ACCOUNTS_DB).string(), error);
}

// Makes an app password from the command line. Returns 2 for bad arguments and 1 for any failure;
// the new password goes alone to standard output and every message to standard error.
int TavrinServer::app_password_command(const std::filesystem::path& data_dir, const std::string& database,
                                       const std::string& login, const std::string& name) {
    const std::string trimmed = trim_unicode_space(login);
    if (!is_valid_login(trimmed)) {
        std::cerr << "tavrin-server: a login is 1 to 20 ASCII letters or digits" << std::endl;
        return 2;
    }
    if (name.size() > MAX_APP_PASSWORD_NAME_BYTES) {
        std::cerr << "tavrin-server: a name is at most " << MAX_APP_PASSWORD_NAME_BYTES << " bytes"
                  << std::endl;
        return 2;
    }
    std::error_code ec;
    // Without a database address, a data folder that holds no account database is refused before
    // anything is opened.
    if (database.empty() && !fs::is_regular_file(data_dir / ACCOUNTS_DB, ec)) {
        std::cerr << "tavrin-server: no account database in " << data_dir.string() << std::endl;
        return 1;
    }
    std::string error;
    const auto db = open_database(data_dir, database, error);
    AccountStore accounts;
    AppPasswords app_passwords;
    if (!db || !accounts.open(*db, error) || !app_passwords.open(*db, data_dir / APP_PASSWORD_KEY, error)) {
        std::cerr << "tavrin-server: " << error << std::endl;
        return 1;
    }
    long long account_id = 0;
    std::string stored_login;
    // find also gives the login as stored, which the closing message prints.
    if (accounts.find(trimmed, account_id, stored_login) != AccountStore::Result::ok) {
        std::cerr << "tavrin-server: no account " << trimmed << std::endl;
        return 1;
    }
    AppPasswords::Created created;
    if (app_passwords.create(account_id, name, created) != AccountStore::Result::ok) {
        std::cerr << "tavrin-server: the app password could not be stored" << std::endl;
        return 1;
    }
    std::cout << created.password << std::endl;
    std::cerr << "app password " << created.id << " for " << stored_login
              << ": shown this once; revoke it from the client's settings" << std::endl;
    return 0;
}

// Refuses either folder lying within the other; called once both are canonical.
bool TavrinServer::_check_folders(std::string& error) {
    // Compared by identity, not by name: a differently cased spelling on a file system that
    // ignores case, or a bind mount, is still the same folder.
    if (is_same_folder_or_within(_data_root, _music_root)) {
        error = "the music folder must not be the data folder or lie inside it (it would serve the "
                "account database): " +
                _music_root.string();
        return false;
    }
    if (is_same_folder_or_within(_music_root, _data_root)) {
        error = "the data folder must not lie inside the music folder: " + _data_root.string();
        return false;
    }
    return true;
}

// Matches the opened file's device and inode against the account database and its SQLite side
// files, so any other name or link that reaches them is caught; a side file that does not exist is
// skipped.
bool TavrinServer::_is_server_file(const struct stat& info) const {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        struct stat own {};
        const fs::path p = _data_root / (std::string(ACCOUNTS_DB) + suffix);
        if (::stat(p.c_str(), &own) == 0 && own.st_dev == info.st_dev && own.st_ino == info.st_ino)
            return true;
    }
    return false;
}

// Blocks on the socket that bind set up until stop is called or listening fails.
bool TavrinServer::serve() {
    return _http.listen_after_bind();
}

// Safe to call more than once: it stops only a running server, as the destructor relies on.
void TavrinServer::stop() {
    if (_http.is_running()) _http.stop();
}

void TavrinServer::_install_routes() {
    _http.set_payload_max_length(_config.limits.max_body_bytes);
    // An answer's head and body leave in separate writes: with Nagle's algorithm the body of a
    // small answer on a kept-alive connection waits for the client's delayed ACK of the head
    // (about 40 ms on Linux), as the Subsonic players' many small requests showed. The accepted
    // connections take the option from the listening socket.
    _http.set_tcp_nodelay(true);
    // A read or write that stalls for 30 seconds ends the connection.
    _http.set_read_timeout(30);
    _http.set_write_timeout(30);

    using Pool = RouteTable::Pool;
    using Member = void (TavrinServer::*)(const httplib::Request&, httplib::Response&);
    // Binds a member handler to this server as a route handler.
    const auto on = [this](Member handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            (this->*handler)(req, res);
        };
    };
    // The prefix is kept as a pointer to a string literal, which lives for the whole program.
    const auto music_file = [this](const char* prefix) {
        return [this, prefix](const httplib::Request& req, httplib::Response& res) {
            _handle_music_file(req, res, prefix);
        };
    };
    // A route reads as method, path, whether the path is a prefix, its own body limit (0 for none
    // beyond the server's), pool and handler.
    _routes.add(
        {RouteTable::GET, "/music/library", false, 0, Pool::request, on(&TavrinServer::_handle_library)});
    _routes.add({RouteTable::GET, "/app/update_check", false, 0, Pool::request,
                 on(&TavrinServer::_handle_update_check)});
    // Only /stream/ is put in the stream pool; set_stream_test below tells the server which
    // requests those are.
    _routes.add({RouteTable::GET, "/stream/", true, 0, Pool::stream, music_file("/stream/")});
    _routes.add({RouteTable::GET, "/cover/", true, 0, Pool::request, music_file("/cover/")});
    _routes.add({RouteTable::GET, "/lyrics/", true, 0, Pool::request, on(&TavrinServer::_handle_lyrics)});
    _routes.add({RouteTable::GET, "/rpc/c/", true, 0, Pool::request, on(&TavrinServer::_handle_short_cover)});
    _routes.add(
        {RouteTable::GET, "/releases/", true, 0, Pool::request, on(&TavrinServer::_handle_release_file)});
    // Only a save carries more than credentials.
    const std::pair<const char*, Member> account[] = {
        {"/auth/exists", &TavrinServer::_on_exists},
        {"/auth/register", &TavrinServer::_on_register},
        {"/auth/verify", &TavrinServer::_on_verify},
        {"/auth/delete", &TavrinServer::_on_delete},
        {"/auth/change_password", &TavrinServer::_on_change_password},
        {"/player/load", &TavrinServer::_on_player_load},
        {"/auth/app_passwords/create", &TavrinServer::_on_app_password_create},
        {"/auth/app_passwords/list", &TavrinServer::_on_app_password_list},
        {"/auth/app_passwords/revoke", &TavrinServer::_on_app_password_revoke},
    };
    // Each of these routes caps its body at 64 KiB, enough for a login and passwords.
    for (const auto& [path, handler] : account)
        _routes.add({RouteTable::POST, path, false, MAX_CREDENTIALS_BODY_BYTES, Pool::request, on(handler)});
    // No limit of its own: only the server's max_body_bytes, while _read_account_request bounds
    // its depth and value count.
    _routes.add(
        {RouteTable::POST, "/player/save", false, 0, Pool::request, on(&TavrinServer::_on_player_save)});
    // A batch of listens (at most MAX_LISTENS_PER_RECORD) is larger than a credentials body.
    _routes.add({RouteTable::POST, "/history/record", false, 1024 * 1024, Pool::request,
                 on(&TavrinServer::_on_history_record)});
    _routes.add({RouteTable::POST, "/history/list", false, MAX_CREDENTIALS_BODY_BYTES, Pool::request,
                 on(&TavrinServer::_on_history_list)});
    _routes.add({RouteTable::POST, "/history/top", false, MAX_CREDENTIALS_BODY_BYTES, Pool::request,
                 on(&TavrinServer::_on_history_top)});
    // Tracks travel as addresses: a playlist at its largest fills a few megabytes.
    const std::pair<const char*, Member> playlists[] = {
        {"/playlists/list", &TavrinServer::_on_playlists_list},
        {"/playlists/get", &TavrinServer::_on_playlist_get},
        {"/playlists/create", &TavrinServer::_on_playlist_create},
        {"/playlists/rename", &TavrinServer::_on_playlist_rename},
        {"/playlists/add", &TavrinServer::_on_playlist_add},
        {"/playlists/remove", &TavrinServer::_on_playlist_remove},
        {"/playlists/reorder", &TavrinServer::_on_playlist_reorder},
        {"/playlists/delete", &TavrinServer::_on_playlist_delete},
    };
    // Each playlist route caps its body at 4 MiB.
    for (const auto& [path, handler] : playlists)
        _routes.add({RouteTable::POST, path, false, 4 * 1024 * 1024, Pool::request, on(handler)});
    // Subsonic routes join the same table, so they pass the same method checks and body limits.
    _subsonic->add_routes(_routes);

    _http.set_stream_test([this](std::string_view method, std::string_view target) {
        return _routes.is_stream(method, target);
    });
    // GET and HEAD are answered before the library looks for a body; a POST to a route that
    // takes one reads its body first (within the server's limit), then the route's limit holds.
    _http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const RouteTable::Route* route = _routes.find(req.path);
        if (!route) {
            // Any other POST reads its (size-limited) body and is answered 404.
            if (req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
            set_json_error(res, 404, "not found");
            return httplib::Server::HandlerResponse::Handled;
        }
        // A known path with a method it does not take gets 405 with an Allow header listing the
        // route's methods.
        if (!RouteTable::allows(*route, req.method)) {
            method_not_allowed(res, RouteTable::allow_header(*route));
            return httplib::Server::HandlerResponse::Handled;
        }
        // A POST falls through so the library reads its body; the Post handler below then
        // dispatches it.
        if (req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
        // GET and HEAD handlers run here, before any body is read.
        route->handler(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    // Catch-all for every POST the hook passed on; an unknown path is answered 404 only after its
    // body has been read.
    _http.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        const RouteTable::Route* route = _routes.find(req.path);
        if (!route || !RouteTable::allows(*route, req.method)) {
            set_json_error(res, 404, "not found");
            return;
        }
        // Example: a 70 000-byte body to /auth/verify exceeds its 65 536-byte limit and gets 413;
        // a route with limit 0 takes whatever the server's limit let through.
        if (route->max_body > 0 && req.body.size() > route->max_body) {
            set_json_error(res, 413, "request body too large");
            return;
        }
        route->handler(req, res);
    });

    // Answers that the library produces itself (unknown route, body too large, bad range
    // syntax) get a JSON error body like every other failure.
    _http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Answers that already carry a body or a content provider are left as they are; only bare
        // statuses get the JSON error.
        if (res.body.empty() && !res.content_provider_)
            set_json(res, res.status, ordered_json{{"error", reason_for(res.status)}});
    });
    _http.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown exception";
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            std::cerr << "error while serving " << req.method << " " << req.path << ": " << what << std::endl;
            // A partly built answer, including a content provider and its headers, is dropped so
            // the 500 stands alone.
            res.content_provider_ = nullptr;
            res.content_length_ = 0;
            res.headers.clear();
            set_json_error(res, 500, "internal server error");
        });
}

// Only a peer listed in trusted_proxies may name the client through X-Forwarded-For; any other
// peer's own address is used.
std::string TavrinServer::_client_address(const httplib::Request& req) const {
    const auto& trusted = _config.trusted_proxies;
    if (std::find(trusted.begin(), trusted.end(), req.remote_addr) == trusted.end()) return req.remote_addr;
    // The proxy appends the address it took the request from: the last entry is the one it
    // vouches for; those before it are whatever the client sent.
    const std::string forwarded = req.get_header_value("X-Forwarded-For");
    std::string_view last(forwarded);
    if (const size_t comma = last.rfind(','); comma != std::string_view::npos) last.remove_prefix(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t'))
        last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t'))
        last.remove_suffix(1);
    return last.empty() ? req.remote_addr : std::string(last);
}

void TavrinServer::_handle_library(const httplib::Request& req, httplib::Response& res) {
    const auto snapshot = _library->current();
    // A library that failed to load answers 500 with its error text.
    if (!snapshot->ok) {
        std::cerr << "library unavailable: " << snapshot->error << std::endl;
        set_json_error(res, 500, snapshot->error);
        return;
    }
    // Answered from the snapshot's ready buffers, never copied: a large library costs a request
    // only its sending. The content type carries a charset, which also keeps the HTTP library
    // from compressing the body a second time on its own.
    const bool gzip = accepts_gzip(req);
    // body refers into the snapshot; the provider's lambda captures the snapshot so the buffer
    // stays alive until the answer has been sent.
    const std::string& body = gzip ? snapshot->gzipped() : snapshot->body;
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    res.set_header("Vary", "Accept-Encoding");
    if (gzip) res.set_header("Content-Encoding", "gzip");
    res.set_content_provider(body.size(), "application/json; charset=utf-8",
                             [snapshot, &body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(body.data() + offset, length);
                             });
}

// Only the /cover/ prefix serves the file as a cover.
void TavrinServer::_handle_music_file(const httplib::Request& req, httplib::Response& res,
                                      const std::string& prefix) {
    // The library already decoded the percent escapes of the path, once.
    _serve_music_path(req, res, req.path.substr(prefix.size()), prefix == "/cover/");
}

void TavrinServer::_handle_lyrics(const httplib::Request& req, httplib::Response& res) {
    // The same file as "/stream/" names, under the same checks.
    const std::string relative = req.path.substr(std::string("/lyrics/").size());
    const OpenedFile file = open_inside(_music_fd->fd, relative);
    if (file.status != 200) {
        set_json_error(res, file.status, file.error);
        return;
    }
    // The refusals of _serve_music_path, and tag lyrics only from audio files.
    if (_is_server_file(file.info) || !is_audio_file(relative) ||
        (!is_plain_media_path(relative) && !_library->lists_file(relative))) {
        set_json_error(res, 404, "not found");
        return;
    }
    // Read through the music folder's descriptor; no lyrics answers 404 "no lyrics", apart from
    // the plain "not found" of a refused path.
    const auto lyrics = read_track_lyrics(_music_fd->fd, _music_root, relative);
    if (!lyrics) {
        set_json_error(res, 404, "no lyrics");
        return;
    }
    res.set_header("Cache-Control", "no-cache");
    set_json(res, 200, lyrics_json(*lyrics));
}

// Opens the path below the music folder (its failure status goes back as it is), refuses server
// files and unlisted hidden or non-media paths, then picks how to answer.
void TavrinServer::_serve_music_path(const httplib::Request& req, httplib::Response& res,
                                     const std::string& relative, bool as_cover) {
    const OpenedFile file = open_inside(_music_fd->fd, relative);
    if (file.status != 200) {
        set_json_error(res, file.status, file.error);
        return;
    }
    // The account database is never a file of the library, under whatever name or link it is
    // reached; hidden files and files of other kinds only when the library names them.
    if (_is_server_file(file.info) || (!is_plain_media_path(relative) && !_library->lists_file(relative))) {
        set_json_error(res, 404, "not found");
        return;
    }
    if (as_cover && is_audio_file(relative)) {
        // A cover link to an audio file means the picture embedded in it.
        const auto picture = _pictures.get(_music_root / relative);
        if (!picture) {
            set_json_error(res, 404, "no embedded cover");
            return;
        }
        _serve_cover_bytes(req, res, picture->data, picture->mime);
        return;
    }
    std::string picture;
    // A picture file that read_small_file takes within MAX_READY_ANSWER_BYTES is served from
    // memory and may be kept as a ready answer; a larger one goes through serve_file.
    if (as_cover && read_small_file(file, GuardedHttpServer::MAX_READY_ANSWER_BYTES, picture)) {
        _serve_cover_bytes(req, res, std::move(picture), content_type_for(relative));
        return;
    }
    // Every other file, streams included, is served from the opened file with its content type.
    serve_file(req, res, file, content_type_for(relative));
}

// Returns false without writing an answer when the file is refused, missing, unreadable, over 32
// MiB or cannot be resized, leaving the caller to answer.
bool TavrinServer::_serve_resized_cover(const httplib::Request& req, httplib::Response& res,
                                        const std::string& relative, int size) {
    const OpenedFile file = open_inside(_music_fd->fd, relative);
    if (file.status != 200 || _is_server_file(file.info) ||
        (!is_plain_media_path(relative) && !_library->lists_file(relative)))
        return false;
    // The picture as it is now: a cover replaced on disk is resized again.
    const std::string key = relative + "|" + std::to_string(file.info.st_mtim.tv_sec) + "." +
                            std::to_string(file.info.st_mtim.tv_nsec) + "|" +
                            std::to_string(file.info.st_size);
    // Looked up by key and size; a miss reads the picture embedded in an audio file, or the
    // picture file itself, and resizes it.
    auto image = _resized_covers.cached(key, size);
    if (!image) {
        std::string bytes;
        if (is_audio_file(relative)) {
            const auto picture = _pictures.get(_music_root / relative);
            if (!picture) return false;
            bytes = picture->data;
        } else if (!read_small_file(file, MAX_COVER_SOURCE_BYTES, bytes)) {
            return false;
        }
        image = _resized_covers.resize(key, bytes, size);
        if (!image) return false;
    }
    serve_bytes(req, res, image->bytes, image->mime);
    return true;
}

void TavrinServer::_serve_cover_bytes(const httplib::Request& req, httplib::Response& res, std::string bytes,
                                      const std::string& content_type) {
    // A page of covers is asked for again and again, by every client that shows it: the next
    // plain GET of the same cover is answered from memory by the event thread for a short while.
    if (req.method == "GET" && !req.has_header(GuardedHttpServer::RANGE_HEADER))
        _http.keep_ready_answer(req.target, content_type, bytes);
    serve_bytes(req, res, std::move(bytes), content_type);
}

void TavrinServer::_handle_short_cover(const httplib::Request& req, httplib::Response& res) {
    std::string key = req.path.substr(std::string("/rpc/c/").size());
    constexpr std::string_view suffix = ".png";
    // Example: "/rpc/c/" with 40 lowercase hex digits and ".png" is looked up as a cover key;
    // upper-case hex, another length or another suffix answers 404.
    if (key.size() != 40 + suffix.size() || key.compare(40, suffix.size(), suffix) != 0) {
        set_json_error(res, 404, "not found");
        return;
    }
    key.resize(40);
    for (const char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            set_json_error(res, 404, "not found");
            return;
        }
    const auto cover = _library->cover_for_key(key);
    if (!cover) {
        set_json_error(res, 404, "not found");
        return;
    }
    // The library writes cover paths percent-encoded or not; either way the file is the
    // decoded path below "/cover/".
    _serve_music_path(req, res, percent_decode(cover->substr(std::string("/cover/").size())), true);
}

// Only bad parameters get 400; any manifest problem answers 200 with update_available false and
// empty version and link.
void TavrinServer::_handle_update_check(const httplib::Request& req, httplib::Response& res) {
    const std::string version = req.get_param_value("version");
    const std::string platform = req.get_param_value("platform");
    const auto current = parse_version(version);
    if (!current) {
        set_json_error(res, 400, "\"version\" must be a dotted version number such as 1.1.4");
        return;
    }
    if (!is_valid_platform(platform)) {
        set_json_error(res, 400, "\"platform\" must be a platform tag such as windows or linux");
        return;
    }
    ordered_json answer = ordered_json::object();
    answer["update_available"] = false;
    answer["latest_version"] = "";
    answer["download_url"] = "";
    const ordered_json manifest = read_releases_manifest(_releases_root);
    const auto platforms = manifest.find("platforms");
    // A missing or malformed manifest, or no entry for the platform, is not an error to the
    // client.
    if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(platform)) {
        set_json(res, 200, answer);
        return;
    }
    const ordered_json& entry = platforms->at(platform);
    const auto text = [&entry](const char* key) {
        const auto it = entry.find(key);
        return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto latest = parse_version(text("version"));
    const std::string file = text("file");
    // An entry needs a version, a file, a sha256 and a signature; an incomplete one is logged and
    // the client hears of no update.
    if (!latest || file.empty() || text("sha256").empty() || text("signature").empty()) {
        std::cerr << "releases.json: incomplete entry for " << platform << std::endl;
        set_json(res, 200, answer);
        return;
    }
    // Example: latest 1.2.0 against current 1.1.4 gives true; an equal or older manifest version
    // gives false.
    answer["update_available"] = compare_versions(*latest, *current) > 0;
    answer["latest_version"] = text("version");
    // The file name is percent-encoded into the link; _handle_release_file matches it against the
    // manifest once the library has decoded the path.
    answer["download_url"] = "/releases/" + percent_encode_path(file);
    answer["platform"] = platform;
    // size is copied only when it is a non-negative integer.
    if (entry.contains("size") && entry["size"].is_number_unsigned()) answer["size"] = entry["size"];
    answer["sha256"] = text("sha256");
    answer["signature"] = text("signature");
    answer["signature_algorithm"] = "ed25519";
    set_json(res, 200, answer);
}

// The manifest is read again on each request, so a file stops being served as soon as the manifest
// no longer names it.
void TavrinServer::_handle_release_file(const httplib::Request& req, httplib::Response& res) {
    const std::string relative = req.path.substr(std::string("/releases/").size());
    // Only files that the manifest names are served from the releases folder.
    const ordered_json manifest = read_releases_manifest(_releases_root);
    bool listed = false;
    if (const auto platforms = manifest.find("platforms");
        platforms != manifest.end() && platforms->is_object())
        for (const auto& [name, entry] : platforms->items())
            if (entry.is_object() && entry.contains("file") && entry["file"] == relative) listed = true;
    if (!listed) {
        set_json_error(res, 404, "not found");
        return;
    }
    const OpenedFile file = open_inside(_releases_fd->fd, relative); // fails on a folder that is missing
    if (file.status != 200) {
        set_json_error(res, file.status, file.error);
        return;
    }
    serve_file(req, res, file, "application/octet-stream");
}

// Shape limits are checked on the raw text before anything is parsed. The body must then be a JSON
// object with a string login and, as wanted asks, a password and new_password. When nothing is
// returned, the 400 or 413 answer is already written.
std::optional<TavrinServer::AccountRequest>
TavrinServer::_read_account_request(const httplib::Request& req, httplib::Response& res, Credentials wanted) {
    // Nothing is parsed that nests deeper than a player data record ever does, so that no body
    // can exhaust the stack or the memory.
    const JsonShape shape = measure_json(req.body);
    if (shape.depth > MAX_JSON_DEPTH) {
        set_json_error(res, 400, "the body nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
        return std::nullopt;
    }
    if (shape.values > MAX_JSON_VALUES) {
        set_json_error(res, 413, "the body holds more than " + std::to_string(MAX_JSON_VALUES) + " values");
        return std::nullopt;
    }
    AccountRequest request;
    // With exceptions off, bad JSON gives a discarded value instead of throwing.
    request.body = ordered_json::parse(req.body, nullptr, false);
    if (request.body.is_discarded()) {
        set_json_error(res, 400, "the body is not valid JSON");
        return std::nullopt;
    }
    if (!request.body.is_object()) {
        set_json_error(res, 400, "the body must be a JSON object");
        return std::nullopt;
    }
    const auto string_member = [&request, &res](const char* key, std::string& out) {
        const auto it = request.body.find(key);
        if (it == request.body.end() || !it->is_string()) {
            set_json_error(res, 400, std::string("\"") + key + "\" must be a string");
            return false;
        }
        // Values are trimmed of Unicode space before they are checked, so " ab12 " is taken as
        // "ab12".
        out = trim_unicode_space(it->get<std::string>());
        return true;
    };
    if (!string_member("login", request.login)) return std::nullopt;
    if (!is_valid_login(request.login)) {
        set_json_error(res, 400, "a login is 1 to 20 ASCII letters or digits");
        return std::nullopt;
    }
    // Credentials::login asks for no password.
    if (wanted == Credentials::login) return request;
    if (!string_member("password", request.password)) return std::nullopt;
    if (!is_valid_password(request.password)) {
        set_json_error(res, 400, "a password is 1 to 100 ASCII characters");
        return std::nullopt;
    }
    if (wanted == Credentials::new_password) {
        if (!string_member("new_password", request.new_password)) return std::nullopt;
        if (!is_valid_password(request.new_password)) {
            set_json_error(res, 400, "a password is 1 to 100 ASCII characters");
            return std::nullopt;
        }
    }
    return request;
}

namespace {

// Retry-After carries the wait in seconds that the throttle gave.
void too_many(httplib::Response& res, int wait) {
    res.set_header("Retry-After", std::to_string(wait));
    set_json_error(res, 429, "too many attempts, try again later");
}

void busy(httplib::Response& res) {
    res.set_header("Retry-After", "1");
    set_json_error(res, 503, "the server is busy checking passwords, try again shortly");
}

} // namespace

ThrottledResult TavrinServer::_throttle(const httplib::Request& req, const std::string& login,
                                        const std::function<AccountStore::Result()>& check) {
    // Guesses are throttled per login and per address. Admission and settling are each one
    // step, so parallel guesses count before they finish.
    const std::string key = login.empty() ? std::string() : login_key(login);
    const std::string address = _client_address(req);
    // A throttle that cannot count (its database failed) lets no guess through.
    const auto refused = [](int wait) -> ThrottledResult {
        // UNAVAILABLE becomes a failed result, which _answered_failure answers with 500 rather
        // than 429; any other wait refuses with no result and that wait.
        if (wait == Throttle::UNAVAILABLE) return {AccountStore::Result::failed, 0};
        return {std::nullopt, wait};
    };
    if (!key.empty())
        if (const int wait = _login_throttle->admit(key); wait != 0) return refused(wait);
    if (const int wait = _address_throttle->admit(address); wait != 0) {
        // The login was already admitted, so its slot is settled as cancelled when the address
        // refuses.
        if (!key.empty()) _login_throttle->settle(key, LoginThrottle::Outcome::cancelled);
        return refused(wait);
    }
    const AccountStore::Result result = check();
    // bad_credentials counts as a failure and busy as cancelled; every other result, not_found and
    // database failures included, is settled as a success.
    const auto outcome = result == AccountStore::Result::bad_credentials ? LoginThrottle::Outcome::failure
                         : result == AccountStore::Result::busy          ? LoginThrottle::Outcome::cancelled
                                                                         : LoginThrottle::Outcome::success;
    if (!key.empty()) _login_throttle->settle(key, outcome);
    _address_throttle->settle(address, outcome);
    return {result, 0};
}

// Writes the 429 itself when refused and returns nothing; otherwise the check's result is returned
// for the caller to answer.
std::optional<AccountStore::Result>
TavrinServer::_throttled(const httplib::Request& req, httplib::Response& res, const std::string& login,
                         const std::function<AccountStore::Result()>& check) {
    const ThrottledResult outcome = _throttle(req, login, check);
    if (!outcome.result) too_many(res, outcome.wait);
    return outcome.result;
}

// Returns false only for ok; for every other result the answer is already written, and a result
// not listed, such as failed, answers 500.
bool TavrinServer::_answered_failure(httplib::Response& res, AccountStore::Result result) {
    switch (result) {
    case AccountStore::Result::ok:
        return false;
    case AccountStore::Result::bad_credentials:
        set_json_error(res, 401, "wrong login or password");
        break;
    case AccountStore::Result::busy:
        busy(res);
        break;
    case AccountStore::Result::too_large:
        set_json_error(res, 413,
                       "the player data would exceed " + std::to_string(MAX_PLAYER_DATA_BYTES) + " bytes");
        break;
    case AccountStore::Result::not_found:
        set_json_error(res, 404, "not found");
        break;
    default:
        set_json_error(res, 500, "the account database failed");
        break;
    }
    return true;
}

// Needs only a login and is not throttled: it tells whether the login is taken.
void TavrinServer::_on_exists(const httplib::Request& req, httplib::Response& res) {
    const auto request = _read_account_request(req, res, Credentials::login);
    if (!request) return;
    bool ok = false;
    const bool found = _accounts.exists(request->login, ok);
    if (!ok) {
        set_json_error(res, 500, "the account database failed");
        return;
    }
    set_json(res, 200, ordered_json{{"exists", found}});
}

void TavrinServer::_on_register(const httplib::Request& req, httplib::Response& res) {
    const auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    const std::string address = _client_address(req);
    // Registrations are counted per address only, since the login is new.
    if (const int wait = _registrations->admit(address); wait != 0) {
        if (wait == Throttle::UNAVAILABLE) {
            _answered_failure(res, AccountStore::Result::failed);
            return;
        }
        return too_many(res, wait);
    }
    const AccountStore::Result result = _accounts.create(request->login, request->password);
    // Every account made counts against the address, as does every attempt at a taken login.
    _registrations->settle(address,
                           result == AccountStore::Result::ok || result == AccountStore::Result::login_taken
                               ? LoginThrottle::Outcome::failure
                               : LoginThrottle::Outcome::cancelled);
    switch (result) {
    case AccountStore::Result::ok:
        set_json(res, 200, ordered_json{{"ok", true}});
        break;
    case AccountStore::Result::login_taken:
        set_json_error(res, 409, "this login is taken");
        break;
    case AccountStore::Result::busy:
        busy(res);
        break;
    default:
        set_json_error(res, 500, "the account could not be created");
        break;
    }
}

void TavrinServer::_on_verify(const httplib::Request& req, httplib::Response& res) {
    const auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    const auto result = _throttled(req, res, request->login,
                                   [&] { return _accounts.verify(request->login, request->password); });
    // No result means the 429 was already written; a failed check has its answer written by
    // _answered_failure.
    if (!result || _answered_failure(res, *result)) return;
    set_json(res, 200, ordered_json{{"ok", true}});
}

void TavrinServer::_on_delete(const httplib::Request& req, httplib::Response& res) {
    const auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    const auto result = _throttled(req, res, request->login,
                                   [&] { return _accounts.remove(request->login, request->password); });
    if (!result || _answered_failure(res, *result)) return;
    set_json(res, 200, ordered_json{{"ok", true}});
}

void TavrinServer::_on_change_password(const httplib::Request& req, httplib::Response& res) {
    const auto request = _read_account_request(req, res, Credentials::new_password);
    if (!request) return;
    const auto result = _throttled(req, res, request->login, [&] {
        return _accounts.change_password(request->login, request->password, request->new_password);
    });
    if (!result || _answered_failure(res, *result)) return;
    set_json(res, 200, ordered_json{{"ok", true}});
}

void TavrinServer::_on_player_load(const httplib::Request& req, httplib::Response& res) {
    const auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    ordered_json record;
    long long revision = 0;
    const auto result = _throttled(req, res, request->login, [&] {
        return _accounts.load_player_data(request->login, request->password, record, revision);
    });
    if (!result || _answered_failure(res, *result)) return;
    // The revision is added to the record; a later save passes it back as base_revision.
    record["revision"] = revision;
    set_json(res, 200, record);
}

void TavrinServer::_on_player_save(const httplib::Request& req, httplib::Response& res) {
    const auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    // Both checks run before the password is checked, so a malformed save is refused without
    // counting as a guess; wrong types answer 400, too large 413.
    if (const std::string error = check_player_data_types(request->body); !error.empty()) {
        set_json_error(res, 400, error);
        return;
    }
    if (const std::string error = check_player_data_sizes(request->body); !error.empty()) {
        set_json_error(res, 413, error);
        return;
    }
    // The revision the save was based on; a save without one (an older client) always lands.
    std::optional<long long> base_revision;
    // An absent or null base_revision means none; a negative or non-integer one answers 400.
    if (const auto it = request->body.find("base_revision"); it != request->body.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<long long>() < 0) {
            set_json_error(res, 400, "\"base_revision\" must be a revision number");
            return;
        }
        base_revision = it->get<long long>();
    }
    ordered_json record;
    long long revision = 0;
    const auto result = _throttled(req, res, request->login, [&] {
        return _accounts.save_player_data(request->login, request->password, request->body, base_revision,
                                          record, revision);
    });
    if (!result) return;
    if (*result == AccountStore::Result::conflict) {
        // The record changed since the save's revision: nothing was stored. The answer brings
        // what is stored, for the client to lay its changes over and save again.
        ordered_json answer = ordered_json::object();
        answer["error"] = "the player data changed since this revision";
        answer["revision"] = revision;
        answer["record"] = std::move(record);
        set_json(res, 409, answer);
        return;
    }
    if (_answered_failure(res, *result)) return;
    ordered_json answer = ordered_json::object();
    answer["ok"] = true;
    // The answer merges what save_player_data put in record with ok and revision; revision is
    // written last, so it replaces a record key of that name.
    for (auto& [k, v] : record.items())
        answer[k] = v;
    answer["revision"] = revision;
    set_json(res, 200, answer);
}

void TavrinServer::_on_app_password_create(const httplib::Request& req, httplib::Response& res) {
    const auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    std::string name;
    // The name is optional; a missing or non-string name becomes empty, and the limit applies
    // after trimming.
    if (const auto it = request->body.find("name"); it != request->body.end() && it->is_string())
        name = trim_unicode_space(it->get<std::string>());
    if (name.size() > MAX_APP_PASSWORD_NAME_BYTES) {
        set_json_error(res, 400,
                       "a name is at most " + std::to_string(MAX_APP_PASSWORD_NAME_BYTES) + " bytes");
        return;
    }
    long long account_id = 0;
    // The password is checked through the throttles before an app password is made for the account
    // it names.
    const auto result = _throttled(req, res, request->login, [&] {
        return _accounts.authenticate(request->login, request->password, account_id);
    });
    if (!result || _answered_failure(res, *result)) return;
    AppPasswords::Created created;
    if (_answered_failure(res, _app_passwords.create(account_id, name, created))) return;
    set_json(res, 200, ordered_json{{"id", created.id}, {"name", name}, {"password", created.password}});
}

void TavrinServer::_on_app_password_list(const httplib::Request& req, httplib::Response& res) {
    const auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    long long account_id = 0;
    const auto result = _throttled(req, res, request->login, [&] {
        return _accounts.authenticate(request->login, request->password, account_id);
    });
    if (!result || _answered_failure(res, *result)) return;
    std::vector<AppPasswords::Listed> listed;
    if (_answered_failure(res, _app_passwords.list(account_id, listed))) return;
    ordered_json items = ordered_json::array();
    // Each entry carries only its id, name and creation time.
    for (const auto& entry : listed)
        items.push_back(
            ordered_json{{"id", entry.id}, {"name", entry.name}, {"created_at", entry.created_at}});
    set_json(res, 200, ordered_json{{"app_passwords", items}});
}

void TavrinServer::_on_app_password_revoke(const httplib::Request& req, httplib::Response& res) {
    const auto request = _read_account_request(req, res, Credentials::password);
    if (!request) return;
    const auto id = request->body.find("id");
    // The id is checked before the password, so a malformed request does not count as a guess.
    if (id == request->body.end() || !id->is_number_integer()) {
        set_json_error(res, 400, "\"id\" must be a whole number");
        return;
    }
    long long account_id = 0;
    const auto result = _throttled(req, res, request->login, [&] {
        return _accounts.authenticate(request->login, request->password, account_id);
    });
    if (!result || _answered_failure(res, *result)) return;
    // revoke is given the authenticated account's id together with the id asked for.
    if (_answered_failure(res, _app_passwords.revoke(account_id, id->get<long long>()))) return;
    set_json(res, 200, ordered_json{{"ok", true}});
}

} // namespace tavrin::server
