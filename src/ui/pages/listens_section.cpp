#include "ui/pages/listens_section.h"

#include "core/history/lastfm_connection.h"
#include "core/history/listenbrainz.h"
#include "core/history/listenbrainz_connection.h"
#include "ui/pages/card_parts.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace {

QString connected_text(const QString& service, const ListenServiceConnection::State& state) {
    return QStringLiteral("Прослушивания отправляются в %1").arg(service) +
           (state.user_name.isEmpty() ? QString() : QStringLiteral(" (аккаунт %1)").arg(state.user_name)) +
           (state.waiting > 0 ? QStringLiteral(". Ждут отправки: %1").arg(state.waiting) : QString()) +
           QStringLiteral(".");
}

} // namespace

ListensSection::ListensSection(QWidget* parent) : QFrame(parent) {
    style_card(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(12);
    layout->addWidget(card_title(QStringLiteral("Прослушивания"), this));
    QLabel* about = card_label(
        QStringLiteral("ListenBrainz и Last.fm ведут историю того, что вы слушаете. Трек засчитывается, "
                       "когда прослушана половина или четыре минуты."),
        9, QStringLiteral("TEXT_SECONDARY"), this);
    about->setWordWrap(true);
    layout->addWidget(about);

    layout->addWidget(card_label(QStringLiteral("ListenBrainz"), 10, QStringLiteral("TEXT_PRIMARY"), this));
    listenbrainz_status = card_label(QString(), 9, QStringLiteral("TEXT_SECONDARY"), this);
    listenbrainz_status->setWordWrap(true);
    layout->addWidget(listenbrainz_status);
    auto* form = new QHBoxLayout();
    form->setSpacing(10);
    token_edit = card_line_edit(this);
    token_edit->setEchoMode(QLineEdit::Password);
    token_edit->setPlaceholderText(QStringLiteral("Токен пользователя (на странице настроек ListenBrainz)"));
    server_edit = card_line_edit(this);
    server_edit->setPlaceholderText(QString::fromLatin1(listenbrainz::DEFAULT_SERVER));
    server_edit->setToolTip(
        QStringLiteral("Адрес совместимого сервиса (Maloja, Koito); пусто — ListenBrainz"));
    connect_btn = outline_button(QStringLiteral("Подключить"), this);
    connect_btn->setEnabled(false);
    form->addWidget(token_edit, 3);
    form->addWidget(server_edit, 2);
    form->addWidget(connect_btn);
    layout->addLayout(form);
    disconnect_btn = outline_button(QStringLiteral("Отключить ListenBrainz"), this);
    layout->addWidget(disconnect_btn, 0, Qt::AlignLeft);

    layout->addWidget(card_label(QStringLiteral("Last.fm"), 10, QStringLiteral("TEXT_PRIMARY"), this));
    lastfm_status = card_label(QString(), 9, QStringLiteral("TEXT_SECONDARY"), this);
    lastfm_status->setWordWrap(true);
    lastfm_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lastfm_status);
    lastfm_connect_btn = outline_button(QStringLiteral("Подключить Last.fm"), this);
    lastfm_disconnect_btn = outline_button(QStringLiteral("Отключить Last.fm"), this);
    auto* fm_row = new QHBoxLayout();
    fm_row->addWidget(lastfm_connect_btn);
    fm_row->addWidget(lastfm_disconnect_btn);
    fm_row->addStretch(1);
    layout->addLayout(fm_row);

    connect(token_edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { connect_btn->setEnabled(!text.trimmed().isEmpty()); });
    const auto submit = [this] {
        if (_listenbrainz && !token_edit->text().trimmed().isEmpty())
            _listenbrainz->connect_token(token_edit->text(), server_edit->text());
    };
    connect(connect_btn, &QPushButton::clicked, this, submit);
    connect(token_edit, &QLineEdit::returnPressed, this, submit);
    connect(disconnect_btn, &QPushButton::clicked, this, [this] {
        if (_listenbrainz) _listenbrainz->disconnect_service();
    });
    connect(lastfm_connect_btn, &QPushButton::clicked, this, [this] {
        if (_lastfm) _lastfm->begin_authorization();
    });
    connect(lastfm_disconnect_btn, &QPushButton::clicked, this, [this] {
        if (_lastfm) _lastfm->disconnect_service();
    });
    show_listenbrainz({}, {});
    State unconfigured;
    unconfigured.configured = false;
    show_lastfm(unconfigured);
}

void ListensSection::set_connections(ListenBrainzConnection* listenbrainz, LastfmConnection* lastfm) {
    _listenbrainz = listenbrainz;
    _lastfm = lastfm;
    if (listenbrainz) {
        connect(listenbrainz, &ListenServiceConnection::state_changed, this,
                [this](const State& state) { show_listenbrainz(state, _listenbrainz->server()); });
        show_listenbrainz(listenbrainz->state(), listenbrainz->server());
    }
    if (lastfm) {
        connect(lastfm, &ListenServiceConnection::state_changed, this, &ListensSection::show_lastfm);
        connect(lastfm, &LastfmConnection::approval_page_ready, this,
                [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
        show_lastfm(lastfm->state());
    }
}

void ListensSection::show_listenbrainz(const State& state, const QString& server) {
    listenbrainz_status->setText(state.busy        ? QStringLiteral("Проверка…")
                                 : state.connected ? connected_text(QStringLiteral("ListenBrainz"), state)
                                 : state.error.isEmpty() ? QStringLiteral("Не подключено.")
                                                         : state.error);
    for (QWidget* field : {static_cast<QWidget*>(token_edit), static_cast<QWidget*>(server_edit),
                           static_cast<QWidget*>(connect_btn)})
        field->setVisible(!state.connected);
    disconnect_btn->setVisible(state.connected);
    token_edit->setEnabled(!state.busy);
    if (state.connected) token_edit->clear();
    connect_btn->setEnabled(!state.busy && !token_edit->text().trimmed().isEmpty());
    if (!server.isEmpty() && server_edit->text().isEmpty()) server_edit->setText(server);
}

void ListensSection::show_lastfm(const State& state) {
    QString text;
    if (!state.configured)
        text = QStringLiteral("Last.fm не настроен в этой сборке: нет ключа приложения Last.fm. Задайте "
                              "TAVRIN_LASTFM_API_KEY и TAVRIN_LASTFM_API_SECRET при сборке или в переменных "
                              "окружения и перезапустите приложение.");
    else if (state.connected)
        text = connected_text(QStringLiteral("Last.fm"), state);
    else if (!state.note.isEmpty())
        text = state.note;
    else if (state.busy)
        text = QStringLiteral("Связь с Last.fm…");
    else
        text = state.error.isEmpty() ? QStringLiteral("Не подключено.") : state.error;
    lastfm_status->setText(text);
    lastfm_connect_btn->setVisible(state.configured && !state.connected);
    lastfm_connect_btn->setEnabled(!state.busy);
    lastfm_disconnect_btn->setVisible(state.configured && state.connected);
}

} // namespace tavrin::ui
