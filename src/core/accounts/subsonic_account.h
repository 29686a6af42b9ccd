#pragma once

// The account on a Subsonic server. Sign-in is a ping with the account's credentials: a salted
// token first, the hex-encoded password where the server cannot check tokens. The account's
// lists are the server's stars: liked tracks are starred songs, followed artists starred
// artists, saved albums starred albums. What the protocol has no place for (the panel's order,
// the settings, the last played track) stays on this machine.

#include "core/net/cancel_token.h"
#include "core/net/subsonic.h"
#include "core/text/json_text.h"

#include <QString>

#include <memory>
#include <optional>

namespace tavrin::subsonic_account {

struct SignIn {
    bool ok = false;
    // The account manager's failure codes: "invalid_credentials", "network_error",
    // "certificate: …", "subsonic_error: …".
    QString error;
    std::shared_ptr<const SubsonicServerConnection> server; // signed in, on success
};

// Signs in at `base_url`. `mode` is what the saved login remembers for this server (nothing:
// try a token, then the password).
SignIn sign_in(const QString& base_url, const QString& login, const QString& password,
               std::optional<SubsonicAuth::Mode> mode, const net::CancelPtr& cancel);

// The liked tracks, followed artists and saved albums as record keys ("liked_tracks",
// "subscriptions", "album_subscriptions"); nothing when the server did not answer.
std::optional<Json> load_starred(const SubsonicServerConnection& server, const net::CancelPtr& cancel);

// Stars and unstars what differs between the lists of `base` (what the server was last heard to
// hold) and those of `wanted`, leaving alone what another client starred meanwhile. False when
// a call failed (what went through stays; the next save tries the rest again).
bool apply_lists(const SubsonicServerConnection& server, const Json& base, const Json& wanted,
                 const net::CancelPtr& cancel);

// A song of the protocol as the account's liked entry.
Json liked_entry_of_song(const Json& song);

} // namespace tavrin::subsonic_account
