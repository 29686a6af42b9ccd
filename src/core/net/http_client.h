#pragma once

// The one place the client speaks HTTP. Calls block the calling thread (they run on worker
// threads, never on the interface thread) with separate time-outs for connecting and for each
// wait for data. Failures come back as values. Requests accept gzip-compressed answers and
// bodies arrive inflated.

#include "core/net/cancel_token.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tavrin::net {

using Headers = std::multimap<std::string, std::string>;

struct Response {
    int status = 0; // 0 when no answer arrived
    std::string body;
    Headers headers;
    std::string error; // transport failure (connection refused, time-out, bad URL); empty on an answer

    bool answered() const { return error.empty(); }
    bool is_2xx() const { return answered() && status >= 200 && status < 300; }
};

struct Request {
    double timeout_s = 10.0; // for connecting and for each wait for data
    Headers headers;
    CancelPtr cancel; // cancelling it ends the request at once with the error "cancelled"
    // GET only; 0 for no limit. A body announced or arriving longer than this ends the request
    // with the error "body too large" before more of it is held in memory.
    std::size_t max_body_bytes = 0;
    // Follows the server's redirections (a download link that points elsewhere).
    bool follow_redirects = false;
};

inline constexpr const char* CANCELLED = "cancelled";
inline constexpr const char* BODY_TOO_LARGE = "body too large";

// What every request of the client names itself: "Tavrin/<version> (<system> <version>; <cpu>)",
// so that a server's logs tell the client's releases and platforms apart. A request that sets
// its own User-Agent keeps it.
std::string user_agent();
// The version the User-Agent names: the program's own, as the entry point knows it (the same
// value the settings page shows and the update check sends). Until then, the build's version.
void set_client_version(const QString& version);

// Splits "scheme://host[:port]/path?query" into the origin and the rest ("/" when empty).
// False when the URL is not http or https or has no host.
bool split_url(const std::string& url, std::string* origin, std::string* path_and_query);

Response get(const QString& url, const Request& request = {});
// A GET whose body is handed to `receive` piece by piece as it arrives and is never held whole:
// for files of any size. `on_head` sees the answer's status and headers first. Returning false
// from either ends the request; the response then carries the status and headers and an error.
// The response's body stays empty.
Response get_streamed(const QString& url, const Request& request,
                      const std::function<bool(const Response& head)>& on_head,
                      const std::function<bool(const char* data, std::size_t size)>& receive);
// The answer's "Content-Length" (any case), or none when it is missing or not a number.
std::optional<std::uint64_t> content_length(const Headers& headers);

Response post_json(const QString& url, const nlohmann::ordered_json& body, const Request& request = {});
// A POST of an already encoded form ("a=1&b=2").
Response post_form(const QString& url, const std::string& body, const Request& request = {});

} // namespace tavrin::net
