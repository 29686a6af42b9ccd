#include "ui/app_window/app_window.h"

#include "core/accounts/account_manager.h"
#include "core/accounts/saved_login_check.h"
#include "ui/app_window/app_services.h"
#include "ui/app_window/splash_screen.h"
#include "ui/app_window/window_placement.h"
#include "ui/auth/auth_widget.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QScreen>
#include <QStackedLayout>

namespace tavrin::ui {

AppWindow::AppWindow(std::shared_ptr<AccountManager> accounts, Options options, QWidget* parent)
    : QWidget(parent), _account_manager(std::move(accounts)), _options(std::move(options)) {
    setWindowTitle(QStringLiteral("Tavrin"));
    const QScreen* screen = this->screen();
    setGeometry(initial_window_geometry(QSize(1280, 800), screen ? screen->availableGeometry() : QRect()));
    if (const QString& icon = _options.main_window.app_icon; !icon.isEmpty() && QFileInfo::exists(icon))
        setWindowIcon(QIcon(icon));

    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    _auth_widget = new AuthWidget(_account_manager, this);
    connect(_auth_widget, &AuthWidget::authenticated, this, &AppWindow::_on_authenticated);
    _stack->addWidget(_auth_widget);

    _show_splash();

    // The saved login signs in behind the splash, off the interface thread: a server that does
    // not answer keeps the splash up for the request's time-out instead of a blank screen.
    _login_check = new SavedLoginCheck(_account_manager, this);
    connect(_login_check, &SavedLoginCheck::finished, this, &AppWindow::_on_saved_login_checked);
    _login_check->start();
}

AppWindow::~AppWindow() {
    _stop_update_jobs();
    if (_login_check) _login_check->stop(QDeadlineTimer(SavedLoginCheck::STOP_MS));
    // Destroyed without a close (at the end of a test, say): the main window still shuts down
    // in order before its widgets go.
    if (_main_widget) _main_widget->close();
}

void AppWindow::_on_saved_login_checked(const AccountManager::SavedLoginOutcome& outcome) {
    if (outcome.ok) {
        _build_main_widget(); // shown once the splash has finished
        return;
    }
    _auth_pending = true;
    // Someone who has signed in here before is offered the sign-in with their login, not the
    // registration of a newcomer; the saved password stays, so a later start signs in by itself.
    if (!outcome.login.isEmpty())
        _auth_widget->offer_sign_in(outcome.login, AuthWidget::_saved_login_message(outcome.error));
    if (_splash_done) _after_update_check();
}

void AppWindow::_discard_splash() {
    if (!_splash) return;
    _stack->removeWidget(_splash);
    _splash->deleteLater();
    _splash = nullptr;
}

void AppWindow::_show_splash() {
    _discard_splash();
    _splash_done = false;
    _splash = new SplashScreen(_options.main_window.app_icon, _options.splash_fade_ms,
                               _options.splash_hold_ms, this);
    _stack->addWidget(_splash);
    _stack->setCurrentWidget(_splash);
    connect(_splash, &SplashScreen::finished, this, &AppWindow::_on_splash_finished);
    _splash->start();
}

void AppWindow::_on_splash_finished() {
    _splash_done = true;
    _start_update_check();
}

void AppWindow::_after_update_check() {
    // The splash stays, on its last frame, until the saved login has had its answer.
    if (_login_check && _login_check->running()) return;
    if (_auth_pending && !_main_ready) {
        _stack->setCurrentWidget(_auth_widget);
        return;
    }
    _maybe_show_main();
}

void AppWindow::_on_authenticated(const QJsonObject&) {
    _auth_pending = false;
    // The splash that ends at the login screen has done its part: the new main window waits
    // for the next one.
    _splash_done = false;
    _build_main_widget();
    _show_splash();
}

void AppWindow::_build_main_widget() {
    if (_main_ready) return;
    // The session's services are built here, once signed in, and handed to the window.
    _main_widget =
        new MusicApp(new AppServices(_account_manager, _options.main_window, _shared_library), this);
    connect(_main_widget, &MusicApp::logout_requested, this, &AppWindow::_on_logout);
    _main_ready = true;
    _stack->addWidget(_main_widget);
    _maybe_show_main();
}

void AppWindow::_maybe_show_main() {
    if (!_main_ready || !_splash_done || !_main_widget) return;
    _stack->setCurrentWidget(_main_widget);
    _discard_splash();
}

void AppWindow::_on_logout() {
    _main_ready = false;
    _auth_pending = true;
    if (MusicApp* main = _main_widget) {
        // Closing runs the main window's shutdown; it is deleted once the signal that brought
        // us here has returned.
        main->close();
        _stack->removeWidget(main);
        main->deleteLater();
        _main_widget = nullptr;
    }
    _auth_widget->login_input->clear();
    _auth_widget->password_input->clear();
    _stack->setCurrentWidget(_auth_widget);
}

void AppWindow::closeEvent(QCloseEvent* event) {
    _stop_update_jobs();
    if (_login_check) _login_check->stop(QDeadlineTimer(SavedLoginCheck::STOP_MS));
    if (_main_widget) _main_widget->close();
    QWidget::closeEvent(event);
}

} // namespace tavrin::ui
