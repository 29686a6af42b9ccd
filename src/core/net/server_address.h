#pragma once

// The server's address as a listener types it on the login screen ("music.example.org",
// "192.168.1.5:4533", "http://nas.local:5050", "https://host/music/"), and what answers there.

#include "core/net/cancel_token.h"
#include "core/net/server_connection.h"

#include <QString>

#include <optional>

namespace tavrin {

// The base address for what was typed: a bare host or host:port means https; a path prefix is
// kept (without its trailing slash). Nothing for text that is not an http(s) address of a host
// (another scheme, a user name or a query in it, spaces, an empty host).
std::optional<QString> server_base_from_input(const QString& text);

// What a probe of an address found.
struct ServerProbe {
    enum class Outcome {
        tavrin,      // a Tavrin server: sign-in, registration and everything else
        subsonic,    // a Subsonic (or OpenSubsonic) server
        neither,     // something answered, but not a server of either kind
        unreachable, // nothing answered (refused, no such host, time-out)
        certificate, // the https server's certificate was refused; `detail` says why
    };
    Outcome outcome = Outcome::unreachable;
    QString detail; // the transport's words for a failure
    bool open_subsonic = false;
    QString version; // the Subsonic API version the server speaks
};

// Asks the address what it is: a Tavrin server answers its update check with JSON, a
// Subsonic server its ping ("/rest/ping.view", which answers even without credentials). Blocks;
// `cancel` ends it.
ServerProbe probe_server(const QString& base_url, const net::CancelPtr& cancel = {}, double timeout_s = 8.0);

} // namespace tavrin
