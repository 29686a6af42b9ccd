#include "core/net/http_session.h"

#include "core/net/http_result.h"

#include <httplib.h>

namespace tavrin::net {

namespace {

std::pair<time_t, time_t> split_seconds(double seconds) {
    const auto secs = static_cast<time_t>(seconds);
    return {secs, static_cast<time_t>((seconds - double(secs)) * 1e6)};
}

} // namespace

Session::Session(Headers headers, double connect_timeout_s, double read_timeout_s, CancelPtr cancel)
    : _headers(std::move(headers)), _connect_timeout_s(connect_timeout_s), _read_timeout_s(read_timeout_s),
      _cancel(std::move(cancel)) {
    if (_headers.find("User-Agent") == _headers.end()) _headers.emplace("User-Agent", user_agent());
}

Session::~Session() {
    close();
}

httplib::Client* Session::_client_for(const std::string& origin) {
    auto& slot = _clients[origin];
    if (!slot) {
        auto client = std::make_unique<httplib::Client>(origin);
        if (!client->is_valid()) return nullptr;
        const auto [cs, cus] = split_seconds(_connect_timeout_s);
        const auto [rs, rus] = split_seconds(_read_timeout_s);
        client->set_connection_timeout(cs, cus);
        client->set_read_timeout(rs, rus);
        client->set_write_timeout(rs, rus);
        client->set_keep_alive(true);
        watch_sockets(*client, _cancel, &_adopted);
        slot = std::move(client);
    }
    return slot.get();
}

Response Session::get(const std::string& url) {
    Response out;
    std::string origin, path;
    if (!split_url(url, &origin, &path)) {
        out.error = "invalid URL: " + url;
        return out;
    }
    if (_cancel && _cancel->cancelled()) {
        out.error = CANCELLED;
        return out;
    }
    try {
        httplib::Client* client = _client_for(origin);
        if (!client) {
            _clients.erase(origin);
            out.error = "invalid URL: " + url;
            return out;
        }
        httplib::Headers headers(_headers.begin(), _headers.end());
        take_result(client->Get(path, headers), out, _cancel, client);
    } catch (const std::exception& e) {
        out.error = e.what();
    } catch (...) {
        out.error = "unknown error";
    }
    return out;
}

void Session::close() {
    for (auto& [origin, client] : _clients) {
        try {
            client->stop();
        } catch (...) {
        }
    }
    _clients.clear();
    release_sockets(_cancel, _adopted);
}

} // namespace tavrin::net
