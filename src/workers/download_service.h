#pragma once

// Downloads, each run on a thread of its own (a DownloadWorker on a QThread), owned here and
// reported through signals under the run's id. One deletion scheme for every run: the worker
// goes with its thread, and the thread goes as soon as it has ended, whether the run finished,
// was cancelled or was let go at shutdown. shutdown() (also run by the destructor) cancels every
// run and waits for each within a bound; a thread that outlasts it (writing its last chunk to a
// slow disk) is let go to delete itself, and reports nowhere.
//
// Saving an album or a track to a folder is a plan of tasks with numbered, made-safe file names;
// the progress of a run is shown as one bar over all its files.

#include "core/library/records.h"
#include "core/net/cancel_token.h"
#include "core/net/server_connection.h"
#include "workers/download_worker.h"

#include <QDeadlineTimer>
#include <QObject>

#include <vector>

class QThread;

namespace tavrin {

// The bar's value for a file's progress: each file an equal share, below 100 until the end;
// -1 while the file's length is unknown.
int download_percent(int file_num, int file_count, qint64 received, qint64 total);

// What saving an album or a track asks for.
struct DownloadPlan {
    DownloadTasks tasks; // empty: nothing to download
    QString name;        // the album's or the track's cleaned name, for the progress text
};

// The album's tracks that have an address, into "<folder>/<artist>/<album>/NN - <title>.mp3".
DownloadPlan album_download(const ServerConnection& server, const AlbumPtr& album, const ArtistPtr& artist,
                            const QString& folder);
// The album's track `index` into "<folder>/NN - <title>.mp3"; nothing for a track without one.
DownloadPlan track_download(const ServerConnection& server, const AlbumPtr& album, int index,
                            const QString& folder);

class DownloadService : public QObject {
    Q_OBJECT
public:
    using RunId = quint64;
    // How long shutdown() waits for each run: a cancelled run ends at its next chunk, or at once
    // while it waits for the server.
    static constexpr int STOP_MS = 200;

    // `thread_name` names every run's thread.
    explicit DownloadService(QString thread_name = QStringLiteral("download"), QObject* parent = nullptr);
    ~DownloadService() override;

    // Starts the tasks on a thread of their own; the run's id, or 0 when there is nothing to
    // run or the service has shut down.
    RunId start(DownloadTasks tasks);
    // The run stops at its next chunk, or at once while it waits for the server; its file under
    // way is removed and `finished` reports it cancelled. Safe for a run that has ended.
    void cancel(RunId run);
    // Runs whose threads have not ended yet.
    int running() const { return int(_runs.size()); }

    // Cancels every run and gives each thread `per_run_ms`, all within `deadline`; nothing is
    // reported and nothing starts afterwards. True when every thread ended in time. Runs once.
    bool shutdown(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever),
                  int per_run_ms = STOP_MS);
    bool is_shut_down() const { return _shut_down; }

signals:
    // After every chunk: `file_num` counts from 1; `total` is 0 while the length is unknown.
    void progress(quint64 run, int file_num, int file_count, qint64 received, qint64 total,
                  const QString& label);
    void file_failed(quint64 run, const QString& path, const QString& error);
    // Once per run, last.
    void finished(quint64 run, int succeeded, int failed, bool cancelled);

private:
    struct Run {
        RunId id = 0;
        QThread* thread = nullptr; // deleted here once it has ended, or let go at shutdown
        net::CancelPtr cancel;     // the worker's: the worker itself goes with its thread
    };

    bool _is_running(RunId run) const;
    // The run's thread has ended.
    void _forget(RunId run);

    QString _thread_name;
    std::vector<Run> _runs;
    RunId _last_id = 0;
    bool _shut_down = false;
};

} // namespace tavrin
