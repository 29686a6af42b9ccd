#include "server/tavrin_server.h"

#include "server/audio_tags.h"
#include "server/credentials.h"
#include "server/http_util.h"
#include "server/player_data.h"
#include "server/releases.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>

namespace tavrin::server {
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

constexpr std::array<const char*, 7> POST_ROUTES = {
    "/auth/exists",          "/auth/register", "/auth/verify", "/auth/delete",
    "/auth/change_password", "/player/load",   "/player/save",
};
constexpr std::array<const char*, 2> GET_ROUTES = {"/music/library", "/app/update_check"};
constexpr std::array<const char*, 4> GET_PREFIXES = {"/stream/", "/cover/", "/rpc/c/", "/releases/"};

constexpr const char* ACCOUNTS_DB = "accounts.sqlite3";

bool is_post_route(const std::string& path) {
    for (const char* r : POST_ROUTES)
        if (path == r) return true;
    return false;
}

bool is_get_route(const std::string& path) {
    for (const char* r : GET_ROUTES)
        if (path == r) return true;
    for (const char* p : GET_PREFIXES)
        if (path.rfind(p, 0) == 0) return true;
    return false;
}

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
    while (start <= header.size()) {
        const size_t comma = std::min(header.find(',', start), header.size());
        std::string item = header.substr(start, comma - start);
        item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
        std::transform(item.begin(), item.end(), item.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        const std::string coding = item.substr(0, item.find(';'));
        if (coding == "gzip" || coding == "x-gzip") {
            const auto q = item.find(";q=");
            return q == std::string::npos || std::strtod(item.c_str() + q + 3, nullptr) > 0;
        }
        start = comma + 1;
    }
    return false;
}

void method_not_allowed(httplib::Response& res, const char* allow) {
    res.set_header("Allow", allow);
    set_json_error(res, 405, "method not allowed");
}

} // namespace

TavrinServer::TavrinServer(ServerConfig config)
    : _config(std::move(config)),
      _throttle(_config.max_login_failures, _config.failure_window, _config.lockout) {
    if (_config.releases_dir.empty()) _config.releases_dir = _config.data_dir / "releases";
}

TavrinServer::~TavrinServer() {
    stop();
}

int TavrinServer::bind(std::string& error) {
    std::error_code ec;
    _music_root = fs::canonical(_config.music_dir, ec);
    if (ec || !fs::is_directory(_music_root, ec)) {
        error = "music folder not found: " + _config.music_dir.string();
        return -1;
    }
    fs::create_directories(_config.data_dir, ec);
    if (!fs::is_directory(_config.data_dir, ec)) {
        error = "cannot create the data folder: " + _config.data_dir.string();
        return -1;
    }
    // Account data: for the server's user only.
    fs::permissions(_config.data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    _data_root = fs::canonical(_config.data_dir, ec);
    fs::create_directories(_config.releases_dir, ec);
    _releases_root = fs::weakly_canonical(_config.releases_dir, ec);

    if (!_accounts.open(_config.data_dir / ACCOUNTS_DB, error)) return -1;
    LibraryOptions library;
    library.music_dir = _music_root;
    library.cache_db = _config.data_dir / ACCOUNTS_DB; // the tag cache has a table of its own
    if (_config.read_tags) library.read_tags = _config.read_tags;
    _library = std::make_unique<LibrarySource>(std::move(library));
    _library->start();

    _install_routes();
    const int port = _config.port == 0
                         ? _http.bind_to_any_port(_config.bind_address)
                         : (_http.bind_to_port(_config.bind_address, _config.port) ? _config.port : -1);
    if (port < 0) error = "cannot listen on " + _config.bind_address + ":" + std::to_string(_config.port);
    return port;
}

bool TavrinServer::serve() {
    return _http.listen_after_bind();
}

void TavrinServer::stop() {
    if (_http.is_running()) _http.stop();
}

void TavrinServer::_install_routes() {
    // Audio streams hold their connection for as long as a track plays: more threads than the
    // library's default, so that a few listeners never starve the account requests.
    _http.new_task_queue = [] { return new httplib::ThreadPool(32); };
    _http.set_payload_max_length(_config.max_body_bytes);
    _http.set_read_timeout(30);
    _http.set_write_timeout(30);

    _http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // This version of the HTTP library slices any answer by the request's byte ranges and
        // does not check them against the size; ranges are handled by our file answers
        // instead, so the parsed ranges are dropped here. The request object is not const
        // where the library owns it.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (req.method == "GET" || req.method == "HEAD")
            return _route_get(req, res) ? httplib::Server::HandlerResponse::Handled
                                        : httplib::Server::HandlerResponse::Unhandled;
        if (req.method == "POST") {
            if (is_post_route(req.path))
                return httplib::Server::HandlerResponse::Unhandled; // read the body, then the handler
            if (is_get_route(req.path)) {
                method_not_allowed(res, "GET, HEAD");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (is_post_route(req.path))
            method_not_allowed(res, "POST");
        else if (is_get_route(req.path))
            method_not_allowed(res, "GET, HEAD");
        else
            set_json_error(res, 404, "not found");
        return httplib::Server::HandlerResponse::Handled;
    });

    for (const char* route : POST_ROUTES) {
        const std::string name = route;
        _http.Post(name, [this, name](const httplib::Request& req, httplib::Response& res) {
            _handle_account(name, req, res);
        });
    }
    // Registered last: any other POST reads its (size-limited) body and is answered 404.
    _http.Post(
        ".*", [](const httplib::Request&, httplib::Response& res) { set_json_error(res, 404, "not found"); });

    // Answers that the library produces itself (unknown route, body too large, bad range
    // syntax) get a JSON error body like every other failure.
    _http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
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
            res.content_provider_ = nullptr;
            res.content_length_ = 0;
            res.headers.clear();
            set_json_error(res, 500, "internal server error");
        });
}

bool TavrinServer::_route_get(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    if (path == "/music/library") {
        _handle_library(req, res);
    } else if (path == "/app/update_check") {
        _handle_update_check(req, res);
    } else if (path.rfind("/stream/", 0) == 0) {
        _handle_music_file(req, res, "/stream/");
    } else if (path.rfind("/cover/", 0) == 0) {
        _handle_music_file(req, res, "/cover/");
    } else if (path.rfind("/rpc/c/", 0) == 0) {
        _handle_short_cover(req, res);
    } else if (path.rfind("/releases/", 0) == 0) {
        _handle_release_file(req, res);
    } else if (is_post_route(path)) {
        method_not_allowed(res, "POST");
    } else {
        set_json_error(res, 404, "not found");
    }
    return true;
}

void TavrinServer::_handle_library(const httplib::Request& req, httplib::Response& res) {
    const auto snapshot = _library->current();
    if (!snapshot->ok) {
        std::cerr << "library unavailable: " << snapshot->error << std::endl;
        set_json_error(res, 500, snapshot->error);
        return;
    }
    // Answered from the snapshot's ready buffers, never copied: a large library costs a request
    // only its sending. The content type carries a charset, which also keeps the HTTP library
    // from compressing the body a second time on its own.
    const bool gzip = accepts_gzip(req);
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

void TavrinServer::_handle_music_file(const httplib::Request& req, httplib::Response& res,
                                      const std::string& prefix) {
    // The library already decoded the percent escapes of the path, once.
    _serve_music_path(req, res, req.path.substr(prefix.size()), prefix == "/cover/");
}

void TavrinServer::_serve_music_path(const httplib::Request& req, httplib::Response& res,
                                     const std::string& relative, bool as_cover) {
    const ResolvedPath resolved = resolve_inside(_music_root, relative);
    if (resolved.status != 200) {
        set_json_error(res, resolved.status, resolved.error);
        return;
    }
    // The data folder may sit in (or be) the music folder: the server's own files, the account
    // database above all, are never files of the library.
    const bool in_data_folder = _data_root != _music_root && is_within(_data_root, resolved.path);
    const bool database_file = resolved.path.parent_path() == _data_root &&
                               resolved.path.filename().string().rfind(ACCOUNTS_DB, 0) == 0;
    if (in_data_folder || database_file) {
        set_json_error(res, 404, "not found");
        return;
    }
    if (as_cover && is_audio_file(resolved.path)) {
        // A cover link to an audio file means the picture embedded in it.
        const auto picture = _pictures.get(resolved.path);
        if (!picture) {
            set_json_error(res, 404, "no embedded cover");
            return;
        }
        serve_bytes(req, res, picture->data, picture->mime);
        return;
    }
    serve_file(req, res, resolved.path, content_type_for(resolved.path));
}

void TavrinServer::_handle_short_cover(const httplib::Request& req, httplib::Response& res) {
    std::string key = req.path.substr(std::string("/rpc/c/").size());
    constexpr std::string_view suffix = ".png";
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
    if (!latest || file.empty() || text("sha256").empty() || text("signature").empty()) {
        std::cerr << "releases.json: incomplete entry for " << platform << std::endl;
        set_json(res, 200, answer);
        return;
    }
    answer["update_available"] = compare_versions(*latest, *current) > 0;
    answer["latest_version"] = text("version");
    answer["download_url"] = "/releases/" + percent_encode_path(file);
    answer["platform"] = platform;
    if (entry.contains("size") && entry["size"].is_number_unsigned()) answer["size"] = entry["size"];
    answer["sha256"] = text("sha256");
    answer["signature"] = text("signature");
    answer["signature_algorithm"] = "ed25519";
    set_json(res, 200, answer);
}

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
    const ResolvedPath resolved = resolve_inside(_releases_root, relative);
    if (resolved.status != 200) {
        set_json_error(res, resolved.status, resolved.error);
        return;
    }
    serve_file(req, res, resolved.path, "application/octet-stream");
}

void TavrinServer::_handle_account(const std::string& route, const httplib::Request& req,
                                   httplib::Response& res) {
    const auto body = ordered_json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
        set_json_error(res, 400, "the body is not valid JSON");
        return;
    }
    if (!body.is_object()) {
        set_json_error(res, 400, "the body must be a JSON object");
        return;
    }
    const auto string_member = [&body, &res](const char* key, std::string& out) {
        const auto it = body.find(key);
        if (it == body.end() || !it->is_string()) {
            set_json_error(res, 400, std::string("\"") + key + "\" must be a string");
            return false;
        }
        out = trim_unicode_space(it->get<std::string>());
        return true;
    };

    std::string login;
    if (!string_member("login", login)) return;
    if (!is_valid_login(login)) {
        set_json_error(res, 400, "a login is 1 to 20 ASCII letters or digits");
        return;
    }
    if (route == "/auth/exists") {
        bool ok = false;
        const bool found = _accounts.exists(login, ok);
        if (!ok) {
            set_json_error(res, 500, "the account database failed");
            return;
        }
        set_json(res, 200, ordered_json{{"exists", found}});
        return;
    }

    std::string password;
    if (!string_member("password", password)) return;
    if (!is_valid_password(password)) {
        set_json_error(res, 400, "a password is 1 to 100 ASCII characters");
        return;
    }
    std::string new_password;
    if (route == "/auth/change_password") {
        if (!string_member("new_password", new_password)) return;
        if (!is_valid_password(new_password)) {
            set_json_error(res, 400, "a password is 1 to 100 ASCII characters");
            return;
        }
    }
    if (route == "/player/save") {
        const std::string type_error = check_player_data_types(body);
        if (!type_error.empty()) {
            set_json_error(res, 400, type_error);
            return;
        }
    }

    if (route == "/auth/register") {
        switch (_accounts.create(login, password)) {
        case AccountStore::Result::ok:
            set_json(res, 200, ordered_json{{"ok", true}});
            break;
        case AccountStore::Result::login_taken:
            set_json_error(res, 409, "this login is taken");
            break;
        default:
            set_json_error(res, 500, "the account could not be created");
            break;
        }
        return;
    }

    // Everything below checks a password: guesses are throttled per login.
    const std::string key = login_key(login);
    if (const int wait = _throttle.retry_after(key); wait > 0) {
        res.set_header("Retry-After", std::to_string(wait));
        set_json_error(res, 429, "too many failed attempts, try again later");
        return;
    }
    ordered_json record;
    AccountStore::Result result = AccountStore::Result::failed;
    if (route == "/auth/verify")
        result = _accounts.verify(login, password);
    else if (route == "/auth/delete")
        result = _accounts.remove(login, password);
    else if (route == "/auth/change_password")
        result = _accounts.change_password(login, password, new_password);
    else if (route == "/player/load")
        result = _accounts.load_player_data(login, password, record);
    else if (route == "/player/save")
        result = _accounts.save_player_data(login, password, body, record);

    switch (result) {
    case AccountStore::Result::ok:
        _throttle.record_success(key);
        break;
    case AccountStore::Result::bad_credentials:
        _throttle.record_failure(key);
        set_json_error(res, 401, "wrong login or password");
        return;
    default:
        set_json_error(res, 500, "the account database failed");
        return;
    }
    if (route == "/player/load") {
        set_json(res, 200, record);
    } else if (route == "/player/save") {
        ordered_json answer = ordered_json::object();
        answer["ok"] = true;
        for (auto& [k, v] : record.items())
            answer[k] = v;
        set_json(res, 200, answer);
    } else {
        set_json(res, 200, ordered_json{{"ok", true}});
    }
}

} // namespace tavrin::server
