#pragma once

// A small HTTP server on 127.0.0.1 that gives the server's over-long cover URLs a short local
// address, "http://127.0.0.1:{port}/c/{key}", for Discord to fetch. It is no open proxy: it
// answers only keys registered here, registers only URLs of the server it was made for, and
// relays at most `max_bytes` within `timeout_s`. stop() (also run by the destructor) cancels the
// fetches in flight, joins its threads and forgets every key.

#include "core/net/cancel_token.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace httplib {
class Server;
}

namespace tavrin::discord {

class CoverProxy {
public:
    struct Options {
        QString server_url; // only covers of this origin are relayed
        std::size_t max_bytes = 16 * 1024 * 1024;
        double timeout_s = 6.0;
    };

    explicit CoverProxy(Options options);
    ~CoverProxy();
    CoverProxy(const CoverProxy&) = delete;
    CoverProxy& operator=(const CoverProxy&) = delete;

    // Starts the server if it is not running; its port, or nothing when it cannot start.
    std::optional<int> ensure_started();
    // Maps the URL's key to it; the proxy link, or nothing for a URL of another origin or when
    // the server cannot start.
    std::optional<QString> link_for(const QString& url);
    void stop();

    std::optional<int> port() const;

private:
    void _serve(const std::string& target, int* status, std::string* body, std::string* content_type);

    Options _options;
    QString _origin;
    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    std::optional<int> _port;
    net::CancelPtr _cancel;
    mutable std::mutex _map_lock;
    std::map<QString, QString> _map;
};

} // namespace tavrin::discord
