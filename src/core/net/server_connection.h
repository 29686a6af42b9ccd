#pragma once

// How the client addresses the server it talks to. Everything that speaks to the server (sign-in,
// the library, covers, streams, the account's data, downloads, the update check) asks one
// connection for its addresses instead of joining the base address and a path by hand.
//
// A connection makes two kinds of address from a path: a request address for an API call, and a
// media address for what the library names (a stream, a cover, a file to download). On the
// Tavrin server both are the path resolved against the base address; another kind of server
// (one that signs every media address, say) is another class behind the same interface.

#include <QString>
#include <QUrl>

#include <memory>

namespace tavrin {

// What answers at the address: a Tavrin server, or a server that speaks the Subsonic API
// (Navidrome, gonic, Airsonic, supysonic, Tavrin's own /rest, ...).
enum class ServerKind { tavrin, subsonic };

class ServerConnection {
public:
    virtual ~ServerConnection() = default;

    virtual ServerKind kind() const { return ServerKind::tavrin; }

    // The base address as configured, without trailing slashes. Identity keys of the library and
    // the library snapshot are stamped with this text, so it is never reformatted.
    virtual const QString& base_url() const = 0;
    // The address of an API call: `path` ("/music/library", "/app/update_check?version=1") on
    // this server.
    virtual QString request_url(const QString& path) const = 0;
    // The address of a stream, a cover or a download the library names by `path`. A full http or
    // https address is used as it is.
    virtual QString media_url(const QString& path) const = 0;
};

using ServerConnectionPtr = std::shared_ptr<const ServerConnection>;

// Whether `text` is a full http or https address (any case). A path that merely begins with
// the letters "http" ("/httpdocs/a.jpg", "http_covers/a.jpg") is not.
bool is_http_address(const QString& text);

// `path` on the server at `base`: a full http(s) address is kept as it is; anything else is a
// path below the base address (a leading slash does not climb above a base with a path of its
// own, and "//host/x" stays on this server), resolved with QUrl::resolved and percent-encoded
// (escapes already in the path are kept). The base address itself for an empty path.
QString resolve_server_path(const QUrl& base, const QString& path);

// The Tavrin server: requests and media are paths below the base address.
class TavrinServerConnection final : public ServerConnection {
public:
    explicit TavrinServerConnection(QString base_url);

    const QString& base_url() const override { return _base_text; }
    QString request_url(const QString& path) const override;
    QString media_url(const QString& path) const override;

private:
    QString _base_text;
    QUrl _base; // with one trailing slash, so that paths resolve below it
};

// A connection to the Tavrin server at `base_url`.
ServerConnectionPtr tavrin_server(const QString& base_url);

} // namespace tavrin
