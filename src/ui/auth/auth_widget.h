#pragma once

// The login and registration screen: one card with two modes, the same login and password
// rules as the account manager checked before any request, the request on a worker thread, and
// the outcome worded in Russian. A successful sign-in or registration is announced with
// `authenticated`. The screen keeps its own dark look whatever the theme.

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrin {
class AccountManager;
}

namespace tavrin::ui {

class AuthWorker;

class AuthWidget : public QWidget {
    Q_OBJECT
public:
    explicit AuthWidget(std::shared_ptr<AccountManager> accounts, QWidget* parent = nullptr);
    ~AuthWidget() override;

    // The message for a failed request, by mode and the manager's failure code.
    static QString _error_message(const QString& mode, const QString& code);
    // The message of the first check that the typed texts fail, before any request; empty when
    // they pass. Both texts are taken as typed and trimmed here.
    static QString _input_error(const QString& login, const QString& password);
    // The line for a saved login that could not sign in by itself, by the manager's failure
    // code: the server could not be reached, or the message a sign-in would show; empty when no
    // sign-in was tried.
    static QString _saved_login_message(const QString& code);
    inline static const QString SERVER_UNREACHABLE =
        QStringLiteral("Сервер недоступен. Проверьте подключение и попробуйте ещё раз.");

    inline static const QString SERVER_HINT =
        QStringLiteral("Tavrin или Subsonic-сервер. Адрес без http:// открывается по https://.");
    inline static const QString BAD_ADDRESS =
        QStringLiteral("Укажите адрес сервера, например music.example.org или 192.168.1.5:4533.");

    QLineEdit* server_input = nullptr;
    QLineEdit* login_input = nullptr;
    QLineEdit* password_input = nullptr;

    const QString& mode() const { return _mode; }
    bool busy() const; // a request is under way
    QLabel* title_label() const { return _title; }
    QLabel* hint_label() const { return _hint; }
    QLabel* error_label() const { return _error; }
    QLabel* server_hint_label() const { return _server_hint; }
    QPushButton* submit_button() const { return _submit; }
    QPushButton* mode_switch() const { return _switch; }

    // The sign-in mode for a known login, filled in, with `message` in the error line and the
    // password field empty.
    void offer_sign_in(const QString& login, const QString& message);

    void _toggle_mode();
    void _on_submit();
    void _set_error(const QString& text);
    // What answered at the address: a Subsonic server offers no registration.
    void _on_server_found(bool subsonic);

signals:
    // {"login": the login as typed, trimmed}
    void authenticated(const QJsonObject& account);

private:
    void _apply_mode_texts();
    void _set_busy(bool busy);
    void _on_result(bool ok, const QString& error);

    std::shared_ptr<AccountManager> _accounts;
    QString _mode = QStringLiteral("register");
    QPointer<AuthWorker> _worker;
    QLabel* _title = nullptr;
    QLabel* _hint = nullptr;
    QLabel* _error = nullptr;
    QLabel* _server_hint = nullptr;
    QPushButton* _submit = nullptr;
    QPushButton* _switch = nullptr;
};

} // namespace tavrin::ui
