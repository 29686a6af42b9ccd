/*
 * Shows the sign-in or registration card and sends its request to a background AuthWorker. `_mode`
 * holds "register" or "login" and picks the card's texts. A submit first checks the login and
 * password locally, then turns the address into a server base unless the server is fixed, disables
 * the inputs and starts the worker. The worker's `server_found` can hide the mode switch and force
 * login mode. Its result re-enables the inputs, deletes the worker, and either shows a message
 * mapped from the error code or emits `authenticated` with the login. `offer_sign_in` lets the
 * owning window prefill a saved login.
 */
#include "ui/auth/auth_widget.h"

#include "core/accounts/account_manager.h"
#include "core/net/server_address.h"
#include "core/text/unicode_text.h"
#include "ui/auth/auth_worker.h"
#include "ui/styles/styles.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace {

// Each mode has one set of four UTF-8 literals; `_apply_mode_texts` converts them with `fromUtf8`
// because the literals are Cyrillic.
struct ModeTexts {
    const char* title;
    const char* hint;
    const char* submit;
    const char* switch_to_other;
};

const ModeTexts REGISTER_TEXTS{"Создайте аккаунт", "После регистрации, ваши данные будут сохранены в облаке.",
                               "Зарегистрироваться", "Войти, если уже есть аккаунт"};
const ModeTexts LOGIN_TEXTS{"Войдите в аккаунт", "Укажите логин и пароль, чтобы загрузить ваши сохранения.",
                            "Войти", "Создать новый аккаунт"};

// The screen's own look: it does not follow the theme or the accent.
const char* SCREEN_STYLE = R"(
QWidget#AuthScreen {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #0f1116, stop:1 #161b22);
}
QWidget#AuthScreen QLabel { color: #e9edf2; background: transparent; }
QFrame#Card {
    background: rgba(19, 23, 31, 230);
    border: 1px solid #1f2937;
    border-radius: 16px;
    padding: 24px;
}
QWidget#AuthScreen QLabel#AuthTitle { font-size: 20px; font-weight: bold; }
QWidget#AuthScreen QLabel#AuthHint { color: #9ea4aa; }
QWidget#AuthScreen QLabel#AuthError { color: #ff7a7a; }
QWidget#AuthScreen QLabel#AuthServerHint { color: #7d848c; font-size: 11px; }
QLineEdit {
    padding: 12px;
    border: 1px solid #2c3747;
    border-radius: 12px;
    background: #0f141d;
    color: #ffffff;
    font-size: 14px;
}
QLineEdit:focus { border-color: #35d27c; }
QPushButton#AuthSubmit {
    padding: 12px;
    border: none;
    border-radius: 12px;
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #35d27c, stop:1 #2bb36c);
    color: #0b0f15;
    font-weight: bold;
}
QPushButton#AuthModeSwitch {
    background: transparent;
    border: none;
    color: #9ea4aa;
    text-decoration: underline;
    padding: 8px 4px;
}
QPushButton#AuthModeSwitch:hover { color: #cfd4dc; }
)";

// The check is written out for ASCII because QChar's letter-or-digit test would also accept
// Cyrillic and other letters, which the login rule excludes.
bool is_ascii_alnum(char16_t u) {
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

} // namespace

AuthWidget::AuthWidget(std::shared_ptr<AccountManager> accounts, QWidget* parent)
    : QWidget(parent), _accounts(std::move(accounts)) {
    setObjectName(QStringLiteral("AuthScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setFont(ui_font(10));
    setStyleSheet(QString::fromUtf8(SCREEN_STYLE));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->setSpacing(12);
    outer->setAlignment(Qt::AlignCenter);
    outer->addStretch(1);

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("Card"));
    card->setFixedWidth(420);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(12, 12, 12, 12);
    inner->setSpacing(12);

    _title = new QLabel(card);
    _title->setObjectName(QStringLiteral("AuthTitle"));
    _title->setAlignment(Qt::AlignCenter);
    _hint = new QLabel(card);
    _hint->setObjectName(QStringLiteral("AuthHint"));
    _hint->setWordWrap(true);
    server_input = new QLineEdit(card);
    server_input->setObjectName(QStringLiteral("AuthServer"));
    server_input->setPlaceholderText(QStringLiteral("Сервер"));
    server_input->setAccessibleName(QStringLiteral("Сервер"));
    // The address last signed in to, else the one the program was built or started with.
    QString address = _accounts ? _accounts->saved_server() : QString();
    if (address.isEmpty() && _accounts) address = _accounts->server()->base_url();
    server_input->setText(address);
    _server_hint = new QLabel(SERVER_HINT, card);
    _server_hint->setObjectName(QStringLiteral("AuthServerHint"));
    _server_hint->setWordWrap(true);
    // A script or a test that names its server leaves nothing to choose.
    if (_accounts && _accounts->server_fixed()) {
        server_input->setEnabled(false);
        _server_hint->hide();
    }
    login_input = new QLineEdit(card);
    login_input->setPlaceholderText(QStringLiteral("Логин"));
    password_input = new QLineEdit(card);
    password_input->setPlaceholderText(QStringLiteral("Пароль"));
    password_input->setEchoMode(QLineEdit::Password);
    _error = new QLabel(card);
    _error->setObjectName(QStringLiteral("AuthError"));
    _error->setWordWrap(true);
    _error->hide();
    _submit = new QPushButton(card);
    _submit->setObjectName(QStringLiteral("AuthSubmit"));
    _submit->setCursor(Qt::PointingHandCursor);
    QFont submit_font = _submit->font();
    submit_font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    _submit->setFont(submit_font);
    _switch = new QPushButton(card);
    _switch->setObjectName(QStringLiteral("AuthModeSwitch"));
    _switch->setFlat(true);
    _switch->setCursor(Qt::PointingHandCursor);

    inner->addWidget(_title);
    inner->addWidget(_hint);
    inner->addSpacing(6);
    inner->addWidget(server_input);
    inner->addWidget(_server_hint);
    inner->addSpacing(4);
    inner->addWidget(login_input);
    inner->addWidget(password_input);
    inner->addWidget(_error);
    inner->addWidget(_submit);
    inner->addSpacerItem(new QSpacerItem(0, 4, QSizePolicy::Minimum, QSizePolicy::Expanding));
    inner->addWidget(_switch, 0, Qt::AlignHCenter);

    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(2);

    connect(_switch, &QPushButton::clicked, this, &AuthWidget::_toggle_mode);
    connect(_submit, &QPushButton::clicked, this, &AuthWidget::_on_submit);
    connect(server_input, &QLineEdit::returnPressed, this, &AuthWidget::_on_submit);
    // Another address may be a server that registers: the choice comes back until it answers.
    connect(server_input, &QLineEdit::textEdited, this, [this] { _switch->setVisible(true); });
    connect(login_input, &QLineEdit::returnPressed, this, &AuthWidget::_on_submit);
    connect(password_input, &QLineEdit::returnPressed, this, &AuthWidget::_on_submit);
    // The title, hint and button texts are empty until this first call fills them for the starting
    // mode.
    _apply_mode_texts();
}

AuthWidget::~AuthWidget() {
    // A request under way is cancelled; its result has nobody to go to.
    if (_worker) {
        // Disconnecting first means that, while `stop` waits, the worker's signals no longer call
        // this half-destroyed widget's slots. The worker is then deleted explicitly instead of
        // being left to the parent's cleanup.
        _worker->disconnect(this);
        _worker->stop(QDeadlineTimer(AuthWorker::STOP_MS));
        delete _worker.data();
    }
}

bool AuthWidget::busy() const {
    // `_worker` is a guarded pointer that becomes null once the worker is deleted, so the widget
    // counts as busy from the submit until `_on_result` or the destructor deletes the worker.
    return !_worker.isNull();
}

void AuthWidget::_apply_mode_texts() {
    // Any value other than "register" gets the sign-in texts.
    const ModeTexts& texts = _mode == QLatin1String("register") ? REGISTER_TEXTS : LOGIN_TEXTS;
    _title->setText(QString::fromUtf8(texts.title));
    _hint->setText(QString::fromUtf8(texts.hint));
    _submit->setText(QString::fromUtf8(texts.submit));
    _switch->setText(QString::fromUtf8(texts.switch_to_other));
}

void AuthWidget::_toggle_mode() {
    _mode = _mode == QLatin1String("register") ? QStringLiteral("login") : QStringLiteral("register");
    _apply_mode_texts();
    // A message about one mode does not apply to the other, so switching modes clears it.
    _set_error({});
}

void AuthWidget::_set_error(const QString& text) {
    _error->setText(text);
    // The label is hidden when the text is empty or only Unicode spaces, even though that text is
    // still set.
    _error->setVisible(!strip_unicode_space(text).isEmpty());
}

void AuthWidget::_set_busy(bool busy) {
    for (QWidget* w : {static_cast<QWidget*>(login_input), static_cast<QWidget*>(password_input),
                       static_cast<QWidget*>(_submit), static_cast<QWidget*>(_switch)})
        w->setEnabled(!busy);
    // A fixed server stays disabled when busy ends; without this check, re-enabling would make the
    // fixed address editable.
    server_input->setEnabled(!busy && !(_accounts && _accounts->server_fixed()));
}

QString AuthWidget::_input_error(const QString& login_text, const QString& password_text) {
    // Both fields are checked after the surrounding Unicode spaces are stripped, and those same
    // stripped values go to the worker. So " abc " passes as "abc", while "a b" fails because the
    // inner space is not alphanumeric.
    const QString login = strip_unicode_space(login_text), password = strip_unicode_space(password_text);
    if (login.isEmpty() || password.isEmpty()) return QStringLiteral("Введите логин и пароль.");
    // Examples: a 21-character login fails on length, and "Иван" fails on its letters. A password
    // containing "é" (code 0xE9, above 0x7f) fails the ASCII test.
    bool login_ok = login.size() <= 20;
    for (const QChar c : login)
        login_ok = login_ok && is_ascii_alnum(c.unicode());
    if (!login_ok) return QStringLiteral("Логин: до 20 символов, только латиница и цифры, без пробелов.");
    bool password_ok = password.size() <= 100;
    for (const QChar c : password)
        password_ok = password_ok && c.unicode() <= 0x7f;
    if (!password_ok) return QStringLiteral("Пароль: до 100 ASCII-символов.");
    return {};
}

QString AuthWidget::_error_message(const QString& mode, const QString& code) {
    // Order matters: the codes for an unreachable server and for a rejected certificate are
    // checked before the mode-specific ones. The prefix "certificate: " is 13 characters long and
    // "subsonic_error: " is 16, so each `mid` keeps only the server's detail.
    if (AccountManager::_server_unreachable(code)) return SERVER_UNREACHABLE;
    if (code.startsWith(QLatin1String("certificate: ")))
        return QStringLiteral("Сертификат сервера не принят: %1").arg(code.mid(13));
    if (code == QLatin1String("not_a_server") || code == QLatin1String("not_subsonic"))
        return QStringLiteral(
            "По этому адресу отвечает не сервер Tavrin и не Subsonic-сервер. Проверьте адрес.");
    if (code == QLatin1String("registration_unsupported"))
        return QStringLiteral(
            "На этом сервере аккаунты создаёт его администратор. Войдите с его логином и паролем.");
    if (code.startsWith(QLatin1String("subsonic_error: ")))
        return QStringLiteral("Сервер отказал во входе: %1").arg(code.mid(16));
    if (mode == QLatin1String("register") && code == QLatin1String("user_exists"))
        return QStringLiteral("Этот логин уже существует. Войдите через меню входа.");
    if (mode == QLatin1String("login") && code == QLatin1String("invalid_credentials"))
        return QStringLiteral("Введён неверный логин или пароль.");
    // Any code not matched above falls through to the generic retry message, and so does a code
    // paired with the other mode, such as `user_exists` while signing in.
    return QStringLiteral("Не удалось подтвердить аккаунт. Попробуйте ещё раз.");
}

QString AuthWidget::_saved_login_message(const QString& code) {
    // An empty code means there is nothing to say, so `offer_sign_in` then shows no error. Any
    // other code is read as a failure of signing in.
    if (code.isEmpty()) return {};
    if (AccountManager::_server_unreachable(code)) return SERVER_UNREACHABLE;
    return _error_message(QStringLiteral("login"), code);
}

void AuthWidget::offer_sign_in(const QString& login, const QString& message) {
    // While a request runs, the inputs it was started with are left alone.
    if (_worker) return;
    // `_toggle_mode` also clears the error, which is why the message is set only after it.
    if (_mode != QLatin1String("login")) _toggle_mode();
    login_input->setText(login);
    password_input->clear();
    _set_error(message);
}

void AuthWidget::_on_submit() {
    if (_worker) return;
    const QString message = _input_error(login_input->text(), password_input->text());
    if (!message.isEmpty()) {
        _set_error(message);
        return;
    }
    QString server;
    // With a fixed server the address stays an empty string, and the worker gets that empty
    // string.
    if (!(_accounts && _accounts->server_fixed())) {
        const std::optional<QString> base = server_base_from_input(server_input->text());
        if (!base) {
            // An address that cannot be parsed stops the submit here, before the inputs are
            // disabled or a worker exists.
            _set_error(BAD_ADDRESS);
            return;
        }
        server = *base;
    }
    _set_error({});
    _set_busy(true);
    _worker = new AuthWorker(_mode, strip_unicode_space(login_input->text()),
                             strip_unicode_space(password_input->text()), _accounts, this, server);
    // Queued connections make these slots run later in this widget's event loop, not inside the
    // worker's emission.
    connect(_worker, &AuthWorker::finished_with_result, this, &AuthWidget::_on_result, Qt::QueuedConnection);
    connect(_worker, &AuthWorker::server_found, this, &AuthWidget::_on_server_found, Qt::QueuedConnection);
    _worker->start();
}

void AuthWidget::_on_server_found(bool subsonic) {
    // Accounts on a Subsonic server are its administrator's to make: only signing in is offered.
    _switch->setVisible(!subsonic);
    // The mode is forced to sign-in without clearing the error or touching the inputs.
    if (subsonic && _mode != QLatin1String("login")) {
        _mode = QStringLiteral("login");
        _apply_mode_texts();
    }
}

void AuthWidget::_on_result(bool ok, const QString& error) {
    _set_busy(false);
    if (_worker) {
        _worker->wait(); // it has emitted its last signal: only the return is left
        delete _worker.data();
    }
    if (!ok) {
        // The error is mapped with the current mode, which `_on_server_found` may have changed to
        // login since the submit.
        _set_error(_error_message(_mode, error));
        return;
    }
    _set_error({});
    // The inputs were disabled during the request, so the login read here is the same stripped
    // text that was sent.
    emit authenticated(QJsonObject{{QStringLiteral("login"), strip_unicode_space(login_input->text())}});
}

} // namespace tavrin::ui
