/*
 * Builds and sends signed Last.fm web API calls and turns them into listen submitters. Every
 * request goes through call(), which adds the method and key, signs the sorted parameters with
 * signature(), posts them as a form and sorts the reply into an Answer. The authentication helpers
 * and the submit and announce closures are thin layers over call(). submit() turns Last.fm's error
 * codes into a decision for the batch: handled, kept for later, or dropped.
 */
#include "core/history/lastfm.h"

#include "core/net/http_client.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>

namespace tavrin::lastfm {

namespace {

std::string form_body(const Params& params) {
    QUrlQuery query;
    for (const auto& [name, value] : params)
        query.addQueryItem(QString::fromStdString(name), QString::fromStdString(value));
    // Every reserved character escaped, "+" and "&" in titles included.
    return query.toString(QUrl::FullyEncoded).replace(QLatin1Char('+'), QStringLiteral("%2B")).toStdString();
}

bool retry_later(int error) {
    // Service offline, temporarily unavailable, rate limit exceeded, operation failed.
    return error == 11 || error == 16 || error == 29 || error == 8;
}

} // namespace

std::string signature(const Params& params, const std::string& secret) {
    std::string text;
    // Params is a std::map, so names come in sorted order, as the signature needs. Example:
    // {api_key: "k", method: "m"} with secret "s" hashes the text "api_keykmethodms".
    for (const auto& [name, value] : params)
        if (name != "format" && name != "callback") text += name + value;
    text += secret;
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

Answer call(const Application& app, const std::string& method, Params params, const net::CancelPtr& cancel) {
    Answer answer;
    params["method"] = method;
    params["api_key"] = app.key.toStdString();
    // The signature is taken before api_sig joins the map, because the right side of an assignment
    // is evaluated first. format is added after it and is excluded from the signature anyway.
    params["api_sig"] = signature(params, app.secret.toStdString());
    params["format"] = "json";
    net::Request request;
    request.timeout_s = 10.0;
    request.cancel = cancel;
    const QString url = app.server.isEmpty() ? QString::fromLatin1(DEFAULT_SERVER) : app.server;
    const net::Response response = net::post_form(url, form_body(params), request);
    // With no transport answer, answered stays false and the message carries the network error.
    if (!response.answered() || response.status == 0) {
        answer.message = QString::fromStdString(response.error);
        return answer;
    }
    answer.body = Json::parse(response.body, nullptr, false);
    // Invalid JSON parses to a discarded value without throwing, so it also counts as no answer.
    if (!answer.body.is_object()) {
        answer.message = QStringLiteral("the service answered %1 without JSON").arg(response.status);
        return answer;
    }
    answer.answered = true;
    // A Last.fm error field counts as an answer whatever the HTTP status; only a non-200 status
    // without one is treated as no answer.
    if (const auto error = answer.body.find("error");
        error != answer.body.end() && error->is_number_integer()) {
        answer.error = error->get<int>();
        answer.message = QString::fromStdString(answer.body.value("message", ""));
    } else if (response.status != 200) {
        answer.answered = false;
        answer.message = QStringLiteral("the service answered %1").arg(response.status);
    }
    return answer;
}

Answer get_token(const Application& app, const net::CancelPtr& cancel) {
    return call(app, "auth.getToken", {}, cancel);
}

QString approval_page(const Application& app, const QString& token) {
    QUrl page(app.auth_page.isEmpty() ? QString::fromLatin1(DEFAULT_AUTH_PAGE) : app.auth_page);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("api_key"), app.key);
    query.addQueryItem(QStringLiteral("token"), token);
    page.setQuery(query);
    return page.toString(QUrl::FullyEncoded);
}

Answer get_session(const Application& app, const QString& token, Session* session,
                   const net::CancelPtr& cancel) {
    Answer answer = call(app, "auth.getSession", {{"token", token.toStdString()}}, cancel);
    if (answer.answered && answer.error == 0 && session) {
        const Json& s = answer.body.value("session", Json::object());
        session->key = QString::fromStdString(s.value("key", ""));
        session->user_name = QString::fromStdString(s.value("name", ""));
        // A success without a session key is turned into error -1, so callers never keep an empty
        // secret.
        if (session->key.isEmpty()) answer.error = -1;
    }
    return answer;
}

ListenSubmitter::Submit submit(const Application& app, const QString& session_key) {
    using Result = ListenSubmitter::Result;
    return [app, session_key](const std::vector<Listen>& batch, const net::CancelPtr& cancel) {
        // At most 50 listens go in one request, and the count returned is this size, so only these
        // are reported as handled when the batch is longer.
        const size_t size = std::min(batch.size(), MAX_SCROBBLES_PER_REQUEST);
        Params params{{"sk", session_key.toStdString()}};
        for (size_t i = 0; i < size; ++i) {
            const Listen& listen = batch[i];
            // Indexed names: the first listen becomes artist[0], track[0] and so on.
            const std::string n = "[" + std::to_string(i) + "]";
            params["artist" + n] = listen.artist.toStdString();
            params["track" + n] = listen.title.toStdString();
            // Last.fm takes seconds: a played_at_ms of 90500 becomes "90".
            params["timestamp" + n] = std::to_string(listen.played_at_ms / 1000);
            if (!listen.album.isEmpty()) params["album" + n] = listen.album.toStdString();
            if (listen.duration_ms > 0) params["duration" + n] = std::to_string(listen.duration_ms / 1000);
        }
        const Answer answer = call(app, "track.scrobble", std::move(params), cancel);
        if (!answer.answered) return Result{};
        if (answer.error == 0) {
            // Listens Last.fm ignores (too old, a filtered artist) are answered, not refused:
            // they are done.
            return Result{size, true, 0};
        }
        // Error 29 asks for a 60 000 ms pause in the third field, and the other retryable errors
        // pass 0 there. Both report no listens handled, so the batch stays queued.
        if (retry_later(answer.error)) return Result{0, false, answer.error == 29 ? 60'000 : 0};
        if (answer.error == 9 || answer.error == 4 || answer.error == 10 || answer.error == 26) {
            // The session or the application is no longer valid: the listens wait for a new one.
            std::printf("Last.fm refused the session (error %d); the listens wait\n", answer.error);
            std::fflush(stdout);
            return Result{0, false, 0};
        }
        // Any other error drops the batch, so a listen the service will never accept cannot hold
        // up the queue.
        std::printf("Last.fm refused %zu listens as invalid (error %d: %s); they are dropped\n", size,
                    answer.error, qPrintable(answer.message));
        std::fflush(stdout);
        return Result{size, true, 0};
    };
}

ListenSubmitter::Announce announce(const Application& app, const QString& session_key) {
    return [app, session_key](const Listen& listen, const net::CancelPtr& cancel) {
        Params params{{"sk", session_key.toStdString()},
                      {"artist", listen.artist.toStdString()},
                      {"track", listen.title.toStdString()}};
        if (!listen.album.isEmpty()) params["album"] = listen.album.toStdString();
        if (listen.duration_ms > 0) params["duration"] = std::to_string(listen.duration_ms / 1000);
        // The answer is ignored: a missed "now playing" is not retried.
        call(app, "track.updateNowPlaying", std::move(params), cancel);
    };
}

} // namespace tavrin::lastfm
