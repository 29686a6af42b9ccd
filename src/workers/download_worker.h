#pragma once

// Downloads a list of files one after another on the thread the worker is moved to, streaming
// each body to disk in chunks. Progress comes per chunk, results per file, and `finished` once,
// last. A body is written to a temporary file beside its destination, created new (never an
// existing file or link of that name), and renamed into place only once it is complete: a failed
// or cancelled file leaves nothing under its destination name, and a file that was already there
// survives the attempt.

#include "core/net/cancel_token.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace tavrin {

// One file to download.
struct DownloadTask {
    QString url;  // absolute http or https URL; empty makes the task fail
    QString path; // destination file; empty makes the task fail
    // Shown in progress reports; when absent, `file_finished` reports the path instead, and when
    // absent or empty, `progress` shows the file name of the path.
    std::optional<QString> label;
    std::optional<double> timeout_s;  // connecting and each wait for data; default: the worker's
    std::optional<qint64> chunk_size; // bytes written and reported at a time; default: the worker's
    // An existing file at `path` is kept: the download takes the first free name of
    // "name (2).ext", "name (3).ext", ... instead, and `file_finished` reports that path.
    bool keep_existing = false;
};

using DownloadTasks = QList<DownloadTask>;

class DownloadWorker : public QObject {
    Q_OBJECT
public:
    static constexpr double DEFAULT_TIMEOUT_S = 30.0;
    static constexpr qint64 DEFAULT_CHUNK_SIZE = 8192;

    explicit DownloadWorker(DownloadTasks tasks, double default_timeout_s = DEFAULT_TIMEOUT_S,
                            qint64 default_chunk_size = DEFAULT_CHUNK_SIZE, QObject* parent = nullptr);
    ~DownloadWorker() override;

    // The message of a task without URL or path.
    static QString invalid_task_message();

public slots:
    // Runs the list once; connected to the thread's `started`.
    void run();
    // Safe from any thread, and meant to be called directly (a queued call would wait for `run`
    // to return). The file under way stops at its next chunk, or at once when it is waiting for
    // the server, and is not kept; no further file starts. Stays set.
    void cancel();

public:
    bool cancelled() const { return _cancel->cancelled(); }
    // What cancel() sets, to be kept by whoever cancels the run without holding the worker (which
    // goes with its thread).
    const net::CancelPtr& cancel_token() const { return _cancel; }

signals:
    // After every chunk written. `file_num` counts from 1; `received` is this file's body so far;
    // `total` its "Content-Length", or 0 when the server did not say.
    void progress(int file_num, int file_count, qint64 received, qint64 total, const QString& label);
    // `path` is where the file now is (the task's path, or the free name a `keep_existing` task
    // took); `label` the task's label when it has one, else that path.
    void file_finished(const QString& path, const QString& label);
    void file_failed(const QString& path, const QString& error);
    void finished(int succeeded, int failed, bool cancelled);

private:
    enum class Outcome { Done, Failed, Cancelled };
    Outcome _download(const DownloadTask& task, int file_num, int file_count, QString* final_path,
                      QString* error);

    DownloadTasks _tasks;
    double _default_timeout_s;
    qint64 _default_chunk_size;
    net::CancelPtr _cancel = net::CancelToken::make();
};

} // namespace tavrin
