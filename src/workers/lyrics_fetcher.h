#pragma once

// Finds a track's lyrics: the server first (the file's sidecar or tags), then, when the listener
// allows it, LRCLIB (lrclib.net's published API: GET /api/get with the track's title, artist,
// album and duration in seconds, which it matches within two seconds).
//
// LRCLIB's answers are kept on disk, one small JSON file per track, so that a track is asked
// for once: found lyrics (or "instrumental") for good, "TrackNotFound" for a week. A 503 is
// honoured: nothing more is sent to LRCLIB before its Retry-After has passed (a minute when it
// names none). An answer that is not the JSON LRCLIB speaks counts as no answer and is not kept.
// The server's answers are never kept: a sidecar edited on the server shows at once.
//
// fetch() blocks (network and disk) and runs on a worker thread; one fetcher may serve several
// threads.

#include "core/lyrics/lyrics.h"
#include "core/net/cancel_token.h"
#include "core/net/server_connection.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavrin {

using LyricsPtr = std::shared_ptr<const Lyrics>;

struct LyricsQuery {
    QString key;       // the track's identity (its stream address)
    QString track_url; // as the library writes it ("/stream/...")
    QString title, artist, album;
    qint64 duration_ms = 0;
};

enum class LyricsSource { none, server, lrclib };

struct LyricsAnswer {
    QString key;
    LyricsPtr lyrics; // null: none found
    LyricsSource source = LyricsSource::none;
    // True when the answer is final for now (found, or known not to exist); false when a source
    // could not be asked (network, a busy LRCLIB): asking again later may find lyrics.
    bool settled = true;
};

class LyricsFetcher {
public:
    struct Options {
        ServerConnectionPtr server;
        QString cache_dir;  // LRCLIB's answers; empty: kept nowhere
        QString lrclib_url; // base address, such as "https://lrclib.net"
        std::chrono::seconds not_found_for{std::chrono::hours(24 * 7)};
        std::chrono::seconds default_retry_after{60};
        // Seconds since the epoch; tests move it.
        std::function<std::int64_t()> now;
    };

    explicit LyricsFetcher(Options options);

    void set_lrclib_enabled(bool on);
    bool lrclib_enabled() const;

    LyricsAnswer fetch(const LyricsQuery& query, const net::CancelPtr& cancel);

    // The cache file of a track (for tests and measurements).
    QString cache_file(const QString& key) const;

private:
    std::optional<LyricsAnswer> _from_server(const LyricsQuery& query, const net::CancelPtr& cancel);
    std::optional<LyricsAnswer> _from_cache(const LyricsQuery& query);
    LyricsAnswer _from_lrclib(const LyricsQuery& query, const net::CancelPtr& cancel);
    void _keep(const LyricsQuery& query, const LyricsPtr& lyrics, bool instrumental);
    std::int64_t _now() const;

    const Options _options;
    mutable std::mutex _mutex;
    bool _lrclib = false;
    std::int64_t _lrclib_quiet_until = 0; // after a 503
};

// Lyrics from JSON of the Tavrin server's form ({"synced", "lang", "lines": [{"start", "text"}]});
// nothing when it is not of that form.
std::optional<Lyrics> lyrics_from_json(const std::string& text);
std::string lyrics_to_json(const Lyrics& lyrics);

} // namespace tavrin
