#pragma once

// What the user sees of saving albums and tracks: a window-modal progress dialog per download,
// whose cancel stops it, and a closing summary. The downloads themselves run in the download
// service; this only asks it and shows what it reports.

#include "core/library/records.h"
#include "core/net/server_connection.h"
#include "workers/download_worker.h"

#include <QObject>
#include <QPointer>

#include <map>

class QMessageBox;
class QProgressDialog;
class QWidget;

namespace tavrin {
class DownloadService;
}

namespace tavrin::ui {

class DownloadDialogs : public QObject {
    Q_OBJECT
public:
    // The dialogs open over `window`, which owns this presenter.
    DownloadDialogs(DownloadService* service, ServerConnectionPtr server, QWidget* window);

    // The album page's requests: nothing happens for an album or track with nothing to download.
    void download_album(const AlbumPtr& album, const ArtistPtr& artist, const QString& folder);
    void download_track(const AlbumPtr& album, const ArtistPtr& artist, int index, const QString& folder);
    // Runs `tasks` behind a progress dialog showing `text`.
    void run(const DownloadTasks& tasks, const QString& text);

    // The closing summary of the last download while it is open.
    QMessageBox* summary() const;
    // The window is closing: every download is cancelled, its dialog closed, and nothing more
    // is shown.
    void close();

signals:
    // A download has ended, after its dialog closed and its summary opened.
    void finished(int succeeded, int failed, bool cancelled);

private:
    void _on_progress(quint64 run, int file_num, int file_count, qint64 received, qint64 total,
                      const QString& label);
    void _on_finished(quint64 run, int succeeded, int failed, bool cancelled);

    struct Shown {
        QPointer<QProgressDialog> dialog;
        int file = 0; // the file whose name the dialog shows
    };

    DownloadService* _service;
    ServerConnectionPtr _server;
    QWidget* _window;
    std::map<quint64, Shown> _shown;
    QPointer<QMessageBox> _summary;
    bool _closing = false;
};

} // namespace tavrin::ui
