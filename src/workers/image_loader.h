#pragma once

// Covers fetched on background threads. A unit is one worker object on its own QThread with
// the URLs one widget asked for; it fetches them one after another, cuts each to the widget's
// square size and corner radius on its own thread, and hands the images to the interface thread
// through a queued signal. A widget keeps its running units in a runner list and stops them
// when its content changes; a stopped unit tests its flag before every delivery.

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace tavrin {

namespace ui {
class CoverCache;
}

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
    // from there on this thread instead of being fetched. The cache must outlive the run.
    void set_disk_cache(ui::CoverCache* cache) { _disk_cache = cache; }

public slots:
    // The whole run, on the worker's thread; always ends with `finished`.
    void run();

signals:
    // `url` as it stood in the list (not the encoded form that was requested).
    void image_loaded(const QString& url, const QImage& image, int size, int radius);
    void finished();

private:
    bool _stopped() const { return _stop->load(); }

    const QStringList _urls;
    const int _size;
    const int _radius;
    const LoaderTimeout _timeout;
    const int _max_attempts;
    ui::CoverCache* _disk_cache = nullptr;
    std::shared_ptr<std::atomic_bool> _stop = std::make_shared<std::atomic_bool>(false);
};

// The URL as it goes on the wire: escapes of unreserved characters decoded, then everything
// that is neither unreserved, nor reserved, nor "%" percent-encoded as UTF-8 (so existing
// escapes and reserved characters stay). A broken escape ("%zz") makes the whole URL encoded,
// its percent signs included.
QString _encode_url(const QString& url);

struct RunnerEntry {
    QPointer<QThread> thread;
    QPointer<ImageLoaderWorker> worker;
    std::shared_ptr<std::atomic_bool> stop;
};
using RunnerList = QList<RunnerEntry>;
using ImageLoadedCallback =
    std::function<void(const QString& url, const QImage& image, int size, int radius)>;

// Starts a unit for `urls`. `on_loaded` runs on the interface thread for every image, as long as
// `receiver` lives; `runners` belongs to `receiver` and holds the entry until the unit is stopped
// or its thread finishes. The thread's parent is the application, so it outlives the receiver.
// With `disk_cache`, covers already on its disk level are read on the unit's thread: a widget
// that looks up only the memory level (`peek`) and starts a unit on a miss never decodes on the
// interface thread.
RunnerEntry _start_image_loader(const QStringList& urls, int size, int radius, QObject* receiver,
                                ImageLoadedCallback on_loaded, RunnerList& runners,
                                ui::CoverCache* disk_cache = nullptr);

// Tells every unit of the list to stop and empties the list. Images delivered just before the
// flag was set may still reach their callbacks.
void _stop_runners(RunnerList& runners);

// _stop_runners, then waits up to `timeout_ms` for each thread stopped so far and not yet
// finished (from any list). For the main window's close.
void _stop_runners_and_wait(RunnerList& runners, int timeout_ms = 300);

// Threads told to stop that have not finished yet.
QList<QPointer<QThread>> _dying_threads();

} // namespace tavrin
