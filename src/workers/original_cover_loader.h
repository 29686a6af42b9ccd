#pragma once

// A cover as the server has it: the file's own bytes (to save it unchanged) and the picture
// decoded within bounds (to show it large). Used by the full-window cover views, which show
// one cover at a time, so one loader holds at most one live job: a new load or stop() drops
// the job before it, whose thread ends on its own once its request is cancelled.
//
// Bounds: the file is refused past max_bytes while it arrives, the picture by its dimensions
// before its pixels are decoded (see images/cover_decode.h), and the whole job past its
// deadline, so a server that trickles bytes cannot keep a job alive. shutdown() cancels every
// job and joins the threads within a deadline; nothing of the loader runs after it.

#include "images/cover_decode.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QTimer;

namespace tavrin {

class ResultHandoff;

struct OriginalCover {
    QString source;    // the URL or the file path as it was asked for
    QByteArray bytes;  // the file, byte for byte
    QByteArray format; // "png", "jpeg", ... as QImageReader names it
    QImage image;      // decoded, at most limits.max_side on its longer side
};

class OriginalCoverLoader : public QObject {
    Q_OBJECT
public:
    struct Options {
        double timeout_s = 8.0;  // connecting, and each wait for data
        int deadline_ms = 30000; // the whole job, decoding included
        qint64 max_bytes = 32 * 1024 * 1024;
        CoverDecodeLimits limits;
    };
    static constexpr int SHUTDOWN_MS = 300;

    explicit OriginalCoverLoader(QObject* parent = nullptr);
    explicit OriginalCoverLoader(Options options, QObject* parent = nullptr);
    // Shuts down with SHUTDOWN_MS when the owner has not done it.
    ~OriginalCoverLoader() override;

    // Fetches `source`: a URL beginning with "http", or the path of a local file. The job
    // before is dropped. Reports `loaded` or `failed` once, unless dropped first.
    void load(const QString& source);
    // Drops the live job: its request is cancelled and it reports nothing.
    void stop();
    // A job is live (started, not yet reported, not dropped).
    bool loading() const { return _current != 0; }
    // Threads still running, dropped jobs included.
    int threads() const;

    // Drops every job and waits for their threads until `deadline`. True when all ended; later
    // loads are refused.
    bool shutdown(QDeadlineTimer deadline);

    const Options& options() const { return _options; }

signals:
    void loaded(const tavrin::OriginalCover& cover);
    void failed(const QString& source, const QString& reason);

private:
    struct Job;
    void _reap();
    void _on_deadline();
    void _finish(quint64 id);

    Options _options;
    std::shared_ptr<ResultHandoff> _handoff;
    std::vector<std::shared_ptr<Job>> _jobs;
    QTimer* _deadline = nullptr;
    quint64 _current = 0; // id of the live job, 0 for none
    QString _source;      // what the live job fetches
    quint64 _next_id = 0;
    bool _shut_down = false;
};

} // namespace tavrin

Q_DECLARE_METATYPE(tavrin::OriginalCover)
