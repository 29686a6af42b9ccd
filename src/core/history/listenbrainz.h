#pragma once

// ListenBrainz (and services that speak its API: Maloja, Koito) as a listening service: the
// user's token, sent as "Authorization: Token …", checked with /1/validate-token; listens
// submitted to /1/submit-listens ("playing_now" for the track that starts, "single" for one
// listen, "import" for a batch of up to 1 000); a 429 or an exhausted rate limit waits the
// seconds the service names (X-RateLimit-Reset-In, else Retry-After). A batch the service
// refuses as invalid (400) is sent again one listen at a time, so that only the listens it
// refuses alone are dropped (with a line on the output) and the rest are kept.

#include "core/history/listen_submitter.h"

#include <QString>

#include <optional>

namespace tavrin::listenbrainz {

inline constexpr const char* DEFAULT_SERVER = "https://api.listenbrainz.org";
inline constexpr size_t MAX_LISTENS_PER_REQUEST = 1000;

struct TokenCheck {
    bool answered = false; // false: the service could not be asked
    bool valid = false;
    QString user_name;
    QString error; // why, for a message
};
// Runs on a worker thread.
TokenCheck validate_token(const QString& server, const QString& token, const net::CancelPtr& cancel = {});

// The JSON the service takes for one listen; without `listened_at` for "playing_now".
Json listen_payload(const Listen& listen, bool with_time);

ListenSubmitter::Submit submit(const QString& server, const QString& token);
ListenSubmitter::Announce announce(const QString& server, const QString& token);

} // namespace tavrin::listenbrainz
