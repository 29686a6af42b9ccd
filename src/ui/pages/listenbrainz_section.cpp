#include "ui/pages/listenbrainz_section.h"

#include "core/history/listenbrainz.h"
#include "ui/pages/card_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin::ui {

ListenBrainzSection::ListenBrainzSection(QWidget* parent) : QFrame(parent) {
    style_card(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(12);
    layout->addWidget(card_title(QStringLiteral("Прослушивания"), this));
    QLabel* about = card_label(
        QStringLiteral("ListenBrainz ведёт историю того, что вы слушаете. Трек засчитывается, когда "
                       "прослушана половина или четыре минуты. Токен пользователя есть на странице "
                       "настроек ListenBrainz; для совместимого сервиса (Maloja, Koito) укажите его адрес."),
        9, QStringLiteral("TEXT_SECONDARY"), this);
    about->setWordWrap(true);
    layout->addWidget(about);

    status_label = card_label(QString(), 10, QStringLiteral("TEXT_PRIMARY"), this);
    status_label->setWordWrap(true);
    layout->addWidget(status_label);

    auto* form = new QHBoxLayout();
    form->setSpacing(10);
    token_edit = card_line_edit(this);
    token_edit->setEchoMode(QLineEdit::Password);
    token_edit->setPlaceholderText(QStringLiteral("Токен пользователя ListenBrainz"));
    server_edit = card_line_edit(this);
    server_edit->setPlaceholderText(QString::fromLatin1(listenbrainz::DEFAULT_SERVER));
    connect_btn = outline_button(QStringLiteral("Подключить"), this);
    connect_btn->setEnabled(false);
    form->addWidget(token_edit, 3);
    form->addWidget(server_edit, 2);
    form->addWidget(connect_btn);
    layout->addLayout(form);
    disconnect_btn = outline_button(QStringLiteral("Отключить ListenBrainz"), this);
    disconnect_btn->hide();
    layout->addWidget(disconnect_btn, 0, Qt::AlignLeft);

    connect(token_edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { connect_btn->setEnabled(!text.trimmed().isEmpty()); });
    const auto submit = [this] {
        if (_connection && !token_edit->text().trimmed().isEmpty())
            _connection->connect_token(token_edit->text(), server_edit->text());
    };
    connect(connect_btn, &QPushButton::clicked, this, submit);
    connect(token_edit, &QLineEdit::returnPressed, this, submit);
    connect(disconnect_btn, &QPushButton::clicked, this, [this] {
        if (_connection) _connection->disconnect_service();
    });
    show_state({}, {});
}

void ListenBrainzSection::set_connection(ListenBrainzConnection* connection) {
    _connection = connection;
    if (!connection) return;
    connect(connection, &ListenBrainzConnection::state_changed, this,
            [this](const ListenBrainzConnection::State& state) { show_state(state, _connection->server()); });
    show_state(connection->state(), connection->server());
}

void ListenBrainzSection::show_state(const ListenBrainzConnection::State& state, const QString& server) {
    QString text;
    if (state.busy)
        text = QStringLiteral("Проверка…");
    else if (state.connected)
        text =
            QStringLiteral("Прослушивания отправляются в ListenBrainz") +
            (state.user_name.isEmpty() ? QString() : QStringLiteral(" (аккаунт %1)").arg(state.user_name)) +
            (state.waiting > 0 ? QStringLiteral(". Ждут отправки: %1").arg(state.waiting) : QString()) +
            QStringLiteral(".");
    else
        text = state.error.isEmpty() ? QStringLiteral("Не подключено.") : state.error;
    status_label->setText(text);
    for (QWidget* field : {static_cast<QWidget*>(token_edit), static_cast<QWidget*>(server_edit),
                           static_cast<QWidget*>(connect_btn)})
        field->setVisible(!state.connected);
    disconnect_btn->setVisible(state.connected);
    token_edit->setEnabled(!state.busy);
    connect_btn->setEnabled(!state.busy && !token_edit->text().trimmed().isEmpty());
    if (state.connected) token_edit->clear();
    if (!server.isEmpty() && server_edit->text().isEmpty()) server_edit->setText(server);
}

} // namespace tavrin::ui
