#include "workers/download_service.h"

#include "core/text/display_text.h"
#include "core/text/file_names.h"
#include "core/threads/thread_stop.h"

#include <QDir>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

// The cleaned title, or "track" for a track without one.
QString track_title(const TrackRecord& track) {
    return clean_title(track.title.isEmpty() ? QStringLiteral("track") : track.title);
}

QString track_file_name(int index, const TrackRecord& track) {
    // A Subsonic server names the original file's type; a Tavrin server's streams are MP3.
    QString suffix = QStringLiteral(".mp3");
    if (track.extra.is_object())
        if (const auto it = track.extra.find("suffix"); it != track.extra.end() && it->is_string()) {
            const QString given = QString::fromStdString(it->get<std::string>()).toLower();
            if (!given.isEmpty() && given.size() <= 5 && std::all_of(given.begin(), given.end(), [](QChar c) {
                    return c.isLetterOrNumber() && c.unicode() < 128;
                }))
                suffix = QLatin1Char('.') + given;
        }
    return _download_filename(QStringLiteral("%1 - ").arg(index + 1, 2, 10, QChar(u'0')), track_title(track),
                              suffix);
}

// Where a track's file is fetched from: on a Subsonic server the original ("download"), not
// the stream a player gets (which the server may transcode).
QString track_source(const ServerConnection& server, const TrackRecord& track) {
    QString path = track.url;
    if (server.kind() == ServerKind::subsonic && path.startsWith(QLatin1String("/rest/stream.view?")))
        path.replace(0, int(sizeof("/rest/stream.view") - 1), QStringLiteral("/rest/download.view"));
    return server.media_url(path);
}

DownloadTask track_task(const QString& url, const QString& folder, const QString& file_name) {
    DownloadTask task;
    task.url = url;
    task.path = QDir(folder).filePath(file_name);
    task.label = file_name;
    return task;
}

} // namespace

int download_percent(int file_num, int file_count, qint64 received, qint64 total) {
    if (file_count <= 0 || total <= 0) return -1;
    const double share = 100.0 / double(file_count);
    const double value = double(file_num - 1) * share + double(received) / double(total) * share;
    return std::min(99, int(std::floor(value)));
}

DownloadPlan album_download(const ServerConnection& server, const AlbumPtr& album, const ArtistPtr& artist,
                            const QString& folder) {
    DownloadPlan plan;
    if (!album) return plan;
    const QString raw_artist = artist ? artist->artist : QString();
    const QString artist_name =
        clean_artist_name(raw_artist.isEmpty() ? QStringLiteral("Unknown") : raw_artist);
    plan.name = clean_title(album->title.isEmpty() ? QStringLiteral("Unknown") : album->title);
    const QString target = QDir(QDir(folder).filePath(_download_filename({}, artist_name)))
                               .filePath(_download_filename({}, plan.name));
    for (int i = 0; i < int(album->tracks.size()); ++i) {
        const TrackPtr& track = album->tracks[std::size_t(i)];
        if (!track || track->url.isEmpty()) continue;
        plan.tasks << track_task(track_source(server, *track), target, track_file_name(i, *track));
    }
    return plan;
}

DownloadPlan track_download(const ServerConnection& server, const AlbumPtr& album, int index,
                            const QString& folder) {
    DownloadPlan plan;
    if (!album || index < 0 || index >= int(album->tracks.size())) return plan;
    const TrackPtr& track = album->tracks[std::size_t(index)];
    if (!track || track->url.isEmpty()) return plan;
    plan.name = _download_filename({}, track_title(*track));
    plan.tasks << track_task(track_source(server, *track), folder, track_file_name(index, *track));
    return plan;
}

DownloadService::DownloadService(QString thread_name, QObject* parent)
    : QObject(parent), _thread_name(std::move(thread_name)) {}

DownloadService::~DownloadService() {
    shutdown();
}

DownloadService::RunId DownloadService::start(DownloadTasks tasks) {
    if (_shut_down || tasks.isEmpty()) return 0;
    const RunId id = ++_last_id;
    auto* worker = new DownloadWorker(std::move(tasks));
    // No parent: a thread let go at shutdown must outlive this service until it ends.
    auto* thread = new QThread;
    thread->setObjectName(_thread_name);
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &DownloadWorker::run);
    // Quit from the run's own thread: the interface thread may be waiting for it.
    connect(worker, &DownloadWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
    // The worker goes with its thread, as the thread ends (its last deferred deletions).
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, id] { _forget(id); });

    // Reports of a run that shutdown has let go are not passed on.
    connect(worker, &DownloadWorker::progress, this,
            [this, id](int n, int count, qint64 received, qint64 total, const QString& label) {
                if (_is_running(id)) emit progress(id, n, count, received, total, label);
            });
    connect(worker, &DownloadWorker::file_failed, this,
            [this, id](const QString& path, const QString& error) {
                if (_is_running(id)) emit file_failed(id, path, error);
            });
    connect(worker, &DownloadWorker::finished, this, [this, id](int succeeded, int failed, bool cancelled) {
        if (_is_running(id)) emit finished(id, succeeded, failed, cancelled);
    });
    _runs.push_back({id, thread, worker->cancel_token()});
    thread->start();
    return id;
}

void DownloadService::cancel(RunId run) {
    for (const Run& r : _runs)
        if (r.id == run) r.cancel->cancel();
}

bool DownloadService::_is_running(RunId run) const {
    return std::any_of(_runs.begin(), _runs.end(), [run](const Run& r) { return r.id == run; });
}

void DownloadService::_forget(RunId run) {
    const auto it = std::find_if(_runs.begin(), _runs.end(), [run](const Run& r) { return r.id == run; });
    if (it == _runs.end()) return;
    QThread* thread = it->thread;
    _runs.erase(it);
    // It has ended: the wait only lets its last clean-up finish.
    thread->wait();
    delete thread;
}

bool DownloadService::shutdown(QDeadlineTimer deadline, int per_run_ms) {
    if (_shut_down) return true;
    _shut_down = true;
    std::vector<Run> runs;
    runs.swap(_runs);
    for (const Run& run : runs)
        run.cancel->cancel();
    bool all_ended = true;
    for (const Run& run : runs)
        all_ended = stop_thread(run.thread, step_within(per_run_ms, deadline)) && all_ended;
    return all_ended;
}

} // namespace tavrin
