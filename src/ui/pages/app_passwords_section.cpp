#include "ui/pages/app_passwords_section.h"

#include "ui/pages/card_parts.h"
#include "ui/styles/styles.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace {

// The server takes names of up to 100 bytes.
constexpr int MAX_NAME_CHARS = 50;

bool ask_before_revoke(QWidget* parent, const QString& name) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Отозвать пароль приложения"),
                    QStringLiteral("Отозвать пароль «%1»? Программы, которые входят с ним, больше не "
                                   "смогут подключиться к серверу.")
                        .arg(name),
                    QMessageBox::NoButton, parent);
    QPushButton* revoke = box.addButton(QStringLiteral("Отозвать"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == revoke;
}

} // namespace

QString app_password_failure_text(const QString& code) {
    if (code == QLatin1String("not_signed_in"))
        return QStringLiteral("Войдите в аккаунт, чтобы управлять паролями.");
    if (code == QLatin1String("invalid_credentials"))
        return QStringLiteral("Сервер не принял пароль аккаунта. Войдите в аккаунт заново.");
    if (code == QLatin1String("too_many_attempts"))
        return QStringLiteral("Слишком много попыток. Попробуйте позже.");
    if (code == QLatin1String("not_found")) return QStringLiteral("Этот пароль уже отозван.");
    if (code == QLatin1String("network_error")) return QStringLiteral("Не удалось связаться с сервером.");
    if (code.startsWith(QLatin1String("status:")))
        return QStringLiteral("Сервер ответил ошибкой (код %1). Попробуйте позже.").arg(code.mid(7));
    return QStringLiteral("Сервер ответил непонятно. Попробуйте позже.");
}

AppPasswordsSection::AppPasswordsSection(QWidget* parent)
    : QFrame(parent), confirm_revoke(ask_before_revoke) {
    style_card(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(12);

    layout->addWidget(card_title(QStringLiteral("Пароли приложений"), this));

    QLabel* about = card_label(QStringLiteral("Плееры на телефоне и другие программы, которые подключаются к "
                                              "серверу по API Subsonic, входят с паролем приложения вместо "
                                              "пароля аккаунта. Пароль можно отозвать в любой момент."),
                               9, QStringLiteral("TEXT_SECONDARY"), this);
    about->setWordWrap(true);
    layout->addWidget(about);

    _list = new QVBoxLayout;
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(8);
    layout->addLayout(_list);

    auto* create_row = new QHBoxLayout;
    create_row->setContentsMargins(0, 0, 0, 0);
    create_row->setSpacing(10);
    name_edit = card_line_edit(this);
    name_edit->setPlaceholderText(QStringLiteral("Название, например «Телефон»"));
    name_edit->setMaxLength(MAX_NAME_CHARS);
    create_row->addWidget(name_edit, 1);
    create_btn = outline_button(QStringLiteral("Создать пароль приложения"), this);
    create_btn->setEnabled(false);
    create_row->addWidget(create_btn);
    layout->addLayout(create_row);
    connect(name_edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { create_btn->setEnabled(!text.trimmed().isEmpty()); });
    connect(name_edit, &QLineEdit::returnPressed, this, &AppPasswordsSection::_create);
    connect(create_btn, &QPushButton::clicked, this, &AppPasswordsSection::_create);

    new_password_box = new QWidget(this);
    auto* box_layout = new QVBoxLayout(new_password_box);
    box_layout->setContentsMargins(0, 0, 0, 0);
    box_layout->setSpacing(6);
    new_password_title = card_label(QString(), 10, QStringLiteral("TEXT_PRIMARY"), new_password_box);
    box_layout->addWidget(new_password_title);
    auto* password_row = new QHBoxLayout;
    password_row->setContentsMargins(0, 0, 0, 0);
    password_row->setSpacing(10);
    new_password_edit = card_line_edit(new_password_box);
    new_password_edit->setReadOnly(true);
    QFont mono = ui_font(10.5);
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    new_password_edit->setFont(mono);
    password_row->addWidget(new_password_edit, 1);
    copy_btn = outline_button(QStringLiteral("Копировать"), new_password_box);
    password_row->addWidget(copy_btn);
    box_layout->addLayout(password_row);
    QLabel* once = card_label(QStringLiteral("Сохраните его сейчас: больше этот пароль показан не будет."), 9,
                              QStringLiteral("TEXT_SECONDARY"), new_password_box);
    once->setWordWrap(true);
    box_layout->addWidget(once);
    new_password_box->hide();
    layout->addWidget(new_password_box);
    connect(copy_btn, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(new_password_edit->text());
        copy_btn->setText(QStringLiteral("Скопировано"));
    });

    status_label = card_label(QString(), 9, QStringLiteral("TEXT_SECONDARY"), this);
    status_label->setWordWrap(true);
    status_label->hide();
    layout->addWidget(status_label);

    show_list({});
}

void AppPasswordsSection::set_accounts(std::shared_ptr<AccountManager> accounts) {
    delete _client;
    _client = nullptr;
    if (!accounts) return;
    _client = new AppPasswordsClient(std::move(accounts), this);
    connect(_client, &AppPasswordsClient::listed, this, &AppPasswordsSection::show_list);
    connect(_client, &AppPasswordsClient::created, this, &AppPasswordsSection::show_new_password);
    connect(_client, &AppPasswordsClient::failed, this, &AppPasswordsSection::show_failure);
    connect(_client, &AppPasswordsClient::idle, this, [this] {
        create_btn->setEnabled(!name_edit->text().trimmed().isEmpty());
        for (QPushButton* button : revoke_buttons)
            button->setEnabled(true);
    });
    if (isVisible()) _client->refresh();
}

void AppPasswordsSection::show_list(const QList<AppPassword>& passwords) {
    while (QLayoutItem* item = _list->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    revoke_buttons.clear();
    if (passwords.isEmpty()) {
        _list->addWidget(card_label(QStringLiteral("Паролей приложений пока нет."), 10,
                                    QStringLiteral("TEXT_SECONDARY"), this));
        return;
    }
    for (const AppPassword& entry : passwords) {
        auto* row = new QWidget(this);
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 0, 0);
        row_layout->setSpacing(10);
        auto* texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(2);
        QLabel* name = card_label(entry.name.isEmpty() ? QStringLiteral("Без названия") : entry.name, 10,
                                  QStringLiteral("TEXT_PRIMARY"), row);
        name->setTextFormat(Qt::PlainText);
        texts->addWidget(name);
        const QString when = entry.created.isValid()
                                 ? QStringLiteral("Создан ") + entry.created.toLocalTime().toString(
                                                                   QStringLiteral("dd.MM.yyyy, HH:mm"))
                                 : QString();
        texts->addWidget(card_label(when, 8.5, QStringLiteral("TEXT_SECONDARY"), row));
        row_layout->addLayout(texts, 1);
        QPushButton* revoke = outline_button(QStringLiteral("Отозвать"), row);
        connect(revoke, &QPushButton::clicked, this,
                [this, id = entry.id, name = entry.name] { _revoke(id, name); });
        revoke_buttons.push_back(revoke);
        row_layout->addWidget(revoke);
        _list->addWidget(row);
    }
}

void AppPasswordsSection::show_new_password(const AppPassword& entry, const QString& password) {
    new_password_title->setText(QStringLiteral("Новый пароль «%1»:").arg(entry.name));
    new_password_title->setTextFormat(Qt::PlainText);
    new_password_edit->setText(password);
    copy_btn->setText(QStringLiteral("Копировать"));
    new_password_box->show();
    name_edit->clear();
    status_label->hide();
}

void AppPasswordsSection::show_failure(const QString& code) {
    _set_status(app_password_failure_text(code), true);
}

void AppPasswordsSection::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    if (_client) _client->refresh();
}

void AppPasswordsSection::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // Shown once: leaving the page forgets it.
    _forget_new_password();
}

void AppPasswordsSection::_create() {
    const QString name = name_edit->text().trimmed();
    if (!_client || name.isEmpty()) return;
    _forget_new_password();
    status_label->hide();
    create_btn->setEnabled(false);
    _client->create(name);
}

void AppPasswordsSection::_revoke(qint64 id, const QString& name) {
    if (!_client || !confirm_revoke || !confirm_revoke(this, name)) return;
    status_label->hide();
    for (QPushButton* button : revoke_buttons)
        button->setEnabled(false);
    _client->revoke(id);
}

void AppPasswordsSection::_forget_new_password() {
    new_password_edit->clear();
    new_password_box->hide();
}

void AppPasswordsSection::_set_status(const QString& text, bool error) {
    status_label->setText(text);
    status_label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;")
            .arg(error ? QStringLiteral("#ff7a7a") : color(QStringLiteral("TEXT_SECONDARY"))));
    status_label->show();
}

} // namespace tavrin::ui
