// The top-level window and the splash: what shows when, at start with and without a saved
// login (through the real keyring), with the server unreachable, after a registration, at
// sign-out and at the next sign-in, and at close; the splash's animation and its icon clean-up.

#include "core/accounts/account_manager.h"
#include "core/accounts/saved_login_check.h"
#include "support/accounts.h"
#include "support/server_process.h"
#include "support/window_config.h"
#include "ui/app_window/app_window.h"
#include "ui/app_window/splash_screen.h"
#include "ui/auth/auth_widget.h"
#include "ui/pages/settings_page.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

// Short splash times keep the tests quick; the sequence is the same.
constexpr int FADE_MS = 40;
constexpr int HOLD_MS = 30;

QImage filled(int size, QColor color) {
    QImage image(size, size, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

} // namespace

class TestAppWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> _server;
    QTemporaryDir _dir;
    QString _login_file, _service;
    int _windows = 0;

    std::shared_ptr<AccountManager> accounts() {
        return std::make_shared<AccountManager>(account_options(_server->url(), _login_file, _service));
    }

    std::unique_ptr<AppWindow> window(std::shared_ptr<AccountManager> manager) {
        AppWindow::Options options;
        const QString folder = _dir.filePath(QStringLiteral("w%1").arg(++_windows));
        options.main_window = window_config(folder + QStringLiteral("/app_settings.json"),
                                            folder + QStringLiteral("/library_cache.json"), _server->url());
        options.splash_fade_ms = FADE_MS;
        options.splash_hold_ms = HOLD_MS;
        auto w = std::make_unique<AppWindow>(std::move(manager), options);
        w->show();
        return w;
    }

    static QWidget* current(const AppWindow& w) { return w.stack()->currentWidget(); }

private slots:
    void initTestCase() {
        _server = std::make_unique<ServerProcess>(QString(), QString(), account_server_args());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }

    void init() {
        _login_file = _dir.filePath(QStringLiteral("data%1/login.json").arg(++_windows));
        _service = unique_credential_service();
    }

    void remove_flat_background() {
        // Transparent corners: the icon already has its shape.
        QImage shaped = filled(8, Qt::white);
        shaped.setPixelColor(0, 0, QColor(255, 255, 255, 0));
        QCOMPARE(_remove_flat_background(shaped), shaped);

        // A white square loses its square and every near-white pixel inside, not only those that
        // touch the edge; a pixel 13 away on one channel stays.
        QImage icon = filled(8, Qt::white);
        icon.setPixelColor(4, 4, QColor(243, 250, 255)); // 12 away: goes
        icon.setPixelColor(3, 3, QColor(242, 255, 255)); // 13 away: stays
        icon.setPixelColor(5, 5, QColor(20, 30, 40));
        const QImage clear = _remove_flat_background(icon);
        QCOMPARE(clear.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(clear.pixelColor(4, 4).alpha(), 0);
        QCOMPARE(clear.pixelColor(4, 4).red(), 243); // the colour stays
        QCOMPARE(clear.pixelColor(3, 3).alpha(), 255);
        QCOMPARE(clear.pixelColor(5, 5), QColor(20, 30, 40));
    }

    // A missing icon shows the name; the animation fades in, holds, fades out and finishes once
    // per start.
    void splash_sequence() {
        // A hold long enough to be seen between two polls.
        SplashScreen splash(_dir.filePath(QStringLiteral("missing.png")), FADE_MS, 400);
        splash.show();
        QCOMPARE(splash.icon_label()->text(), QStringLiteral("Tavrin"));
        QCOMPARE(splash.opacity(), 0.0);
        QSignalSpy finished(&splash, &SplashScreen::finished);
        splash.start();
        QTRY_COMPARE(splash.opacity(), 1.0); // the end of the fade-in, held
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(splash.opacity(), 0.0);
        QTest::qWait(300);
        QCOMPARE(finished.count(), 1);
        splash.start();
        QTRY_COMPARE(finished.count(), 2);
    }

    // No saved login: splash, then the login screen; a registration there leads to the main
    // window.
    void first_start_registers() {
        TAVRIN_REQUIRE_KEYRING();
        auto w = window(accounts());
        QCOMPARE(current(*w), static_cast<QWidget*>(w->splash()));
        QTRY_COMPARE(current(*w), static_cast<QWidget*>(w->auth_widget()));
        QVERIFY(w->auth_pending());
        QVERIFY(!w->main_widget());
        QVERIFY(w->splash_done());
        QCOMPARE(w->auth_widget()->mode(), QStringLiteral("register")); // a newcomer

        AuthWidget* screen = w->auth_widget();
        screen->login_input->setText(unique_login());
        screen->password_input->setText(QStringLiteral("pw"));
        screen->_on_submit();
        QTRY_VERIFY_WITH_TIMEOUT(w->main_widget(), 20000);
        QVERIFY(!w->auth_pending());
        QTRY_COMPARE(current(*w), static_cast<QWidget*>(w->main_widget()));
        QTRY_VERIFY(!w->splash()); // discarded once the main window shows
        QVERIFY(QFile::exists(_login_file));
    }

    // The next start signs in by itself through the keyring, with the main window built behind
    // the splash before the event loop runs; sign-out returns to a cleared login screen, and a
    // new sign-in builds a new main window after the old one ran its shutdown.
    void saved_login_sign_out_and_in_again() {
        TAVRIN_REQUIRE_KEYRING();
        const QString login = unique_login(), password = QStringLiteral("pw two");
        QVERIFY(accounts()->register_account(login, password));

        auto w = window(accounts());
        QCOMPARE(current(*w), static_cast<QWidget*>(w->splash()));
        QTRY_VERIFY_WITH_TIMEOUT(w->main_ready(), 20000);
        QVERIFY(w->main_widget());
        QVERIFY(!w->auth_pending());
        QTRY_COMPARE(current(*w), static_cast<QWidget*>(w->main_widget()));

        QPointer<MusicApp> old_main = w->main_widget();
        w->auth_widget()->login_input->setText(QStringLiteral("left over"));
        w->auth_widget()->password_input->setText(QStringLiteral("left over"));
        emit old_main->settings_page()->logout_clicked();
        QCOMPARE(current(*w), static_cast<QWidget*>(w->auth_widget()));
        QVERIFY(w->auth_widget()->login_input->text().isEmpty());
        QVERIFY(w->auth_widget()->password_input->text().isEmpty());
        QVERIFY(!w->main_ready());
        QVERIFY(!w->main_widget());
        QVERIFY(old_main && old_main->closing()); // its shutdown ran
        QTRY_VERIFY(!old_main);                   // and it is gone
        QVERIFY(!QFile::exists(_login_file));
        QVERIFY(CredentialStore(_service).read(login).not_found);

        // A sign-in builds the new main window at once and plays the splash again in front of it.
        if (w->auth_widget()->mode() == QLatin1String("register")) w->auth_widget()->_toggle_mode();
        w->auth_widget()->login_input->setText(login);
        w->auth_widget()->password_input->setText(password);
        QSignalSpy authenticated(w->auth_widget(), &AuthWidget::authenticated);
        QSignalSpy splash_started(w->stack(), &QStackedLayout::currentChanged);
        w->auth_widget()->_on_submit();
        QTRY_COMPARE_WITH_TIMEOUT(authenticated.count(), 1, 20000);
        QVERIFY(w->main_widget());
        QVERIFY(w->main_widget() != old_main.data());
        QTRY_COMPARE(current(*w), static_cast<QWidget*>(w->main_widget()));
        // login screen -> splash -> main window
        QCOMPARE(splash_started.count(), 2);
        QVERIFY(QFile::exists(_login_file));

        // Closing the window runs the main window's shutdown first.
        QPointer<MusicApp> main = w->main_widget();
        w->close();
        QVERIFY(main->closing());
    }

    // A login file whose password the keyring does not hold signs nobody in: the login screen
    // follows the splash and is ready for input.
    void saved_login_without_its_password() {
        QFile file(_login_file);
        QVERIFY(QDir().mkpath(QFileInfo(_login_file).absolutePath()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(login_file_json(unique_login()));
        file.close();
        auto w = window(accounts());
        QTRY_COMPARE(current(*w), static_cast<QWidget*>(w->auth_widget()));
        QVERIFY(w->auth_pending());
        QVERIFY(!w->main_widget());
        QVERIFY(w->auth_widget()->login_input->isEnabled());
        // Someone who signed in here before: the sign-in, with the login filled in and no
        // failure to report (nothing was asked of the server).
        QCOMPARE(w->auth_widget()->mode(), QStringLiteral("login"));
        QVERIFY(!w->auth_widget()->login_input->text().isEmpty());
        QVERIFY(!w->auth_widget()->error_label()->isVisibleTo(w->auth_widget()));
    }

    // A server that takes the connection and never answers. The window is up at once with the
    // splash while the saved login waits behind it; when the request gives up, the sign-in shows
    // with the login filled in and a line saying that the server cannot be reached. The saved
    // password stays, and the next start with the server back signs in by itself.
    void saved_login_with_the_server_unreachable() {
        TAVRIN_REQUIRE_KEYRING();
        const QString login = unique_login(), password = QStringLiteral("pw three");
        QVERIFY(accounts()->register_account(login, password));
        QTcpServer silent; // the system takes the connection; nobody ever reads or writes
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QString silent_url = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());

        auto w = window(std::make_shared<AccountManager>(account_options(silent_url, _login_file, _service)));
        QCOMPARE(current(*w), static_cast<QWidget*>(w->splash()));
        QVERIFY(w->login_check() && w->login_check()->running()); // the constructor did not wait
        // The splash ends long before the request gives up and stays on its last frame.
        QTRY_VERIFY(w->splash_done());
        QCOMPARE(current(*w), static_cast<QWidget*>(w->splash()));
        QTRY_COMPARE_WITH_TIMEOUT(current(*w), static_cast<QWidget*>(w->auth_widget()), 20000);

        AuthWidget* screen = w->auth_widget();
        QCOMPARE(screen->mode(), QStringLiteral("login"));
        QCOMPARE(screen->login_input->text(), login);
        QVERIFY(screen->password_input->text().isEmpty());
        QVERIFY(screen->error_label()->isVisibleTo(screen));
        QCOMPARE(screen->error_label()->text(), AuthWidget::SERVER_UNREACHABLE);
        QVERIFY(!w->main_widget());
        QVERIFY(QFile::exists(_login_file));
        QCOMPARE(CredentialStore(_service).read(login).password, password);
        w.reset();

        auto next = window(accounts());
        QTRY_VERIFY_WITH_TIMEOUT(next->main_ready(), 20000);
        QTRY_COMPARE(current(*next), static_cast<QWidget*>(next->main_widget()));
    }

    // The window's owner stops the check within its deadline, well before the request's own
    // time-out, and nothing is reported afterwards.
    void the_check_stops_within_its_deadline() {
        TAVRIN_REQUIRE_KEYRING();
        QVERIFY(accounts()->register_account(unique_login(), QStringLiteral("pw four")));
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        auto w = window(std::make_shared<AccountManager>(account_options(
            QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()), _login_file, _service)));
        // The request is under way once the server holds the connection.
        QTRY_VERIFY(silent.hasPendingConnections());
        QVERIFY(w->login_check()->stop(QDeadlineTimer(SavedLoginCheck::STOP_MS)));
        QVERIFY(!w->login_check()->running());
        QTRY_VERIFY(w->splash_done());
        QVERIFY(!w->auth_pending());
        QVERIFY(!w->main_ready());
        QCOMPARE(current(*w), static_cast<QWidget*>(w->splash()));
    }
};

QTEST_MAIN(TestAppWindow)
#include "test_app_window.moc"
