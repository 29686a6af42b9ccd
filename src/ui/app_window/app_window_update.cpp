// The top-level window's part of the self-update: after each splash a packaged build asks the
// server for a newer build, downloads it beside the executable under a progress dialog, has it
// verified and swapped in, and asks to quit; any failure is shown and the start-up goes on.

#include "core/threads/thread_stop.h"
#include "ui/app_window/app_window.h"
#include "ui/app_window/update_dialogs.h"
#include "workers/download_service.h"
#include "workers/update_check_worker.h"

#include <QMessageBox>
#include <QProgressDialog>
#include <QThread>

#include <algorithm>

namespace tavrin::ui {

namespace {

QString apply_failure_text(const QString& error, const updater::Updater& updater) {
    return QStringLiteral("Не удалось применить обновление: %1\n\nЛог: %2").arg(error, updater._log_path());
}

// Nothing was downloaded: the server offered a build that this one does not take.
QString refusal_text(const QString& why, const updater::Updater& updater) {
    return QStringLiteral("Предложенное обновление отклонено: %1\n\nЛог: %2").arg(why, updater._log_path());
}

QString download_failure_text(const QString& reason) {
    return QStringLiteral("Не удалось скачать обновление: %1")
        .arg(reason.isEmpty() ? QStringLiteral("неизвестная ошибка") : reason);
}

} // namespace

QProgressDialog* make_update_progress(QWidget* parent) {
    auto* dialog = new QProgressDialog(QStringLiteral("Загрузка обновления..."), QString(), 0, 100, parent);
    dialog->setWindowTitle(QStringLiteral("Tavrin"));
    dialog->setCancelButton(nullptr);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setValue(0);
    return dialog;
}

QMessageBox* make_update_error_box(QWidget* parent, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tavrin"),
                                QStringLiteral("Автообновление не удалось"), QMessageBox::Ok, parent);
    box->setInformativeText(text);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

updater::Updater AppWindow::updater() const {
    const AppConfig& config = _options.main_window;
    updater::UpdaterOptions options;
    options.executable_path = config.frozen_executable;
    options.log_path = config.update_log_file;
    options.release_public_key = config.release_public_key;
    options.current_version = config.app_version;
    return updater::Updater(options);
}

void AppWindow::_start_update_check() {
    // Only a packaged build replaces itself, and only a Tavrin server offers its builds; any
    // other run goes straight on.
    const updater::Updater update = updater();
    if (!update.is_frozen() || _update_check_thread ||
        _account_manager->server_kind() != ServerKind::tavrin) {
        if (!_update_check_thread) _after_update_check();
        return;
    }
    // The splash stays on its last frame while the server is asked.
    auto* worker =
        new UpdateCheckWorker(_account_manager->server(), _options.main_window.app_version, update);
    auto* thread = new QThread(this);
    thread->setObjectName(QStringLiteral("update check"));
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &UpdateCheckWorker::run);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &UpdateCheckWorker::finished, this, &AppWindow::_on_update_checked);
    _update_check_thread = thread;
    _update_check_worker = worker;
    thread->start();
}

void AppWindow::_on_update_checked(const std::optional<updater::UpdateInfo>& info) {
    if (!_update_check_thread) return; // stopped by the close while this was on its way
    stop_thread(std::exchange(_update_check_thread, nullptr), QDeadlineTimer(UPDATE_STOP_MS));
    _update_check_worker = nullptr;
    if (info)
        _begin_update(*info);
    else
        _after_update_check();
}

void AppWindow::_begin_update(const updater::UpdateInfo& info) {
    if (info.download_url.isEmpty()) {
        _after_update_check();
        return;
    }
    const updater::Updater update = updater();
    // An offer that this build would refuse after the download is not downloaded at all.
    if (const QString why = update.verify_offer(info); !why.isEmpty()) {
        update.log(QStringLiteral("_begin_update: refused: %1").arg(why));
        _show_update_error(refusal_text(why, update));
        return;
    }
    if (const QString why = update.prepare_staging(); !why.isEmpty()) {
        _show_update_error(download_failure_text(why));
        return;
    }
    const QString tmp_path = update.download_dest_path();
    update.log(QStringLiteral("_begin_update: downloading %1 -> %2")
                   .arg(updater::printable(info.download_url, 2000), tmp_path));

    DownloadTask task;
    task.url = info.download_url;
    task.path = tmp_path;
    task.label = QStringLiteral("Tavrin");
    _update_download_error.clear();
    _update_offer = info;
    _update_download = _update_download_service()->start({task});
    if (_update_download == 0) return; // the window is closing

    auto* dialog = make_update_progress(this);
    dialog->show();
    _update_progress = dialog;
}

DownloadService* AppWindow::_update_download_service() {
    if (_update_downloads) return _update_downloads;
    _update_downloads = new DownloadService(QStringLiteral("update download"), this);
    // Only the run under way reports: one stopped by the close reports nowhere.
    connect(_update_downloads, &DownloadService::progress, this,
            [this](quint64 run, int, int, qint64 done, qint64 total, const QString&) {
                if (run != _update_download) return;
                // A server that sends more than the release it announced is not given the disk.
                const qint64 size = _update_offer.size;
                if (size >= 0 && (done > size || (total > 0 && total != size))) {
                    if (_update_download_error.isEmpty())
                        _update_download_error =
                            QStringLiteral("сервер прислал не тот размер файла (%1 байт вместо %2)")
                                .arg(std::max(done, total))
                                .arg(size);
                    _update_downloads->cancel(run);
                    return;
                }
                if (total > 0 && _update_progress)
                    _update_progress->setValue(int(std::min<qint64>(99, done * 100 / total)));
            });
    connect(_update_downloads, &DownloadService::file_failed, this,
            [this](quint64 run, const QString&, const QString& error) {
                if (run != _update_download) return;
                _update_download_error = error;
                updater().log(
                    QStringLiteral("_begin_update: download failed: %1").arg(updater::printable(error)));
            });
    connect(_update_downloads, &DownloadService::finished, this,
            [this](quint64 run, int succeeded, int failed, bool cancelled) {
                if (run == _update_download)
                    _on_update_downloaded(_update_offer, succeeded, failed, cancelled);
            });
    return _update_downloads;
}

void AppWindow::_on_update_downloaded(const updater::UpdateInfo& info, int succeeded, int failed,
                                      bool cancelled) {
    if (_update_download == 0) return; // stopped by the close while this was on its way
    _update_download = 0;
    if (_update_progress) {
        _update_progress->setValue(100);
        _update_progress->close();
    }
    const updater::Updater update = updater();
    if (succeeded >= 1 && failed == 0 && !cancelled) {
        const updater::ApplyResult result = update.apply_update_and_exit(update.download_dest_path(), info);
        if (result.applied) {
            emit update_installed();
            return;
        }
        _show_update_error(apply_failure_text(result.error, update));
        return;
    }
    // A download stopped by its own size check says why; one cancelled otherwise says nothing.
    if (!cancelled || !_update_download_error.isEmpty()) {
        if (cancelled)
            update.log(QStringLiteral("_begin_update: download failed: %1").arg(_update_download_error));
        _show_update_error(download_failure_text(_update_download_error));
        return;
    }
    _after_update_check();
}

void AppWindow::_show_update_error(const QString& text) {
    auto* box = make_update_error_box(this, text);
    // Opened without a nested event loop; the start-up goes on once the user has read it.
    connect(box, &QMessageBox::finished, this, [this] { _after_update_check(); });
    _update_error_box = box;
    box->open();
}

void AppWindow::_stop_update_jobs() {
    // Nothing of the update reports to a window that is closing: its results are dropped, a
    // request under way is cancelled, and the download's partial file is removed by its worker.
    if (_update_check_worker) {
        disconnect(_update_check_worker, nullptr, this, nullptr);
        _update_check_worker->cancel();
    }
    stop_thread(std::exchange(_update_check_thread, nullptr), QDeadlineTimer(UPDATE_STOP_MS));
    _update_check_worker = nullptr;
    _update_download = 0;
    if (_update_downloads) _update_downloads->shutdown(QDeadlineTimer(UPDATE_STOP_MS), UPDATE_STOP_MS);
    if (_update_progress) _update_progress->close();
}

} // namespace tavrin::ui
