#include "ui/dialogs/download_dialogs.h"

#include "workers/download_service.h"

#include <QMessageBox>
#include <QProgressDialog>

namespace tavrin::ui {

DownloadDialogs::DownloadDialogs(DownloadService* service, ServerConnectionPtr server, QWidget* window)
    : QObject(window), _service(service), _server(std::move(server)), _window(window) {
    connect(_service, &DownloadService::progress, this, &DownloadDialogs::_on_progress);
    connect(_service, &DownloadService::finished, this, &DownloadDialogs::_on_finished);
}

void DownloadDialogs::download_album(const AlbumPtr& album, const ArtistPtr& artist, const QString& folder) {
    const DownloadPlan plan = album_download(*_server, album, artist, folder);
    if (!plan.tasks.isEmpty()) run(plan.tasks, QStringLiteral("Скачивание альбома «%1»").arg(plan.name));
}

void DownloadDialogs::download_track(const AlbumPtr& album, const ArtistPtr& artist, int index,
                                     const QString& folder) {
    Q_UNUSED(artist);
    const DownloadPlan plan = track_download(*_server, album, index, folder);
    if (!plan.tasks.isEmpty()) run(plan.tasks, QStringLiteral("Скачивание «%1»").arg(plan.name));
}

void DownloadDialogs::run(const DownloadTasks& tasks, const QString& text) {
    if (_closing) return;
    const DownloadService::RunId id = _service->start(tasks);
    if (id == 0) return;
    auto* dialog = new QProgressDialog(text, QStringLiteral("Отмена"), 0, 100, _window);
    // Without a title of its own the window system shows the program's file name there.
    dialog->setWindowTitle(QStringLiteral("Скачивание"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    _shown[id] = {dialog, 0};
    connect(dialog, &QProgressDialog::canceled, this, [this, id] { _service->cancel(id); });
    dialog->show();
}

void DownloadDialogs::_on_progress(quint64 run, int file_num, int file_count, qint64 received, qint64 total,
                                   const QString& label) {
    const auto it = _shown.find(run);
    if (it == _shown.end() || !it->second.dialog || _closing) return;
    QProgressDialog* dialog = it->second.dialog;
    // Progress comes for every chunk: only changes are drawn.
    if (file_num != it->second.file) {
        it->second.file = file_num;
        dialog->setLabelText(QStringLiteral("%1/%2: %3").arg(file_num).arg(file_count).arg(label));
    }
    if (const int value = download_percent(file_num, file_count, received, total); value > dialog->value())
        dialog->setValue(value);
}

void DownloadDialogs::_on_finished(quint64 run, int succeeded, int failed, bool cancelled) {
    const auto it = _shown.find(run);
    if (it == _shown.end()) return;
    const QPointer<QProgressDialog> dialog = it->second.dialog;
    _shown.erase(it);
    if (dialog) {
        // Closing it would cancel a run that has already ended.
        disconnect(dialog, &QProgressDialog::canceled, this, nullptr);
        dialog->setValue(100);
        dialog->close();
    }
    if (_closing) return;
    if (!cancelled) {
        QString message = QStringLiteral("Скачано: %1").arg(succeeded);
        if (failed > 0) message += QStringLiteral(", ошибок: %1").arg(failed);
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Готово"), message,
                                    QMessageBox::Ok, _window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        _summary = box;
        box->open();
    }
    emit finished(succeeded, failed, cancelled);
}

QMessageBox* DownloadDialogs::summary() const {
    return _summary;
}

void DownloadDialogs::close() {
    _closing = true;
    for (auto& [run, shown] : _shown) {
        _service->cancel(run);
        if (shown.dialog) shown.dialog->close();
    }
    _shown.clear();
}

} // namespace tavrin::ui
