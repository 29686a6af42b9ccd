// The screens of the top-level window: the login screen in both modes with an error shown and as
// a saved login finds it when the server cannot be reached, and the splash at the end of its
// fade-in, and the self-update's progress dialog and error message over the splash.

#include "pictures.h"

#include "core/accounts/account_manager.h"
#include "ui/app_window/splash_screen.h"
#include "ui/app_window/update_dialogs.h"
#include "ui/auth/auth_widget.h"
#include "ui/styles/styles.h"

#include <QMessageBox>
#include <QPainter>
#include <QProgressDialog>

#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <memory>

namespace tavrin::render {

namespace {

QPixmap settle_and_grab(QWidget& widget) {
    widget.resize(1100, 700);
    widget.show();
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    return widget.grab();
}

} // namespace

void login_screens(Context& ctx) {
    // Nothing is sent: the errors are set as the screen would after a failed request.
    AccountManager::Options options;
    options.server = tavrin_server(QStringLiteral("http://127.0.0.1:9"));
    options.login_file = ctx.out.filePath(QStringLiteral("unused-login.json"));
    auto accounts = std::make_shared<AccountManager>(options);

    ui::AuthWidget registering(accounts);
    registering.login_input->setText(QStringLiteral("listener"));
    registering.password_input->setText(QStringLiteral("secret"));
    registering._set_error(
        ui::AuthWidget::_error_message(QStringLiteral("register"), QStringLiteral("user_exists")));
    ctx.save(QStringLiteral("login_screen_register_error"), settle_and_grab(registering));

    ui::AuthWidget signing_in(accounts);
    signing_in._toggle_mode();
    signing_in.login_input->setText(QStringLiteral("listener"));
    signing_in.password_input->setText(QStringLiteral("wrong"));
    signing_in._set_error(
        ui::AuthWidget::_error_message(QStringLiteral("login"), QStringLiteral("invalid_credentials")));
    ctx.save(QStringLiteral("login_screen_login_error"), settle_and_grab(signing_in));

    // A saved login that could not sign in by itself: the server did not answer.
    ui::AuthWidget unreachable(accounts);
    unreachable.offer_sign_in(QStringLiteral("listener"),
                              ui::AuthWidget::_saved_login_message(QStringLiteral("network_error")));
    ctx.save(QStringLiteral("login_screen_server_unreachable"), settle_and_grab(unreachable));

    // Another server typed in, whose certificate was refused; then a Subsonic server, where only
    // signing in is offered; and the same screen under the light theme (it keeps its own look).
    ui::AuthWidget certificate(accounts);
    certificate._toggle_mode();
    certificate.server_input->setText(QStringLiteral("music.example.org"));
    certificate.login_input->setText(QStringLiteral("listener"));
    certificate._set_error(ui::AuthWidget::_error_message(
        QStringLiteral("login"),
        QStringLiteral("certificate: the server's certificate was refused: certificate has expired")));
    ctx.save(QStringLiteral("login_screen_certificate"), settle_and_grab(certificate));

    for (const char* theme : {"dark", "light"}) {
        ui::set_theme(QString::fromLatin1(theme));
        ui::AuthWidget subsonic(accounts);
        subsonic.server_input->setText(QStringLiteral("http://nas.local:4533"));
        subsonic._on_server_found(true);
        subsonic.login_input->setText(QStringLiteral("listener"));
        subsonic._set_error(ui::AuthWidget::_error_message(QStringLiteral("login"),
                                                           QStringLiteral("registration_unsupported")));
        ctx.save(QStringLiteral("login_screen_subsonic_") + QLatin1String(theme), settle_and_grab(subsonic));
    }
    ui::set_theme(QStringLiteral("dark"));
}

void splash(Context& ctx) {
    // The icon at full opacity: the moment between the fade-in and the hold.
    ui::SplashScreen splash(QStringLiteral("assets/icons/tavrin.ico"), 1, 60 * 1000);
    splash.start();
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    ctx.save(QStringLiteral("splash"), settle_and_grab(splash));
}

void update_dialogs(Context& ctx) {
    // The splash on its last frame (the icon faded out), as the window leaves it during the
    // update, with each dialog where the window system puts a window-modal one: centred on it.
    ui::SplashScreen splash(QStringLiteral("assets/icons/tavrin.ico"), 1, 1);
    splash.start();
    const QPixmap under = settle_and_grab(splash);
    const auto over = [&under](QWidget& dialog) {
        dialog.show();
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
        const QPixmap top = dialog.grab();
        QPixmap out = under;
        QPainter painter(&out);
        painter.drawPixmap((out.width() - top.width()) / 2, (out.height() - top.height()) / 2, top);
        return out;
    };
    std::unique_ptr<QProgressDialog> progress(ui::make_update_progress(nullptr));
    progress->setAttribute(Qt::WA_DeleteOnClose, false);
    progress->setValue(42);
    ctx.save(QStringLiteral("update_progress"), over(*progress));
    std::unique_ptr<QMessageBox> error(ui::make_update_error_box(
        nullptr, QStringLiteral("Не удалось применить обновление: подпись обновления не прошла проверку\n\n"
                                "Лог: /home/listener/Tavrin/data/update_log.txt")));
    error->setAttribute(Qt::WA_DeleteOnClose, false);
    ctx.save(QStringLiteral("update_error"), over(*error));
}

} // namespace tavrin::render
