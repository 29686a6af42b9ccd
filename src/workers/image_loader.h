#pragma once

// One image-loader unit: a worker object, run on a QThread of the cover provider's, with the
// URLs one widget asked for. It fetches them one after another, cuts each to the widget's square
// size and corner radius on its own thread, and hands the images to the interface thread
// through a queued signal. A stopped unit tests its flag before every delivery, and its request
// in flight is cancelled (see CoverProvider).

#include "core/net/cancel_token.h"

#include <QImage>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

namespace tavrin {

class CoverCache;

// The request time-outs of a unit: one number for both, or a connect and a read time-out.
struct LoaderTimeout {
    double connect_s = 8.0;
    double read_s = 8.0;
    LoaderTimeout() = default;
    LoaderTimeout(double seconds) : LoaderTimeout(seconds, seconds) {} // NOLINT: a number converts
    LoaderTimeout(double connect, double read);
};

class ImageLoaderWorker : public QObject {
    Q_OBJECT
public:
    static constexpr int DEFAULT_ATTEMPTS = 3;

    ImageLoaderWorker(QStringList urls, int size, int radius, LoaderTimeout timeout = {},
                      int max_attempts = DEFAULT_ATTEMPTS, QObject* parent = nullptr);

    // Set from the interface thread, read by the worker thread; shared so that a runner entry
    // can still set it after the worker object is gone.
    const std::shared_ptr<std::atomic_bool>& stop_flag() const { return _stop; }
    void stop() { _stop->store(true); }

    int size() const { return _size; }
    int radius() const { return _radius; }
    int max_attempts() const { return _max_attempts; }
    const LoaderTimeout& timeout() const { return _timeout; }

    // With a cache, a URL whose cover (at this size and radius) is on its disk level is read
    // from there on this thread instead of being fetched.
    void set_disk_cache(std::shared_ptr<CoverCache> cache) { _disk_cache = std::move(cache); }
    // Cancelling the token ends the request under way; the run then stops.
    void set_cancel(net::CancelPtr cancel) { _cancel = std::move(cancel); }

public slots:
    // The whole run, on the worker's thread; always ends with `finished`.
    void run();

signals:
    // `url` as it stood in the list (not the encoded form that was requested).
    void image_loaded(const QString& url, const QImage& image, int size, int radius);
    void finished();

private:
    bool _stopped() const { return _stop->load() || (_cancel && _cancel->cancelled()); }

    const QStringList _urls;
    const int _size;
    const int _radius;
    const LoaderTimeout _timeout;
    const int _max_attempts;
    std::shared_ptr<CoverCache> _disk_cache;
    net::CancelPtr _cancel;
    std::shared_ptr<std::atomic_bool> _stop = std::make_shared<std::atomic_bool>(false);
};

// The URL as it goes on the wire: escapes of unreserved characters decoded, then everything
// that is neither unreserved, nor reserved, nor "%" percent-encoded as UTF-8 (so existing
// escapes and reserved characters stay). A broken escape ("%zz") makes the whole URL encoded,
// its percent signs included.
QString _encode_url(const QString& url);

} // namespace tavrin
