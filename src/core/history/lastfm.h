#pragma once

// Last.fm as a listening service, through its web API (2.0): every call signed with the
// application's secret (api_sig: the MD5 of the parameters sorted by name, each name followed by
// its value, then the secret; "format" and "callback" left out), the desktop authentication
// (auth.getToken, the listener approves the token in the browser, auth.getSession gives the
// session key), track.updateNowPlaying for the track that starts and track.scrobble in batches
// of up to 50. The application's key and secret come from the configuration (the build or the
// environment); without them the service is not offered.

#include "core/history/listen_submitter.h"

#include <QString>

#include <map>
#include <string>

namespace tavrin::lastfm {

inline constexpr const char* DEFAULT_SERVER = "https://ws.audioscrobbler.com/2.0/";
inline constexpr const char* DEFAULT_AUTH_PAGE = "https://www.last.fm/api/auth/";
inline constexpr size_t MAX_SCROBBLES_PER_REQUEST = 50;

struct Application {
    QString key, secret;
    QString server;    // empty: DEFAULT_SERVER
    QString auth_page; // empty: DEFAULT_AUTH_PAGE
    bool configured() const { return !key.isEmpty() && !secret.isEmpty(); }
};

using Params = std::map<std::string, std::string>;
// The api_sig of `params` under `secret`.
std::string signature(const Params& params, const std::string& secret);

struct Answer {
    bool answered = false;
    int error = 0; // Last.fm's error code; 0 for none
    QString message;
    Json body;
};
// One signed POST of `method` (runs on a worker thread).
Answer call(const Application& app, const std::string& method, Params params,
            const net::CancelPtr& cancel = {});

// The desktop authentication, step by step: a token; the page where the listener approves it;
// the session (error 14 while the token is not approved yet).
Answer get_token(const Application& app, const net::CancelPtr& cancel = {});
QString approval_page(const Application& app, const QString& token);
struct Session {
    QString key, user_name;
};
Answer get_session(const Application& app, const QString& token, Session* session,
                   const net::CancelPtr& cancel = {});

ListenSubmitter::Submit submit(const Application& app, const QString& session_key);
ListenSubmitter::Announce announce(const Application& app, const QString& session_key);

} // namespace tavrin::lastfm
