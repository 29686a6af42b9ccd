/*
 * Builds the settings page as a scrolling column of cards: accent, theme and scale, playback,
 * integration, two embedded sections, data and about, then the account line, the sync note and the
 * logout button. Buttons and switches report choices through signals. The set_ methods let the
 * owner show stored values, kept in _accent, _theme, _scale and _replaygain, which _style_swatches
 * and _style_choices turn into style sheets. A swatch click also applies the accent to Theme
 * directly, while theme, scale and ReplayGain choices are only recorded and emitted. The Discord
 * switch stays off and disabled while set_discord_available(false) is in effect.
 */
#include "ui/pages/settings_page.h"

#include "ui/pages/app_passwords_section.h"
#include "ui/pages/card_parts.h"
#include "ui/pages/listens_section.h"
#include "ui/styles/styles.h"
#include "ui/styles/theme.h"
#include "ui/widgets/toggle_switch.h"

#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace tavrin::ui {

namespace {

// The property under which each swatch keeps its preset colour, read back by _style_swatches to
// find the selected one.
const char* const SWATCH_COLOR = "swatchColor";

QString accent_key(const QString& value) {
    // Accent comparisons ignore case and surrounding spaces, so " #ab12cd " and "#AB12CD" select
    // the same swatch.
    return value.trimmed().toUpper();
}

QHBoxLayout* row_layout(int spacing) {
    // Parentless; each card takes it with addItem, and the card's layout then owns it.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace

const QString& SettingsPage::DISCORD_NOT_CONFIGURED_TEXT() {
    // Shown both as the note under the Discord row and as the switch's tooltip while Discord is
    // unavailable; the function-local static builds it once.
    static const QString text = QStringLiteral(
        "Discord Rich Presence не настроен в этой сборке: нет идентификатора приложения Discord. "
        "Задайте его при сборке (параметр CMake TAVRIN_DISCORD_CLIENT_ID) или в переменной окружения "
        "TAVRIN_DISCORD_CLIENT_ID и перезапустите приложение.");
    return text;
}

const std::vector<std::pair<QString, double>>& SettingsPage::SCALE_PRESETS() {
    // The order of this list is the order of scale_buttons, and _style_choices pairs the two by
    // index.
    static const std::vector<std::pair<QString, double>> presets = {
        {QStringLiteral("75%"), 0.75},
        {QStringLiteral("100%"), 1.0},
        {QStringLiteral("125%"), 1.25},
        {QStringLiteral("150%"), 1.5},
    };
    return presets;
}

SettingsPage::SettingsPage(QWidget* parent) : QWidget(parent) {
    follow_accent(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll = make_page_scroll_area(this);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("settingsContent"));
    content->setStyleSheet(QStringLiteral("QWidget#settingsContent { background: transparent; }"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(30, 20, 30, 20);
    column->setSpacing(20);

    auto* heading = new QLabel(QStringLiteral("Настройки"), content);
    heading->setFont(ui_font(20, true));
    heading->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(color(QStringLiteral("TEXT_PRIMARY"))));
    column->addWidget(heading);

    // Accent.
    QWidget* accent_card = _card(QStringLiteral("Цвет акцента"), content);
    auto* swatch_row = row_layout(10);
    for (const AccentPreset& preset : ACCENT_COLOR_PRESETS()) {
        auto* swatch = new QPushButton(accent_card);
        swatch->setFixedSize(32, 32);
        swatch->setFocusPolicy(Qt::NoFocus);
        swatch->setCursor(Qt::PointingHandCursor);
        swatch->setToolTip(preset.title);
        swatch->setProperty(SWATCH_COLOR, preset.color);
        // The preset colour is captured by value. A click applies it to Theme, checks the swatch,
        // then tells the owner.
        connect(swatch, &QPushButton::clicked, this, [this, colour = preset.color] {
            Theme::instance().set_accent(colour);
            set_selected_accent(colour);
            emit accent_changed(colour);
        });
        swatches.push_back(swatch);
        swatch_row->addWidget(swatch);
    }
    swatch_row->addStretch(1);
    accent_card->layout()->addItem(swatch_row);
    column->addWidget(accent_card);

    // Theme and scale.
    QWidget* look_card = _card(QStringLiteral("Тема"), content);
    auto* theme_row = row_layout(10);
    for (const auto& [theme, text] : {std::pair{QStringLiteral("dark"), QStringLiteral("Тёмная")},
                                      std::pair{QStringLiteral("light"), QStringLiteral("Светлая")}}) {
        QPushButton* button = _choice_button(text, look_card);
        // A theme click only records and emits the choice; the note below says it takes effect
        // after a restart.
        connect(button, &QPushButton::clicked, this, [this, theme = theme] {
            set_selected_theme(theme);
            emit theme_changed(theme);
        });
        // Keyed by "dark" and "light"; _style_choices highlights the button whose key equals
        // _theme.
        theme_buttons[theme] = button;
        theme_row->addWidget(button);
    }
    theme_row->addStretch(1);
    look_card->layout()->addItem(theme_row);
    look_card->layout()->addWidget(card_title(QStringLiteral("Масштаб интерфейса"), look_card));
    auto* scale_row = row_layout(10);
    for (const auto& [text, value] : SCALE_PRESETS()) {
        QPushButton* button = _choice_button(text, look_card);
        connect(button, &QPushButton::clicked, this, [this, value = value] {
            set_selected_scale(value);
            emit scale_changed(value);
        });
        // Pushed in preset order so that scale_buttons[i] matches SCALE_PRESETS()[i].
        scale_buttons.push_back(button);
        scale_row->addWidget(button);
    }
    scale_row->addStretch(1);
    look_card->layout()->addItem(scale_row);
    QLabel* note = card_label(QStringLiteral("Тема и масштаб применяются после перезапуска приложения."), 9,
                              QStringLiteral("TEXT_SECONDARY"), look_card);
    note->setWordWrap(true);
    look_card->layout()->addWidget(note);
    column->addWidget(look_card);

    // Playback.
    QWidget* playback_card = _card(QStringLiteral("Воспроизведение"), content);
    playback_card->layout()->addWidget(card_title(QStringLiteral("ReplayGain"), playback_card));
    auto* replaygain_row = row_layout(10);
    for (const auto& [mode, text] : {std::pair{QStringLiteral("off"), QStringLiteral("Выключено")},
                                     std::pair{QStringLiteral("track"), QStringLiteral("По треку")},
                                     std::pair{QStringLiteral("album"), QStringLiteral("По альбому")}}) {
        QPushButton* button = _choice_button(text, playback_card);
        connect(button, &QPushButton::clicked, this, [this, mode = mode] {
            set_replaygain_mode(mode);
            emit replaygain_mode_changed(mode);
        });
        // The keys of this map are also the valid modes: set_replaygain_mode falls back to "album"
        // for any other value.
        replaygain_buttons[mode] = button;
        replaygain_row->addWidget(button);
    }
    replaygain_row->addStretch(1);
    playback_card->layout()->addItem(replaygain_row);
    auto* preamp_row = row_layout(10);
    preamp_row->addWidget(card_label(QStringLiteral("Предусиление для треков без ReplayGain"), 10,
                                     QStringLiteral("TEXT_PRIMARY"), playback_card));
    preamp_row->addStretch(1);
    preamp_box = new QDoubleSpinBox(playback_card);
    // The box keeps values between -15 and 15 dB, in steps of 0.5 with one decimal; larger values
    // are clamped by the box.
    preamp_box->setRange(-15.0, 15.0);
    preamp_box->setSingleStep(0.5);
    preamp_box->setDecimals(1);
    preamp_box->setSuffix(QStringLiteral(" дБ"));
    preamp_box->setFixedHeight(30);
    preamp_box->setFont(ui_font(9.5));
    preamp_box->setStyleSheet(
        QStringLiteral("QDoubleSpinBox { background: transparent; border: 1px solid %1; border-radius: 6px;"
                       " color: %2; padding: 0 8px; }")
            .arg(color(QStringLiteral("BORDER")), color(QStringLiteral("TEXT_PRIMARY"))));
    // Every change, typed or stepped, is forwarded at once. set_replaygain_preamp blocks this
    // signal so a stored value is not echoed back.
    connect(preamp_box, &QDoubleSpinBox::valueChanged, this, &SettingsPage::replaygain_preamp_changed);
    preamp_row->addWidget(preamp_box);
    playback_card->layout()->addItem(preamp_row);
    column->addWidget(playback_card);

    // Integration.
    QWidget* integration_card = _card(QStringLiteral("Интеграция"), content);
    auto* discord_row = row_layout(10);
    discord_row->addWidget(card_label(QStringLiteral("Discord Rich Presence"), 10,
                                      QStringLiteral("TEXT_PRIMARY"), integration_card));
    discord_row->addStretch(1);
    discord_switch = new ToggleSwitch(integration_card);
    connect(discord_switch, &ToggleSwitch::toggled, this, &SettingsPage::discord_rpc_toggled);
    discord_row->addWidget(discord_switch);
    integration_card->layout()->addItem(discord_row);
    discord_note =
        card_label(DISCORD_NOT_CONFIGURED_TEXT(), 9, QStringLiteral("TEXT_SECONDARY"), integration_card);
    discord_note->setWordWrap(true);
    discord_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until set_discord_available(false) shows it.
    discord_note->hide();
    integration_card->layout()->addWidget(discord_note);
    _add_lrclib_row(integration_card);
    column->addWidget(integration_card);

    app_passwords = new AppPasswordsSection(content);
    column->addWidget(app_passwords);
    listens = new ListensSection(content);
    column->addWidget(listens);

    // Data.
    QWidget* data_card = _card(QStringLiteral("Данные"), content);
    auto* cache_row = row_layout(10);
    cache_row->addWidget(card_label(QStringLiteral("Кеш обложек и библиотеки"), 10,
                                    QStringLiteral("TEXT_PRIMARY"), data_card));
    cache_row->addStretch(1);
    clear_cache_btn = new QPushButton(QStringLiteral("Очистить кеш"), data_card);
    clear_cache_btn->setFixedHeight(30);
    clear_cache_btn->setCursor(Qt::PointingHandCursor);
    clear_cache_btn->setFont(ui_font(9.5));
    clear_cache_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: 1px solid %1; border-radius: 6px;"
                       " color: %2; padding: 0 12px; }"
                       "QPushButton:hover { border-color: %3; color: %3; }")
            .arg(color(QStringLiteral("BORDER")), color(QStringLiteral("TEXT_SECONDARY")),
                 color(QStringLiteral("TEXT_PRIMARY"))));
    connect(clear_cache_btn, &QPushButton::clicked, this, &SettingsPage::cache_cleared);
    cache_row->addWidget(clear_cache_btn);
    data_card->layout()->addItem(cache_row);
    column->addWidget(data_card);

    // About.
    QWidget* about_card = _card(QStringLiteral("О приложении"), content);
    version_label = card_label(QString(), 9, QStringLiteral("TEXT_SECONDARY"), about_card);
    about_card->layout()->addWidget(version_label);
    column->addWidget(about_card);

    // The stretch pushes the account line, the sync note and the logout button to the bottom when
    // the cards are shorter than the viewport.
    column->addStretch(1);
    account_label = card_label(QString(), 9.5, QStringLiteral("TEXT_PRIMARY"), content);
    account_label->hide();
    column->addWidget(account_label);
    sync_note = card_label(QString(), 9, QStringLiteral("TEXT_SECONDARY"), content);
    sync_note->setWordWrap(true);
    sync_note->hide();
    column->addWidget(sync_note);
    logout_btn = new QPushButton(QStringLiteral("Выйти из аккаунта"), content);
    logout_btn->setFixedHeight(36);
    logout_btn->setCursor(Qt::PointingHandCursor);
    logout_btn->setFont(ui_font(10));
    logout_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: 1px solid %1; border-radius: 8px;"
                       " color: %2; }"
                       "QPushButton:hover { border-color: #ff7a7a; color: #ff7a7a; }")
            .arg(color(QStringLiteral("BORDER")), color(QStringLiteral("TEXT_SECONDARY"))));
    connect(logout_btn, &QPushButton::clicked, this, &SettingsPage::logout_clicked);
    column->addWidget(logout_btn);

    scroll->setWidget(content);
    // Without autofill the viewport paints no background of its own, so the page behind shows
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    // Styles the controls from the initial selection; with an empty _accent no swatch is checked.
    _style_swatches();
    _style_choices();
}

QWidget* SettingsPage::_card(const QString& title, QWidget* parent) {
    auto* card = new QFrame(parent);
    style_card(card);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(12);
    layout->addWidget(card_title(title, card));
    return card;
}

QPushButton* SettingsPage::_choice_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(32);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(ui_font(9.5));
    return button;
}

void SettingsPage::set_selected_accent(const QString& accent) {
    _accent = accent;
    _style_swatches();
}

void SettingsPage::set_selected_theme(const QString& theme) {
    // Any value other than "light", empty or unknown included, selects dark.
    _theme = theme == QLatin1String("light") ? QStringLiteral("light") : QStringLiteral("dark");
    _style_choices();
}

void SettingsPage::set_selected_scale(double scale) {
    // A non-finite scale becomes 1.0. A finite value more than 0.01 away from every preset leaves
    // all scale buttons plain.
    _scale = std::isfinite(scale) ? scale : 1.0;
    _style_choices();
}

void SettingsPage::set_version(const QString& version) {
    version_label->setText(QStringLiteral("Версия ") + version);
}

void SettingsPage::set_account(const QString& login) {
    account_label->setText(QStringLiteral("Аккаунт: ") + login);
    account_label->setVisible(!login.isEmpty());
}

void SettingsPage::set_waiting_changes(int changes, bool server_away) {
    // The note shows only when changes are waiting and the server is away. For example, 3 changes
    // while the server is away show it; 0 changes, or a server that answers, hide it without
    // clearing the old text.
    const bool show = changes > 0 && server_away;
    if (show)
        sync_note->setText(
            QStringLiteral("Сервер не отвечает. Изменений ждут отправки: %1 — они сохранены на этом "
                           "компьютере и будут отправлены, когда сервер ответит.")
                .arg(changes));
    sync_note->setVisible(show);
}

void SettingsPage::set_replaygain_mode(const QString& mode) {
    _replaygain = replaygain_buttons.count(mode) ? mode : QStringLiteral("album");
    _style_choices();
}

void SettingsPage::set_replaygain_preamp(double db) {
    // A NaN or infinite value shows as 0 dB.
    const double value = std::isfinite(db) ? db : 0.0;
    // The box that already shows it is left alone: the user may be typing in it.
    if (preamp_box->value() == value) return;
    // The blocker keeps this programmatic change from emitting replaygain_preamp_changed.
    const QSignalBlocker quiet(preamp_box);
    preamp_box->setValue(value);
}

void SettingsPage::set_discord_rpc_enabled(bool on) {
    // A stored "on" stays off while Discord is unavailable.
    discord_switch->set_checked(on && _discord_available);
}

void SettingsPage::set_discord_available(bool available) {
    // The flag is stored first, so a later set_discord_rpc_enabled cannot turn the switch on while
    // it is unavailable.
    _discord_available = available;
    if (!available) discord_switch->set_checked(false);
    discord_switch->setEnabled(available);
    discord_switch->setCursor(available ? Qt::PointingHandCursor : Qt::ArrowCursor);
    discord_switch->setToolTip(available ? QString() : DISCORD_NOT_CONFIGURED_TEXT());
    discord_note->setVisible(!available);
}

void SettingsPage::apply_accent() {
    // Only the choice buttons use PRIMARY, so only they are restyled. The swatches show fixed
    // preset colours, and the switch is only repainted.
    _style_choices();
    discord_switch->update();
}

void SettingsPage::_style_swatches() {
    const QString selected = _accent.isEmpty() ? QString() : accent_key(_accent);
    for (QPushButton* swatch : swatches) {
        const QString colour = swatch->property(SWATCH_COLOR).toString();
        // Only the swatch whose preset matches _accent gets the check mark and a TEXT_PRIMARY
        // border. The others get a transparent border that shows only on hover, and a radius of 16
        // on 32 px draws each swatch as a circle.
        const bool on = !selected.isEmpty() && accent_key(colour) == selected;
        swatch->setText(on ? QStringLiteral("✓") : QString());
        swatch->setStyleSheet(
            on ? QStringLiteral("QPushButton { background: %1; border: 2px solid %2; border-radius: 16px;"
                                " color: #000000; font-weight: bold; font-size: 13px; }")
                     .arg(colour, color(QStringLiteral("TEXT_PRIMARY")))
               : QStringLiteral("QPushButton { background: %1; border: 2px solid transparent;"
                                " border-radius: 16px; }"
                                "QPushButton:hover { border-color: %2; }")
                     .arg(colour, color(QStringLiteral("TEXT_PRIMARY"))));
    }
}

void SettingsPage::_style_choices() {
    // Both sheets are built once per call from the current palette. The selected one fills with
    // PRIMARY.
    const QString selected_style =
        QStringLiteral("QPushButton { background: %1; border: none; border-radius: 16px; color: #000000;"
                       " font-weight: 600; padding: 0 14px; }")
            .arg(color(QStringLiteral("PRIMARY")));
    const QString plain_style =
        QStringLiteral("QPushButton { background: transparent; border: 1px solid %1; border-radius: 16px;"
                       " color: %2; padding: 0 14px; }"
                       "QPushButton:hover { border-color: %3; color: %3; }")
            .arg(color(QStringLiteral("BORDER")), color(QStringLiteral("TEXT_SECONDARY")),
                 color(QStringLiteral("TEXT_PRIMARY")));
    for (const auto& [mode, button] : replaygain_buttons)
        button->setStyleSheet(mode == _replaygain ? selected_style : plain_style);
    for (const auto& [theme, button] : theme_buttons)
        button->setStyleSheet(theme == _theme ? selected_style : plain_style);
    for (size_t i = 0; i < scale_buttons.size(); ++i)
        scale_buttons[i]->setStyleSheet(std::abs(SCALE_PRESETS()[i].second - _scale) < 0.01 ? selected_style
                                                                                            : plain_style);
}

void SettingsPage::_add_lrclib_row(QWidget* card) {
    // The LRCLIB row goes into the integration card below the Discord row, followed by a note on
    // what the outside service receives.
    auto* row = row_layout(10);
    row->addWidget(
        card_label(QStringLiteral("Тексты песен из LRCLIB"), 10, QStringLiteral("TEXT_PRIMARY"), card));
    row->addStretch(1);
    lrclib_switch = new ToggleSwitch(card);
    connect(lrclib_switch, &ToggleSwitch::toggled, this, &SettingsPage::lrclib_toggled);
    row->addWidget(lrclib_switch);
    card->layout()->addItem(row);
    QLabel* note =
        card_label(QStringLiteral("Для песен без текста на сервере Tavrin спросит lrclib.net: этот "
                                  "сторонний сервис узнает название, исполнителя и альбом того, что вы "
                                  "слушаете."),
                   9, QStringLiteral("TEXT_SECONDARY"), card);
    note->setWordWrap(true);
    card->layout()->addWidget(note);
}

void SettingsPage::set_lrclib_enabled(bool on) {
    lrclib_switch->set_checked(on);
}

} // namespace tavrin::ui
