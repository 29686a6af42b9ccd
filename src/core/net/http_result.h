#pragma once

// What every request of the HTTP module does with cpp-httplib's result: a transport failure
// becomes the response's error, an answer its status, body and headers.

#include "core/net/http_client.h"

#include <httplib.h>

namespace tavrin::net {

inline void take_result(httplib::Result&& result, Response& out) {
    if (!result) {
        out.error = httplib::to_string(result.error());
        return;
    }
    out.status = result->status;
    out.body = std::move(result->body);
    out.headers.insert(result->headers.begin(), result->headers.end());
}

} // namespace tavrin::net
