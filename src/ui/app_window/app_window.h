#pragma once

// The program's only top-level window. It stacks the splash, the login screen and the main
// window and shows one at a time: the splash plays at once while the saved login signs in on a
// thread of its own (and, when that works, the main window is built behind it); then the main
// window or the login screen shows. A login plays the splash again before the main window; a
// sign-out discards the main window and returns to the login screen.

#include "core/accounts/account_manager.h"
#include "core/accounts/saved_login_check.h"
#include "core/library/library_manager.h"
#include "core/updater/updater.h"
#include "ui/app_window/splash_screen.h"
#include "ui/main_window/music_app.h"

#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedLayout;
class QThread;

namespace tavrin {
class DownloadService;
class UpdateCheckWorker;
} // namespace tavrin

namespace tavrin::ui {

class AuthWidget;

class AppWindow : public QWidget {
    Q_OBJECT
public:
    struct Options {
        AppConfig main_window; // the server and the files of the main window, the icon
        int splash_fade_ms = 700;
        int splash_hold_ms = 300;
    };

    // How long closing waits for the update check and the update download to stop.
    static constexpr int UPDATE_STOP_MS = 500;

    AppWindow(std::shared_ptr<AccountManager> accounts, Options options, QWidget* parent = nullptr);
    ~AppWindow() override;

    // Read by tests, the render program and tavrin-measure.
    QStackedLayout* stack() const { return _stack; }
    AuthWidget* auth_widget() const { return _auth_widget; }
    SplashScreen* splash() const { return _splash; }
    MusicApp* main_widget() const { return _main_widget; }
    bool main_ready() const { return _main_ready; }
    bool splash_done() const { return _splash_done; }
    bool auth_pending() const { return _auth_pending; }
    // The sign-in with the saved login that started with the window.
    SavedLoginCheck* login_check() const { return _login_check; }
    // The self-update's dialogs while they show, and whether a check or download runs.
    QProgressDialog* update_progress() const { return _update_progress; }
    QMessageBox* update_error_box() const { return _update_error_box; }
    bool update_running() const { return _update_check_thread || _update_download != 0; }
    // The update of a packaged build, as this window's configuration describes it.
    updater::Updater updater() const;

    void _show_splash();
    void _on_splash_finished();
    void _start_update_check();
    void _begin_update(const updater::UpdateInfo& info);
    void _after_update_check();
    // A warning titled "Автообновление не удалось" with `text` as its detail; the start-up goes
    // on (`_after_update_check`) once the user has closed it.
    void _show_update_error(const QString& text);
    void _on_authenticated(const QJsonObject& account);
    void _build_main_widget();
    void _maybe_show_main();
    void _on_logout();
    void _on_saved_login_checked(const AccountManager::SavedLoginOutcome& outcome);

signals:
    // A new build has been swapped in: the program must quit now, so that the next start runs it.
    void update_installed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _discard_splash();
    void _on_update_checked(const std::optional<updater::UpdateInfo>& info);
    void _on_update_downloaded(const updater::UpdateInfo& info, int succeeded, int failed, bool cancelled);
    void _stop_update_jobs();
    DownloadService* _update_download_service();

    std::shared_ptr<AccountManager> _account_manager;
    // The library last received, kept from one sign-in to the next.
    std::shared_ptr<SharedLibrary> _shared_library = std::make_shared<SharedLibrary>();
    Options _options;
    QStackedLayout* _stack = nullptr;
    AuthWidget* _auth_widget = nullptr;
    QPointer<SplashScreen> _splash;
    QPointer<MusicApp> _main_widget;
    QPointer<SavedLoginCheck> _login_check;
    bool _main_ready = false;
    bool _splash_done = false;
    bool _auth_pending = false;
    // The update check on a thread of its own while it runs; the update download as a run of a
    // download service of its own (made at the first download), and the offer it fetches.
    QThread* _update_check_thread = nullptr;
    QPointer<UpdateCheckWorker> _update_check_worker;
    DownloadService* _update_downloads = nullptr;
    quint64 _update_download = 0; // the run under way
    updater::UpdateInfo _update_offer;
    QPointer<QProgressDialog> _update_progress;
    QPointer<QMessageBox> _update_error_box;
    QString _update_download_error;
};

} // namespace tavrin::ui
