#pragma once

// A connection that lives for a run of requests to the same server: one keep-alive client per
// origin, shared headers, separate connect and read time-outs. For a worker that fetches many
// small files one after another (covers); one thread at a time.

#include "core/net/http_client.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Client;
}

namespace tavrin::net {

class Session {
public:
    // Cancelling `cancel` ends the request under way and fails every later one.
    Session(Headers headers, double connect_timeout_s, double read_timeout_s, CancelPtr cancel = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // GET of a full URL (sent as it stands: the caller encodes it). Failures come back as values.
    Response get(const std::string& url);
    // Closes every connection; a later request opens a new one.
    void close();

private:
    httplib::Client* _client_for(const std::string& origin);

    Headers _headers;
    double _connect_timeout_s;
    double _read_timeout_s;
    CancelPtr _cancel;
    std::vector<int> _adopted; // duplicates of the sockets the token watches
    std::map<std::string, std::unique_ptr<httplib::Client>> _clients;
};

} // namespace tavrin::net
