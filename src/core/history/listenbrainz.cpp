/*
 * Builds ListenBrainz API requests: the endpoint from a configurable base address, a token header,
 * token validation and listen JSON. It also makes the Submit and Announce functions for
 * ListenSubmitter. Batch submission reads the rate-limit headers into a pause for the submitter.
 * When a batch is refused as invalid, it falls back to sending one listen at a time.
 */
#include "core/history/listenbrainz.h"

#include "core/net/http_client.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace tavrin::listenbrainz {

namespace {

constexpr double TIMEOUT_S = 10.0;

QString endpoint(const QString& server, const char* path) {
    QString base = server.trimmed().isEmpty() ? QString::fromLatin1(DEFAULT_SERVER) : server.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1String(path);
}

// The token goes in the header as "Token <token>", with the shared 10 s timeout and the caller's
// cancel token.
net::Request request_with(const QString& token, const net::CancelPtr& cancel) {
    net::Request request;
    request.timeout_s = TIMEOUT_S;
    request.cancel = cancel;
    request.headers.emplace("Authorization", "Token " + token.toStdString());
    return request;
}

// Header names are compared case-insensitively. from_chars reads a leading number, so "12abc"
// gives 12. A negative or unreadable value is skipped and the search continues with the remaining
// headers. Returns nullopt if no header yields a value.
std::optional<qint64> header_seconds(const net::Headers& headers, const std::string& name) {
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size() ||
            !std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            continue;
        qint64 seconds = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (ec == std::errc() && seconds >= 0) return seconds;
    }
    return std::nullopt;
}

// The pause the service asks for: its rate limit's reset when a 429 came or nothing remains.
qint64 pause_asked(const net::Response& response) {
    const auto reset = header_seconds(response.headers, "X-RateLimit-Reset-In");
    const auto remaining = header_seconds(response.headers, "X-RateLimit-Remaining");
    // On a 429, a reset of 0 still gives 1000 ms. With neither header present, the pause defaults
    // to 60 000 ms.
    if (response.status == 429) {
        if (reset) return std::max<qint64>(1, *reset) * 1000;
        if (const auto retry = header_seconds(response.headers, "Retry-After"))
            return std::max<qint64>(1, *retry) * 1000;
        return 60'000;
    }
    // When a request succeeds but uses the last allowance, e.g. Remaining 0 and Reset-In 7, the
    // next request waits 7000 ms.
    if (remaining && *remaining == 0 && reset) return *reset * 1000;
    return 0;
}

// Every listen type goes to the same submit-listens endpoint; only "listen_type" differs.
net::Response post(const QString& server, const QString& token, const char* type, Json payload,
                   const net::CancelPtr& cancel) {
    return net::post_json(endpoint(server, "/1/submit-listens"),
                          {{"listen_type", type}, {"payload", std::move(payload)}},
                          request_with(token, cancel));
}

} // namespace

// With no answer, check.answered stays false and the error carries the transport's message.
TokenCheck validate_token(const QString& server, const QString& token, const net::CancelPtr& cancel) {
    TokenCheck check;
    const net::Response response =
        net::get(endpoint(server, "/1/validate-token"), request_with(token, cancel));
    if (!response.answered() || response.status == 0) {
        check.error = QString::fromStdString(response.error);
        return check;
    }
    const Json body = Json::parse(response.body, nullptr, false);
    // Only 200, 400 and 401 with a JSON object body count as an answer; any other status is
    // reported as an error with its number.
    if (!body.is_object() || (response.status != 200 && response.status != 401 && response.status != 400)) {
        check.error = QStringLiteral("the service answered %1").arg(response.status);
        return check;
    }
    check.answered = true;
    // A token is valid only on a 200 whose body says "valid": true. The service's message is kept
    // only for an invalid token.
    check.valid = response.status == 200 && body.value("valid", false);
    if (const auto name = body.find("user_name"); name != body.end() && name->is_string())
        check.user_name = QString::fromStdString(name->get<std::string>());
    if (const auto message = body.find("message");
        !check.valid && message != body.end() && message->is_string())
        check.error = QString::fromStdString(message->get<std::string>());
    return check;
}

// duration_ms is added only when it is known (above 0). release_name is added only when there is
// an album.
Json listen_payload(const Listen& listen, bool with_time) {
    Json info = {{"submission_client", "Tavrin"},
                 {"submission_client_version", QCoreApplication::applicationVersion().toStdString()}};
    if (listen.duration_ms > 0) info["duration_ms"] = listen.duration_ms;
    Json metadata = {{"artist_name", listen.artist.toStdString()},
                     {"track_name", listen.title.toStdString()}};
    if (!listen.album.isEmpty()) metadata["release_name"] = listen.album.toStdString();
    metadata["additional_info"] = std::move(info);
    Json payload = Json::object();
    // listened_at is in whole seconds, so a played_at_ms of 90500 becomes 90.
    if (with_time) payload["listened_at"] = listen.played_at_ms / 1000;
    payload["track_metadata"] = std::move(metadata);
    return payload;
}

// A batch larger than MAX_LISTENS_PER_REQUEST sends only its first part; `done` then covers just
// that part, and the rest stays queued for the next request.
ListenSubmitter::Submit submit(const QString& server, const QString& token) {
    using Result = ListenSubmitter::Result;
    return [server, token](const std::vector<Listen>& batch, const net::CancelPtr& cancel) {
        const auto send = [&](size_t from, size_t count) {
            Json payload = Json::array();
            for (size_t i = from; i < from + count; ++i)
                payload.push_back(listen_payload(batch[i], true));
            // One listen goes as "single" and several as "import".
            return post(server, token, count == 1 ? "single" : "import", std::move(payload), cancel);
        };
        const size_t size = std::min(batch.size(), MAX_LISTENS_PER_REQUEST);
        net::Response response = send(0, size);
        if (!response.answered() || response.status == 0) return Result{};
        // Even a success can carry a pause when the rate limit has just run out.
        if (response.is_2xx()) return Result{size, true, pause_asked(response)};
        // A rate limit, a refused token, a failing service: tried again later (after the pause
        // the service asked for, else a growing one).
        if (response.status != 400) return Result{0, false, pause_asked(response)};
        // Refused as invalid: one at a time, so that only what is refused alone is dropped.
        size_t done = 0;
        for (; done < size; ++done) {
            // For a one-listen batch, the 400 already received is that listen's own answer, so it
            // is not sent again.
            response = size == 1 ? response : send(done, 1);
            if (!response.answered() || response.status == 0) return Result{done, false, 0};
            if (response.status == 400) {
                std::printf("ListenBrainz refused a listen as invalid (\"%s\"); it is dropped\n",
                            qPrintable(batch[done].title));
                std::fflush(stdout);
            } else if (!response.is_2xx()) {
                return Result{done, false, pause_asked(response)};
            }
            // A listen finished here counts as done before the loop stops for the pause the
            // service asked for.
            if (const qint64 pause = pause_asked(response); pause > 0) return Result{done + 1, true, pause};
        }
        // Example: in three listens where only the second is refused, the requests get 200, 400
        // (dropped) and 200, which gives {3, true, 0}.
        return Result{done, true, 0};
    };
}

// The answer is ignored; the payload is a one-element array without listened_at.
ListenSubmitter::Announce announce(const QString& server, const QString& token) {
    return [server, token](const Listen& listen, const net::CancelPtr& cancel) {
        post(server, token, "playing_now", Json::array({listen_payload(listen, false)}), cancel);
    };
}

} // namespace tavrin::listenbrainz
