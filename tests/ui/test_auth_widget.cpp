// The login and registration screen: its two modes, the checks before any request, every
// failure worded by mode and code, the busy state, and real registrations and sign-ins against
// the reference server through the worker thread.

#include "core/text/unicode_text.h"
#include "support/accounts.h"
#include "support/http_test_server.h"
#include "support/server_process.h"
#include "ui/auth/auth_widget.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

// The six texts are compared verbatim with what the widget shows, so any change to the widget's
// wording must be mirrored here.
const QString EMPTY = QStringLiteral("Введите логин и пароль.");
const QString BAD_LOGIN = QStringLiteral("Логин: до 20 символов, только латиница и цифры, без пробелов.");
const QString BAD_PASSWORD = QStringLiteral("Пароль: до 100 ASCII-символов.");
const QString TAKEN = QStringLiteral("Этот логин уже существует. Войдите через меню входа.");
const QString WRONG = QStringLiteral("Введён неверный логин или пароль.");
const QString FAILED = QStringLiteral("Не удалось подтвердить аккаунт. Попробуйте ещё раз.");

// True only when all four controls accept input; a finished request must re-enable every one of
// them, not just the submit button.
bool inputs_enabled(const AuthWidget& w) {
    return w.login_input->isEnabled() && w.password_input->isEnabled() && w.submit_button()->isEnabled() &&
           w.mode_switch()->isEnabled();
}

} // namespace

// One reference server, started once in initTestCase, serves every test that needs real accounts.
// Each screen gets its own login file, so no saved sign-in carries over from one test to the next.
class TestAuthWidget : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> _server;
    // Holds the folders d1, d2 and so on, one per screen, and removes them when the test object
    // goes.
    QTemporaryDir _dir;
    // Counts screens made so far; the_server_field reuses its current value to reopen the folder
    // of the last screen it made.
    int _files = 0;

    // Pre-increments the counter, so the first screen writes d1/login.json and the second
    // d2/login.json. The widget is shown because the isVisible checks only pass for a shown
    // window.
    std::unique_ptr<AuthWidget> screen(const QString& url) {
        auto accounts = std::make_shared<AccountManager>(
            account_options(url, _dir.filePath(QStringLiteral("d%1/login.json").arg(++_files))));
        auto widget = std::make_unique<AuthWidget>(accounts);
        widget->resize(800, 600);
        widget->show();
        return widget;
    }

    // Types the texts, submits, and waits for the screen to be idle again.
    static void submit(AuthWidget& w, const QString& login, const QString& password) {
        w.login_input->setText(login);
        w.password_input->setText(password);
        QTest::mouseClick(w.submit_button(), Qt::LeftButton);
        // Validation failures finish synchronously, so this returns at once for them; real
        // requests get up to 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 20000);
    }

private slots:
    void initTestCase() {
        // Fails the whole run with the process's own error text if the reference server cannot
        // start.
        _server = std::make_unique<ServerProcess>(QString(), QString(), account_server_args());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }

    void modes_and_their_texts() {
        auto w = screen(closed_server_url());
        // A new screen starts in register mode.
        QCOMPARE(w->mode(), QStringLiteral("register"));
        QCOMPARE(w->title_label()->text(), QStringLiteral("Создайте аккаунт"));
        QCOMPARE(w->hint_label()->text(),
                 QStringLiteral("После регистрации, ваши данные будут сохранены в облаке."));
        QCOMPARE(w->submit_button()->text(), QStringLiteral("Зарегистрироваться"));
        QCOMPARE(w->mode_switch()->text(), QStringLiteral("Войти, если уже есть аккаунт"));
        QVERIFY(w->error_label()->isHidden());
        QCOMPARE(w->password_input->echoMode(), QLineEdit::Password);

        // An error shows; switching the mode hides it.
        submit(*w, QString(), QString());
        // An empty login and password produce a visible error without leaving register mode.
        QVERIFY(w->error_label()->isVisible());
        // Toggling to login mode must clear the error left by the register attempt.
        QTest::mouseClick(w->mode_switch(), Qt::LeftButton);
        QCOMPARE(w->mode(), QStringLiteral("login"));
        QCOMPARE(w->title_label()->text(), QStringLiteral("Войдите в аккаунт"));
        QCOMPARE(w->hint_label()->text(),
                 QStringLiteral("Укажите логин и пароль, чтобы загрузить ваши сохранения."));
        QCOMPARE(w->submit_button()->text(), QStringLiteral("Войти"));
        QCOMPARE(w->mode_switch()->text(), QStringLiteral("Создать новый аккаунт"));
        QVERIFY(w->error_label()->isHidden());
        // An error of only spaces and a line break counts as no error, so the label stays hidden.
        w->_set_error(QStringLiteral(" \n "));
        QVERIFY(w->error_label()->isHidden());
    }

    // Checks before any request, in order: only the first failing one speaks.
    void checks_before_any_request_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty login") << ""
                                     << "pw" << EMPTY;
        // Two ASCII spaces plus an ideographic space count as an empty password, so the blank
        // check trims Unicode whitespace and not just ASCII.
        QTest::newRow("password of spaces") << "abc" << QString::fromUtf8("  \u3000") << EMPTY;
        // Both fields are invalid, but only the login message appears, because the login check
        // runs before the password check.
        QTest::newRow("inner space, bad password too") << "ab cd"
                                                       << "пароль" << BAD_LOGIN;
        QTest::newRow("underscore") << "ab_cd"
                                    << "pw" << BAD_LOGIN;
        QTest::newRow("cyrillic login") << "логин"
                                        << "pw" << BAD_LOGIN;
        // One character over the 20-character login limit.
        QTest::newRow("21 characters") << QString(21, 'a') << "pw" << BAD_LOGIN;
        // Both fields are far over their limits; the login message wins again.
        QTest::newRow("10000 characters") << QString(10000, 'a') << QString(10000, 'b') << BAD_LOGIN;
        QTest::newRow("cyrillic password") << "abc"
                                           << "passwоrd" << BAD_PASSWORD;
        // One character over the 100-character password limit.
        QTest::newRow("101 characters") << "abc" << QString(101, 'p') << BAD_PASSWORD;
    }
    void checks_before_any_request() {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, message);
        // A local server that counts requests; a total of zero proves that validation stopped the
        // submit before anything was sent.
        ScriptedServer server;
        QVERIFY(server.start());
        auto w = screen(server.url());
        w->login_input->setText(login);
        w->password_input->setText(password);
        QTest::mouseClick(w->submit_button(), Qt::LeftButton);
        // No request was started, so the screen is not busy right after the click.
        QVERIFY(!w->busy());
        QCOMPARE(w->error_label()->text(), message);
        QVERIFY(w->error_label()->isVisible());
        QCOMPARE(server.total(), 0);
    }

    void messages_by_mode_and_code_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("register, taken") << "register"
                                         << "user_exists" << TAKEN;
        // In register mode a 401 code gets the generic failure text, never the wrong-password
        // text.
        QTest::newRow("register, 401 never says wrong password") << "register"
                                                                 << "invalid_credentials" << FAILED;
        QTest::newRow("login, wrong password") << "login"
                                               << "invalid_credentials" << WRONG;
        QTest::newRow("login, user_exists") << "login"
                                            << "user_exists" << FAILED;
        // Every unrecognised code, including an empty one, maps to FAILED in both modes.
        for (const char* code : {"status:500", "register_failed", "auth_failed", "locked", ""}) {
            QTest::addRow("register, %s", code) << "register" << code << FAILED;
            QTest::addRow("login, %s", code) << "login" << code << FAILED;
        }
        // A server that never answered is not the account's fault.
        for (const char* code : {"network_error", "status:502", "status:504"}) {
            QTest::addRow("register, %s", code) << "register" << code << AuthWidget::SERVER_UNREACHABLE;
            QTest::addRow("login, %s", code) << "login" << code << AuthWidget::SERVER_UNREACHABLE;
        }
        // The text after the certificate prefix is appended unchanged to the fixed prefix, as the
        // expected string shows.
        QTest::newRow("refused certificate")
            << "login"
            << "certificate: the server's certificate was refused: certificate has expired"
            << "Сертификат сервера не принят: the server's certificate was refused: certificate has expired";
        QTest::newRow("neither kind")
            << "login"
            << "not_a_server"
            << "По этому адресу отвечает не сервер Tavrin и не Subsonic-сервер. Проверьте адрес.";
        QTest::newRow("no registration there")
            << "register"
            << "registration_unsupported"
            << "На этом сервере аккаунты создаёт его администратор. Войдите с его логином и паролем.";
    }
    void messages_by_mode_and_code() {
        QFETCH(QString, mode);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // A static mapping, so no widget or server is needed for these rows.
        QCOMPARE(AuthWidget::_error_message(mode, code), message);
    }

    // Registering and signing in through the worker against the reference server.
    void register_and_sign_in() {
        TAVRIN_REQUIRE_KEYRING();
        // A fresh login on each run keeps a reused server from answering user_exists.
        const QString login = unique_login();
        auto w = screen(_server->url());
        QSignalSpy spy(w.get(), &AuthWidget::authenticated);
        // The login is padded with spaces and the password has an inner space. The signal below
        // carries the bare login, so the login is trimmed, and a space is accepted inside an ASCII
        // password.
        submit(*w, QStringLiteral("  ") + login + QStringLiteral(" "), QStringLiteral("pw 1"));
        QCOMPARE(spy.count(), 1);
        // The authenticated payload holds only the trimmed login.
        QCOMPARE(spy.at(0).at(0).value<QJsonObject>(), QJsonObject({{QStringLiteral("login"), login}}));
        QVERIFY(w->error_label()->isHidden());
        QVERIFY(inputs_enabled(*w));
        QCOMPARE(w->password_input->text(), QStringLiteral("pw 1")); // fields keep their contents

        auto other = screen(_server->url());
        QSignalSpy other_spy(other.get(), &AuthWidget::authenticated);
        // A second screen registering the same login gets TAKEN.
        submit(*other, login, QStringLiteral("pw 1"));
        QCOMPARE(other->error_label()->text(), TAKEN);
        other->_toggle_mode();
        // After toggling to login mode, a bad password gets WRONG, and the inputs are re-enabled
        // afterwards.
        submit(*other, login, QStringLiteral("wrong"));
        QCOMPARE(other->error_label()->text(), WRONG);
        QVERIFY(inputs_enabled(*other));
        // The lower-cased login must still sign in with the right password.
        submit(*other, login.toLower(), QStringLiteral("pw 1"));
        QCOMPARE(other_spy.count(), 1);
        QVERIFY(other->error_label()->isHidden());
    }

    void server_reports_taken_login_in_its_body() {
        ScriptedServer server;
        // The status is 200, yet the body's error code still decides the message, so the body is
        // read even on success.
        server.set("/auth/register", {200, R"({"ok": false, "error": "user_exists"})"});
        QVERIFY(server.start());
        auto w = screen(server.url());
        submit(*w, QStringLiteral("abc"), QStringLiteral("pw"));
        QCOMPARE(w->error_label()->text(), TAKEN);
    }

    // The address typed on the screen decides where the sign-in goes, and is remembered.
    void the_server_field() {
        TAVRIN_REQUIRE_KEYRING();
        const QString closed = closed_server_url();
        auto w = screen(closed);
        QCOMPARE(w->server_input->text(), closed);
        QVERIFY(w->server_hint_label()->isVisible());

        // Not an address: nothing is sent.
        w->server_input->setText(QStringLiteral("ftp://host"));
        submit(*w, QStringLiteral("abc"), QStringLiteral("pw"));
        // An ftp scheme is rejected as BAD_ADDRESS before any request.
        QCOMPARE(w->error_label()->text(), AuthWidget::BAD_ADDRESS);

        // A captive portal answers with its page.
        HttpTestServer portal;
        // Every GET returns an HTML page, which should be recognised as the not_a_server case.
        portal.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>Wi-Fi</html>", "text/html");
        });
        QVERIFY(portal.start());
        w->server_input->setText(portal.url());
        submit(*w, QStringLiteral("abc"), QStringLiteral("pw"));
        QCOMPARE(w->error_label()->text(),
                 AuthWidget::_error_message(w->mode(), QStringLiteral("not_a_server")));

        // The real server, typed without its scheme's slashes trimmed: registration works there.
        QSignalSpy done(w.get(), &AuthWidget::authenticated);
        w->server_input->setText(_server->url() + QStringLiteral("/"));
        // The remainder is below 100000000, so at most eight digits follow "field". For example
        // 12345678 gives field12345678: 13 Latin letters and digits, within the 20-character login
        // rule.
        const QString login = QStringLiteral("field%1").arg(QDateTime::currentMSecsSinceEpoch() % 100000000);
        submit(*w, login, QStringLiteral("pw 1"));
        QCOMPARE(done.count(), 1);
        // The next screen offers the address last signed in to.
        auto accounts = std::make_shared<AccountManager>(account_options(
            closed_server_url(), _dir.filePath(QStringLiteral("d%1/login.json").arg(_files))));
        // The same login file is opened with the closed address as default; the saved server must
        // still be the one last signed in to.
        QCOMPARE(accounts->saved_server(), _server->url());
        AuthWidget next(accounts);
        QCOMPARE(next.server_input->text(), _server->url());
    }

    void unreachable_server_in_both_modes() {
        auto w = screen(closed_server_url());
        QSignalSpy spy(w.get(), &AuthWidget::authenticated);
        // First pass in register mode, second in login mode after the toggle; both must report
        // SERVER_UNREACHABLE and free the inputs.
        for (int i = 0; i < 2; ++i) {
            submit(*w, QStringLiteral("abc"), QStringLiteral("pw"));
            QCOMPARE(w->error_label()->text(), AuthWidget::SERVER_UNREACHABLE);
            QVERIFY(inputs_enabled(*w));
            w->_toggle_mode();
        }
        QCOMPARE(spy.count(), 0);
    }

    // While a request runs the inputs are disabled and a second submit starts nothing.
    void busy_state() {
        ScriptedServer server;
        server.set("/auth/verify", {200, R"({"ok": true})", 800});
        QVERIFY(server.start());
        auto w = screen(server.url());
        w->_toggle_mode();
        QSignalSpy spy(w.get(), &AuthWidget::authenticated);
        w->login_input->setText(QStringLiteral("abc"));
        w->password_input->setText(QStringLiteral("pw"));
        // Calls the slot directly, so the busy state can be checked before the event loop runs.
        w->_on_submit();
        QVERIFY(w->busy());
        QVERIFY(!w->login_input->isEnabled() && !w->password_input->isEnabled());
        QVERIFY(!w->submit_button()->isEnabled() && !w->mode_switch()->isEnabled());
        // A second submit while busy must be ignored rather than queued.
        w->_on_submit();
        QTRY_VERIFY_WITH_TIMEOUT(!w->busy(), 10000);
        QVERIFY(inputs_enabled(*w));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(server.count("/auth/verify"), 1);
    }

    // The screen goes away while its sign-in waits on a server that never answers: the request
    // is cancelled and the worker's thread joined at once, not after the request's time-out.
    void closing_during_a_request_that_never_ends() {
        // Accepts connections but never writes, so a request to it cannot finish by itself.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        auto w = screen(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
        w->_toggle_mode();
        w->login_input->setText(QStringLiteral("abc"));
        w->password_input->setText(QStringLiteral("pw"));
        w->_on_submit();
        QVERIFY(w->busy());
        // Waits until the worker has really connected, so the close below happens while the
        // request is open.
        QTRY_VERIFY(silent.hasPendingConnections());
        QTcpSocket* peer = silent.nextPendingConnection();
        // The spy is attached before the reset so a disconnect during destruction is not missed.
        QSignalSpy gone(peer, &QTcpSocket::disconnected);
        // Destroying the widget must cancel the request and join the worker's thread. The peer is
        // then either already unconnected or sees the disconnect within five seconds.
        w.reset();
        // Cancelled, the sign-in lets go of its connection instead of waiting out its time-out.
        QVERIFY(peer->state() == QAbstractSocket::UnconnectedState || gone.wait(5000));
    }
};

// Creates the application object that the widgets and signal spies need, then runs every slot
// above.
QTEST_MAIN(TestAuthWidget)
#include "test_auth_widget.moc"
