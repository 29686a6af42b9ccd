#pragma once

// Finds the lengths of tracks whose library record has none, with the same media backend that
// plays them: each stream URL is loaded into a private, muted player and started, and its
// duration is reported as soon as the backend knows it, one URL after the other, so that at
// most one stream is open for probing at a time. It runs on the interface thread (a media
// player needs that thread's event loop) and never blocks it: every step is driven by the
// player's signals and by timers. The owner writes each reported duration into the shared
// track record.

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>

class QMediaPlayer;
class QTimer;

namespace tavrin {

class TrackDurationWorker : public QObject {
    Q_OBJECT
public:
    static constexpr int TIMEOUT_MS = 8000; // the longest wait for one URL

    // `urls` are full stream URLs. `timeout_ms` is the wait for one URL (tests shorten it).
    explicit TrackDurationWorker(const QStringList& urls, QObject* parent = nullptr,
                                 int timeout_ms = TIMEOUT_MS);
    ~TrackDurationWorker() override;

    void start();
    // Ends probing for good: no further signal is emitted, `finished` included.
    void stop();

    bool is_stopped() const { return _stopped; }
    QString current_url() const { return _current_url; }

signals:
    void duration_ready(const QString& url, int milliseconds);
    void finished();

private:
    void _advance();
    void _advance_later();
    void _on_duration_changed(qint64 milliseconds);
    void _skip_current();
    void _finish_current();
    void _release_player();

    std::deque<QString> _queue;
    bool _stopped = false;
    QString _current_url;
    QMediaPlayer* _player = nullptr; // the current URL's
    QTimer* _timeout = nullptr;
};

} // namespace tavrin
