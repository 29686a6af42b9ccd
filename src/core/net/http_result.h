#pragma once

// What every request of the HTTP module does with cpp-httplib's result: a transport failure
// becomes the response's error, an answer its status, body and headers.

#include "core/net/http_client.h"

#include <httplib.h>
#include <openssl/x509.h>

#include <vector>

namespace tavrin::net {

// Makes the client's sockets known to `token`, so that cancelling it ends a request under way.
// The duplicates the token takes are collected in `adopted`, which must outlive the client's
// requests, and are handed back with release_sockets.
inline void watch_sockets(httplib::Client& client, const CancelPtr& token, std::vector<int>* adopted) {
    if (!token) return;
    client.set_socket_options([token, adopted](socket_t sock) {
        // The library's default options, which a callback of our own replaces.
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
        if (const int duplicate = token->_adopt(int(sock)); duplicate >= 0) adopted->push_back(duplicate);
    });
}

inline void release_sockets(const CancelPtr& token, std::vector<int>& adopted) {
    if (token)
        for (const int duplicate : adopted)
            token->_release(duplicate);
    adopted.clear();
}

// Why an https server was refused, in words: its certificate is for another name, or its chain
// does not lead to an authority that this system trusts.
inline std::string certificate_refusal(const httplib::Client& client) {
    const long verify = client.get_openssl_verify_result();
    if (verify == X509_V_OK) return "the server's certificate was refused: it is for another host name";
    return std::string("the server's certificate was refused: ") + X509_verify_cert_error_string(verify);
}

inline void take_result(httplib::Result&& result, Response& out, const CancelPtr& cancel = {},
                        const httplib::Client* client = nullptr) {
    if (!result) {
        out.error = client && result.error() == httplib::Error::SSLServerVerification
                        ? certificate_refusal(*client)
                        : httplib::to_string(result.error());
        if (cancel && cancel->cancelled()) out.error = CANCELLED;
        return;
    }
    out.status = result->status;
    out.body = std::move(result->body);
    out.headers.insert(result->headers.begin(), result->headers.end());
}

} // namespace tavrin::net
