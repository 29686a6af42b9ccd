/*
 * Looks up a track's lyrics from the Tavrin server, then an on-disk cache of LRCLIB answers, then
 * LRCLIB itself; each step is reached only when the one before gives nothing usable. _from_server
 * and _from_cache return nullopt to fall through, while _from_lrclib always returns an answer,
 * settled or not. Each final LRCLIB answer is written by _keep to a JSON file named by a SHA-1 of
 * the track key, and _from_cache reads that file back. The LRCLIB switch and the quiet-until time
 * are guarded by _mutex, since several threads may call fetch().
 */
#include "workers/lyrics_fetcher.h"

#include "core/net/http_client.h"
#include "core/threads/latest_file_writer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace tavrin {
namespace {

using json = nlohmann::json;

constexpr double REQUEST_TIMEOUT_S = 10.0;
constexpr std::size_t MAX_ANSWER_BYTES = 4u * MAX_LYRICS_BYTES;
// A Retry-After longer than this is taken for a mistake rather than kept for days.
constexpr std::int64_t MAX_RETRY_AFTER_S = 24 * 3600;

// Names are compared without case; the first match wins. A missing header gives an empty string,
// which retry_after_seconds turns into nullopt.
std::string header(const net::Headers& headers, const char* name) {
    for (const auto& [key, value] : headers)
        if (QString::fromStdString(key).compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return value;
    return {};
}

// Seconds, or an HTTP date; nothing when neither.
std::optional<std::int64_t> retry_after_seconds(const std::string& value, std::int64_t now) {
    // "120" gives 120 and "-5" gives 0. A date 90 seconds after now gives 90, and a date already
    // past gives 0. Any other text gives nullopt.
    const QString text = QString::fromStdString(value).trimmed();
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    if (ok) return seconds < 0 ? 0 : seconds;
    const QDateTime at = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!at.isValid()) return std::nullopt;
    return std::max<std::int64_t>(0, at.toSecsSinceEpoch() - now);
}

LyricsPtr shared(Lyrics lyrics) {
    return std::make_shared<const Lyrics>(std::move(lyrics));
}

} // namespace

std::optional<Lyrics> lyrics_from_json(const std::string& text) {
    // Parsing does not throw: text that is not JSON yields a discarded value, fails the object
    // test and gives nullopt.
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("lines") || !doc["lines"].is_array()) return std::nullopt;
    Lyrics out;
    out.synced = doc.value("synced", false) == true;
    if (doc.contains("lang") && doc["lang"].is_string()) out.language = doc["lang"].get<std::string>();
    if (doc.contains("artist") && doc["artist"].is_string()) out.artist = doc["artist"].get<std::string>();
    if (doc.contains("title") && doc["title"].is_string()) out.title = doc["title"].get<std::string>();
    for (const auto& line : doc["lines"]) {
        // Lines without string text are dropped, and in synced lyrics so are lines without a
        // numeric start. The MAX_LYRICS_LINES cap counts only the lines kept.
        if (!line.is_object() || !line.contains("text") || !line["text"].is_string()) continue;
        LyricsLine l;
        l.text = line["text"].get<std::string>();
        if (out.synced) {
            if (!line.contains("start") || !line["start"].is_number()) continue;
            l.start_ms = std::max<long long>(0, line["start"].get<long long>());
        }
        out.lines.push_back(std::move(l));
        if (out.lines.size() >= MAX_LYRICS_LINES) break;
    }
    // The sort is stable, so synced lines with equal starts keep their order from the JSON.
    if (out.synced)
        std::stable_sort(out.lines.begin(), out.lines.end(),
                         [](const LyricsLine& a, const LyricsLine& b) { return a.start_ms < b.start_ms; });
    return out;
}

// Writes the form lyrics_from_json reads, without artist and title, and with starts only for
// synced lyrics. Invalid UTF-8 is replaced when dumped rather than thrown on.
std::string lyrics_to_json(const Lyrics& lyrics) {
    json out = json::object();
    out["synced"] = lyrics.synced;
    if (!lyrics.language.empty()) out["lang"] = lyrics.language;
    json lines = json::array();
    for (const auto& line : lyrics.lines) {
        json l = json::object();
        if (lyrics.synced) l["start"] = line.start_ms;
        l["text"] = line.text;
        lines.push_back(std::move(l));
    }
    out["lines"] = std::move(lines);
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

LyricsFetcher::LyricsFetcher(Options options) : _options(std::move(options)) {}

void LyricsFetcher::set_lrclib_enabled(bool on) {
    std::lock_guard lock(_mutex);
    _lrclib = on;
}

bool LyricsFetcher::lrclib_enabled() const {
    std::lock_guard lock(_mutex);
    return _lrclib;
}

std::int64_t LyricsFetcher::_now() const {
    return _options.now ? _options.now() : QDateTime::currentSecsSinceEpoch();
}

// Each key maps to "<40 hex digits>.json", so any key gives a plain file name. Without a
// directory, nothing is read or kept.
QString LyricsFetcher::cache_file(const QString& key) const {
    if (_options.cache_dir.isEmpty()) return {};
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir(_options.cache_dir).filePath(QString::fromLatin1(hash) + QStringLiteral(".json"));
}

LyricsAnswer LyricsFetcher::fetch(const LyricsQuery& query, const net::CancelPtr& cancel) {
    if (auto answer = _from_server(query, cancel)) return *answer;
    // A cancelled fetch is unsettled, so the track is asked for again later. With LRCLIB off, the
    // server's silence is final: settled, with no lyrics.
    if (cancel && cancel->cancelled()) return {query.key, nullptr, LyricsSource::none, false};
    if (!lrclib_enabled()) return {query.key, nullptr, LyricsSource::none, true};
    if (auto answer = _from_cache(query)) return *answer;
    return _from_lrclib(query, cancel);
}

std::optional<LyricsAnswer> LyricsFetcher::_from_server(const LyricsQuery& query,
                                                        const net::CancelPtr& cancel) {
    static const QString STREAM = QStringLiteral("/stream/");
    // Only "/stream/..." tracks are asked: "/stream/a/b.flac" becomes "/lyrics/a/b.flac". Any
    // status but 200, a body that is not lyrics JSON, or empty lyrics fall through to the next
    // source.
    if (!_options.server || !query.track_url.startsWith(STREAM)) return std::nullopt;
    net::Request request;
    request.timeout_s = REQUEST_TIMEOUT_S;
    request.cancel = cancel;
    request.max_body_bytes = MAX_ANSWER_BYTES;
    const QString path = QStringLiteral("/lyrics/") + query.track_url.mid(STREAM.size());
    const net::Response r = net::get(_options.server->media_url(path), request);
    if (r.status != 200) return std::nullopt; // 404: none there; an older server: no such route
    auto lyrics = lyrics_from_json(r.body);
    if (!lyrics || lyrics->empty()) return std::nullopt;
    return LyricsAnswer{query.key, shared(std::move(*lyrics)), LyricsSource::server, true};
}

std::optional<LyricsAnswer> LyricsFetcher::_from_cache(const LyricsQuery& query) {
    const QString file = cache_file(query.key);
    if (file.isEmpty()) return std::nullopt;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    // A file that does not parse, or was written for another key, counts as a miss.
    const json doc = json::parse(f.read(qint64(MAX_ANSWER_BYTES)).toStdString(), nullptr, false);
    if (!doc.is_object() || doc.value("key", std::string()) != query.key.toStdString()) return std::nullopt;
    if (doc.value("found", false) == true) {
        if (doc.value("instrumental", false) == true)
            return LyricsAnswer{query.key, nullptr, LyricsSource::lrclib, true};
        if (auto lyrics = lyrics_from_json(doc.dump()))
            return LyricsAnswer{query.key, shared(std::move(*lyrics)), LyricsSource::lrclib, true};
        return std::nullopt;
    }
    const auto saved = doc.value("saved_at", std::int64_t(0));
    const auto age = _now() - saved;
    // A not-found entry holds for not_found_for after saved_at. With the week's default, one saved
    // three days ago still answers and one saved eight days ago is a miss. A saved_at in the
    // future is a miss too.
    if (age >= 0 && age < _options.not_found_for.count())
        return LyricsAnswer{query.key, nullptr, LyricsSource::lrclib, true};
    return std::nullopt;
}

void LyricsFetcher::_keep(const LyricsQuery& query, const LyricsPtr& lyrics, bool instrumental) {
    const QString file = cache_file(query.key);
    if (file.isEmpty()) return;
    // The file is the lyrics JSON, if any, plus key, saved_at and found. found is also true for
    // instrumental tracks, so they are never asked for again.
    json doc = lyrics ? json::parse(lyrics_to_json(*lyrics)) : json::object();
    doc["key"] = query.key.toStdString();
    doc["saved_at"] = _now();
    doc["found"] = lyrics != nullptr || instrumental;
    if (instrumental) doc["instrumental"] = true;
    QDir().mkpath(_options.cache_dir);
    // A failed write is only logged; the answer is still returned.
    if (!write_file_atomically(file, doc.dump(-1, ' ', false, json::error_handler_t::replace)))
        std::fprintf(stderr, "lyrics: cannot write %s\n", qPrintable(file));
}

LyricsAnswer LyricsFetcher::_from_lrclib(const LyricsQuery& query, const net::CancelPtr& cancel) {
    const LyricsAnswer unsettled{query.key, nullptr, LyricsSource::none, false};
    // LRCLIB matches on all four: without a length or a title there is nothing to ask.
    if (_options.lrclib_url.isEmpty() || query.duration_ms <= 0 || query.title.trimmed().isEmpty())
        return {query.key, nullptr, LyricsSource::none, true};
    {
        // Until the quiet time set by a 503 or 429 passes, every thread gets an unsettled answer
        // without a request.
        std::lock_guard lock(_mutex);
        if (_now() < _lrclib_quiet_until) return unsettled;
    }
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("track_name"), query.title);
    params.addQueryItem(QStringLiteral("artist_name"), query.artist);
    params.addQueryItem(QStringLiteral("album_name"), query.album);
    // Rounds to the nearest second: 215499 ms gives 215, and 215500 ms gives 216.
    params.addQueryItem(QStringLiteral("duration"), QString::number((query.duration_ms + 500) / 1000));
    QString base = _options.lrclib_url;
    // A base ending in "/" or "//" gives the same request address as one without.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString url = base + QStringLiteral("/api/get?") + params.toString(QUrl::FullyEncoded);
    net::Request request;
    request.timeout_s = REQUEST_TIMEOUT_S;
    request.cancel = cancel;
    request.max_body_bytes = MAX_ANSWER_BYTES;
    // The HTTP module names Tavrin and its version in every request, as LRCLIB asks of clients.
    const net::Response r = net::get(url, request);
    if (!r.answered()) return unsettled;
    // A Retry-After of "120" pauses LRCLIB for 120 s, and a missing one for default_retry_after.
    // Both are capped at MAX_RETRY_AFTER_S, so "999999" gives one day.
    if (r.status == 503 || r.status == 429) {
        const auto wait = retry_after_seconds(header(r.headers, "Retry-After"), _now());
        std::lock_guard lock(_mutex);
        _lrclib_quiet_until =
            _now() + std::min(wait.value_or(_options.default_retry_after.count()), MAX_RETRY_AFTER_S);
        return unsettled;
    }
    const json doc = json::parse(r.body, nullptr, false);
    if (!doc.is_object()) {
        std::fprintf(stderr, "lyrics: LRCLIB answered %d with something that is not JSON\n", r.status);
        return unsettled;
    }
    // Only a 404 whose JSON is named "TrackNotFound" is kept as not found. Other 404s, and any
    // status besides 200, stay unsettled and are not kept.
    if (r.status == 404) {
        if (doc.value("name", std::string()) != "TrackNotFound") return unsettled;
        _keep(query, nullptr, false);
        return {query.key, nullptr, LyricsSource::lrclib, true};
    }
    if (r.status != 200) return unsettled;
    const auto text = [&doc](const char* key) {
        const auto it = doc.find(key);
        return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // Synced LRC text wins; plain text is used only when the synced field gives no synced lyrics.
    Lyrics lyrics = parse_lrc(text("syncedLyrics"));
    if (!lyrics.synced) lyrics = plain_lyrics(text("plainLyrics"));
    lyrics.artist.clear();
    lyrics.title.clear();
    const bool instrumental = doc.value("instrumental", false) == true;
    if (lyrics.empty() && !instrumental) {
        // An answer of the right form without any text: as good as not found.
        _keep(query, nullptr, false);
        return {query.key, nullptr, LyricsSource::lrclib, true};
    }
    // Text wins over the instrumental flag: instrumental is kept only when no text came, and gives
    // a settled answer with null lyrics.
    LyricsPtr found = lyrics.empty() ? nullptr : shared(std::move(lyrics));
    _keep(query, found, instrumental && !found);
    return {query.key, found, LyricsSource::lrclib, true};
}

} // namespace tavrin
