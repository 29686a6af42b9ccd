#include "integrations/discord/cover_proxy.h"

#include "core/net/http_client.h"
#include "integrations/discord/cover_links.h"

#include <httplib.h>

namespace tavrin::discord {

CoverProxy::CoverProxy(Options options)
    : _options(std::move(options)), _origin(url_origin(_options.server_url)) {}

CoverProxy::~CoverProxy() {
    stop();
}

std::optional<int> CoverProxy::port() const {
    return _port;
}

std::optional<int> CoverProxy::ensure_started() {
    // When already running, the same port is returned.
    if (_server && _port) return _port;
    try {
        auto server = std::make_unique<httplib::Server>();
        server->set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
        });
        auto cancel = net::CancelToken::make();
        // Every path reaches _serve; any status other than 200 goes out without a body.
        server->Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            int status = 404;
            std::string body, type;
            _serve(req.target, &status, &body, &type);
            res.status = status;
            if (status == 200) res.set_content(std::move(body), type);
        });
        const int port = server->bind_to_any_port("127.0.0.1");
        // After a failed bind nothing is kept, so the next call tries again.
        if (port <= 0) return std::nullopt;
        _cancel = cancel;
        _server = std::move(server);
        _port = port;
        // The thread gets a raw pointer, which stays valid because stop joins the thread before
        // resetting _server.
        _thread = std::thread([server = _server.get()] { server->listen_after_bind(); });
        return _port;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> CoverProxy::link_for(const QString& url) {
    const QString value = url.trimmed();
    // An empty origin, from a server URL that is not http(s), turns the proxy off; only URLs of
    // the server's own origin get a link.
    if (_origin.isEmpty() || url_origin(value) != _origin) return std::nullopt;
    const auto port = ensure_started();
    if (!port) return std::nullopt;
    const QString key = proxy_key(value);
    {
        std::lock_guard lock(_map_lock);
        // Equal URLs give the same key, so storing again just overwrites the entry.
        _map[key] = value;
    }
    return QStringLiteral("http://127.0.0.1:%1/c/%2").arg(*port).arg(key);
}

void CoverProxy::stop() {
    if (_cancel) _cancel->cancel();
    if (_server) _server->stop();
    if (_thread.joinable()) _thread.join();
    _server.reset();
    _port.reset();
    _cancel.reset();
    std::lock_guard lock(_map_lock);
    _map.clear();
}

void CoverProxy::_serve(const std::string& target, int* status, std::string* body,
                        std::string* content_type) {
    *status = 404;
    // Example: "/c/abc/?x=1" becomes path "/c/abc/" and then key "abc".
    const std::string path = target.substr(0, target.find('?'));
    if (path.rfind("/c/", 0) != 0) return;
    QString key = QString::fromStdString(path.substr(3)).trimmed();
    while (key.startsWith(u'/'))
        key.remove(0, 1);
    while (key.endsWith(u'/'))
        key.chop(1);
    if (key.isEmpty()) return;
    QString url;
    {
        std::lock_guard lock(_map_lock);
        const auto it = _map.find(key);
        if (it == _map.end()) return;
        url = it->second;
    }
    // The target comes from the map alone, never from the request; and only the server's.
    if (!is_http_url(url) || url_origin(url) != _origin) {
        *status = 400;
        return;
    }
    net::Request request;
    request.timeout_s = _options.timeout_s;
    request.max_body_bytes = _options.max_bytes;
    // The shared token lets stop abort a fetch still running on the server thread.
    request.cancel = _cancel;
    request.headers = {{"User-Agent", "Tavrin/DiscordRPC"}, {"Accept", "image/*,*/*;q=0.8"}};
    net::Response response = net::get(url, request);
    // Any failed fetch answers 502, not only an error status from the server.
    if (!response.is_2xx()) {
        *status = 502;
        return;
    }
    *content_type = "application/octet-stream";
    // Header names compare without regard to case. The last Content-Type wins, and without one the
    // body goes out as octet-stream.
    for (const auto& [name, value] : response.headers)
        if (QString::fromStdString(name).compare(QStringLiteral("Content-Type"), Qt::CaseInsensitive) == 0)
            *content_type = value;
    *body = std::move(response.body);
    *status = 200;
}

} // namespace tavrin::discord
