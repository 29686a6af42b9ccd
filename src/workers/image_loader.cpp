/*
 * Fetches one list of image URLs in order on the worker thread and emits each as a square with
 * rounded corners. A URL found on the cover cache's disk level skips the network. Any other URL is
 * encoded by _encode_url, requested through one net::Session that shares the unit's cancel token,
 * retried on error statuses or empty bodies, then decoded and cut. _stopped() checks both the stop
 * flag and the token before each URL, after each blocking step and before every emit, so a stopped
 * unit delivers nothing more.
 */
#include "workers/image_loader.h"

#include "core/net/http_session.h"
#include "images/cover_cache.h"
#include "images/image_cut.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace tavrin {

namespace {

void say(const QString& line) {
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

// A time-out that is zero, negative, NaN or infinite becomes 8 seconds: LoaderTimeout(0) gives 8 s
// for both connect and read.
double usable_seconds(double value) {
    return std::isfinite(value) && value > 0 ? value : 8.0;
}

// Tested on single UTF-8 bytes, so no byte of a multibyte character ever counts as unreserved.
bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool is_reserved(char c) {
    static constexpr std::string_view reserved = ":/?#[]@!$&'()*+,;=";
    return reserved.find(c) != std::string_view::npos;
}

int hex_value(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// Escapes of unreserved characters decoded; nullopt for a broken escape (two letters or
// digits after "%" that are no hexadecimal number).
std::optional<QString> decode_unreserved(const QString& url) {
    QString out;
    out.reserve(url.size());
    for (qsizetype i = 0; i < url.size(); ++i) {
        const QChar c = url[i];
        // A "%" counts as an escape only when two letters or digits follow it; "50%" at the end,
        // or "%2/", is copied as literal text.
        if (c != u'%' || i + 2 >= url.size() || !url[i + 1].isLetterOrNumber() ||
            !url[i + 2].isLetterOrNumber()) {
            out.append(c);
            continue;
        }
        const int hi = hex_value(url[i + 1]), lo = hex_value(url[i + 2]);
        // Letters that are not hex, as in "%zz", fail the whole decode, and _encode_url then
        // encodes the untouched URL instead.
        if (hi < 0 || lo < 0) return std::nullopt;
        const char decoded = char(hi * 16 + lo);
        // Only unreserved results replace their escape: "%41" becomes "A", while "%20" or "%2F"
        // stay as three characters, so their meaning is unchanged.
        if (is_unreserved(decoded)) {
            out.append(QChar::fromLatin1(decoded));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

QString percent_encode(const QString& text, bool keep_percent) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        // keep_percent is true only for a URL whose escapes decoded cleanly, so its remaining
        // "%XX" pass through; when it is false, "%" becomes "%25". Every other byte becomes "%"
        // and two upper-case hex digits, so "é" becomes "%C3%A9".
        if (is_unreserved(c) || is_reserved(c) || (keep_percent && c == '%')) {
            out.append(c);
        } else {
            const auto b = static_cast<unsigned char>(c);
            out.append('%').append(HEX[b >> 4]).append(HEX[b & 0xF]);
        }
    }
    return QString::fromLatin1(out);
}

} // namespace

LoaderTimeout::LoaderTimeout(double connect, double read)
    : connect_s(usable_seconds(connect)), read_s(usable_seconds(read)) {}

// A max_attempts below 1 is raised to 1, so each URL is requested at least once.
ImageLoaderWorker::ImageLoaderWorker(QStringList urls, int size, int radius, LoaderTimeout timeout,
                                     int max_attempts, QObject* parent)
    : QObject(parent), _urls(std::move(urls)), _size(size), _radius(radius), _timeout(timeout),
      _max_attempts(std::max(1, max_attempts)) {}

QString _encode_url(const QString& url) {
    // Example: "a%41 b" decodes to "aA b" and is sent as "aA%20b". "%zz x" fails to decode and is
    // sent as "%25zz%20x".
    if (const auto decoded = decode_unreserved(url)) return percent_encode(*decoded, true);
    return percent_encode(url, false);
}

void ImageLoaderWorker::run() {
    const auto n = _urls.size();
    // One session serves every URL of the run, so cancelling the shared token ends whichever
    // request is in flight.
    net::Session session({}, _timeout.connect_s, _timeout.read_s, _cancel);
    try {
        say(QStringLiteral("Старт загрузки %1 изображений").arg(n));
        for (qsizetype i = 0; i < n; ++i) {
            if (_stopped()) {
                say(QStringLiteral("Остановка загрузчика изображений на %1/%2").arg(i).arg(n));
                break;
            }
            const QString& url = _urls[i];
            if (url.isEmpty()) continue;
            try {
                // A disk hit is emitted at once, with no request; the lookup uses the URL, size
                // and radius.
                if (_disk_cache) {
                    const QImage cached = _disk_cache->read_disk_image(cache_key(url, _size, _radius));
                    if (!cached.isNull()) {
                        if (_stopped()) break;
                        emit image_loaded(url, cached, _size, _radius);
                        if (!_stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        continue;
                    }
                }
                const std::string target = _encode_url(url).toStdString();
                std::optional<std::string> body;
                // Only error statuses and empty bodies are retried: a transport failure (refused,
                // timed out, bad URL) would fail the same way again.
                for (int attempt = 1; attempt <= _max_attempts && !_stopped(); ++attempt) {
                    net::Response response = session.get(target);
                    if (!response.answered()) {
                        if (_stopped()) break; // cancelled: not a failure of this URL
                        // A transport failure goes to the per-URL catch below, which logs it and
                        // moves on to the next URL with no further attempts.
                        throw std::runtime_error(response.error);
                    }
                    if (response.status < 400 && !response.body.empty()) {
                        body = std::move(response.body);
                        break;
                    }
                    // The wait between attempts grows linearly. With three attempts the waits are
                    // 120 ms and 240 ms, and none follows the last attempt.
                    if (attempt < _max_attempts)
                        std::this_thread::sleep_for(std::chrono::milliseconds(120 * attempt));
                }
                // Every attempt ended with an error status or an empty body, or the unit stopped:
                // the URL is skipped without a log line.
                if (!body) continue;
                if (_stopped()) break;
                QImage image =
                    QImage::fromData(reinterpret_cast<const uchar*>(body->data()), int(body->size()));
                if (image.isNull()) continue;
                // Cutting happens on the worker thread, so the interface thread gets an image
                // ready to paint.
                image = round_corners(cut_to_square(image, _size), _radius);
                if (_stopped()) break;
                emit image_loaded(url, image, _size, _radius);
                // Spreads the deliveries out for the interface thread.
                if (!_stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } catch (const std::exception& e) {
                say(QStringLiteral("Ошибка загрузки изображения %1: %2")
                        .arg(url, QString::fromStdString(e.what())));
            }
        }
        say(QStringLiteral("Остановка загрузки изображений завершена. stop=%1")
                .arg(_stopped() ? QStringLiteral("True") : QStringLiteral("False")));
    } catch (const std::exception& e) {
        say(QStringLiteral("Ошибка завершения работы ImageLoaderWorker: %1")
                .arg(QString::fromStdString(e.what())));
    }
    // Errors from closing are swallowed, so finished is emitted on every path.
    try {
        session.close();
    } catch (...) {
    }
    emit finished();
    say(QStringLiteral("ImageLoaderWorker завершил загрузку изображений"));
}

} // namespace tavrin
