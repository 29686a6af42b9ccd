#pragma once

// A server that speaks the Subsonic API. Every call and every media address carries the
// account's credentials in its query (the protocol has no other way): a salted token where the
// server takes one, the password hex-encoded ("enc:") where it does not (older servers, such as
// those that answer a token with error 41 or speak a version before 1.13), or an OpenSubsonic
// API key. Such addresses are therefore only ever fetched by the client itself: they are never
// logged, shown, handed to Discord or to the desktop (see `loggable`).
//
// The library names its media by Subsonic paths ("/rest/stream.view?id=…",
// "/rest/getCoverArt.view?id=…"); `media_url` turns them into signed addresses.

#include "core/net/http_client.h"
#include "core/net/server_connection.h"
#include "core/text/json_text.h"

#include <QString>
#include <QUrlQuery>

#include <optional>

namespace tavrin {

struct SubsonicAuth {
    enum class Mode { token, password, api_key };
    QString user;
    QString secret; // the password, or the API key
    Mode mode = Mode::token;
};

// "token", "password", "api_key": how the saved login remembers the mode a server needs.
QString subsonic_mode_name(SubsonicAuth::Mode mode);
std::optional<SubsonicAuth::Mode> subsonic_mode_from_name(const QString& name);

class SubsonicServerConnection final : public ServerConnection {
public:
    static constexpr const char* API_VERSION = "1.16.1";
    static constexpr const char* CLIENT_NAME = "Tavrin";

    SubsonicServerConnection(QString base_url, SubsonicAuth auth);

    ServerKind kind() const override { return ServerKind::subsonic; }
    const QString& base_url() const override { return _base_text; }
    // `path` is a method's path with its own query ("/rest/getAlbum.view?id=3"); the
    // credentials, the API version, the client's name and "f=json" are added.
    QString request_url(const QString& path) const override;
    QString media_url(const QString& path) const override;

    const SubsonicAuth& auth() const { return _auth; }
    // The address of `method` ("getAlbum") with `query`, signed.
    QString method_url(const QString& method, const QUrlQuery& query = {}) const;

private:
    QString _signed(const QString& path) const;

    QString _base_text;
    QUrl _base;
    SubsonicAuth _auth;
};

ServerConnectionPtr subsonic_server(const QString& base_url, SubsonicAuth auth);

namespace subsonic {

// Error codes of the protocol that the client acts on.
inline constexpr int ERROR_MISSING_PARAMETER = 10;
inline constexpr int ERROR_CLIENT_TOO_OLD = 20;
inline constexpr int ERROR_WRONG_CREDENTIALS = 40;
inline constexpr int ERROR_TOKEN_UNSUPPORTED = 41;
inline constexpr int ERROR_NOT_FOUND = 70;

// One call's outcome.
struct Answer {
    enum class Status {
        ok,           // `body` is the "subsonic-response" object
        failed,       // a Subsonic error: `code` and `message`
        not_subsonic, // an answer that is not the protocol's (an HTML page, another API)
        no_answer,    // nothing answered: `message` says why (refused, time-out, certificate)
    };
    Status status = Status::no_answer;
    Json body = Json::object();
    int code = 0;
    QString message;
    QString server_version; // "version" of the response
    bool open_subsonic = false;

    bool ok() const { return status == Status::ok; }
};

// Reads a response body as the protocol's JSON answer.
Answer read_answer(int http_status, const std::string& body);
// Calls `method` with `query` on a Subsonic server.
Answer call(const SubsonicServerConnection& server, const QString& method, const QUrlQuery& query,
            const net::Request& request);

// `url` with its query's credentials ("u", "p", "t", "s", "apiKey") taken out: what may be
// written in a log line.
QString loggable(const QString& url);

// The "id" of a Subsonic media path ("/rest/stream.view?id=42"), or empty.
QString id_of(const QString& path);

} // namespace subsonic

} // namespace tavrin
