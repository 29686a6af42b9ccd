// The settings page in both themes: one full page each, one of a build without a Discord
// application id, one with changes waiting for the server, and a contact sheet with every accent chosen in
// turn (the page built after the accent was set, as a click restyles it); and the switch off, half-way and
// on, in both themes and at three times its size.

#include "pictures.h"

#include "core/app/app_config.h"
#include "ui/pages/app_passwords_section.h"
#include "ui/pages/listens_section.h"
#include "ui/pages/settings_page.h"
#include "ui/styles/styles.h"
#include "ui/widgets/toggle_switch.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace tavrin::render {

namespace {

// `shots` laid out in rows of `columns`, each scaled to `cell`.
QPixmap contact_sheet(const QList<QPixmap>& shots, int columns, QSize cell, const QColor& background) {
    const int rows = (int(shots.size()) + columns - 1) / columns;
    QPixmap sheet(columns * cell.width(), rows * cell.height());
    sheet.fill(background);
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < shots.size(); ++i)
        painter.drawPixmap(QRect(QPoint((i % columns) * cell.width(), (i / columns) * cell.height()), cell),
                           shots[i]);
    return sheet;
}

} // namespace

void settings_pages(Context& ctx) {
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        QList<QPixmap> shots;
        for (const ui::AccentPreset& preset : ui::ACCENT_COLOR_PRESETS()) {
            ui::set_theme(theme);
            ui::set_accent_color(preset.color);
            ui::apply_palette(*qApp);
            ui::SettingsPage page;
            page.set_version(AppConfig().app_version);
            page.set_selected_accent(preset.color);
            page.set_selected_theme(theme);
            page.set_selected_scale(1.25);
            page.set_discord_rpc_enabled(shots.size() % 2 == 1);
            page.set_account(QStringLiteral("listener"));
            shots.append(page_shot(page));
        }
        ctx.save("page_settings_" + theme, shots.front());
        {
            // A build without a Discord application id: the switch disabled, with its note.
            ui::set_accent_color(ui::DEFAULT_ACCENT);
            ui::apply_palette(*qApp);
            ui::SettingsPage page;
            page.set_version(AppConfig().app_version);
            page.set_selected_accent(ui::DEFAULT_ACCENT);
            page.set_selected_theme(theme);
            page.set_selected_scale(1.0);
            page.set_discord_rpc_enabled(true);
            page.set_discord_available(false);
            ctx.save("page_settings_presence_not_configured_" + theme, page_shot(page));
            // Changes made while the server does not answer: the account line's quiet note.
            page.set_account(QStringLiteral("listener"));
            page.set_waiting_changes(3, true);
            ListenServiceConnection::State listens;
            listens.connected = true;
            listens.user_name = QStringLiteral("listener");
            listens.waiting = 2;
            page.listens->show_listenbrainz(listens, {});
            listens.waiting = 0;
            page.listens->show_lastfm(listens);
            page_shot(page);
            page.scroll->verticalScrollBar()->setValue(page.scroll->verticalScrollBar()->maximum());
            QApplication::processEvents();
            ctx.save("page_settings_changes_waiting_" + theme, page.grab());
        }
        ctx.save("page_settings_accents_" + theme,
                 contact_sheet(shots, 5, QSize(550, 350), QColor(ui::color(QStringLiteral("BACKGROUND")))));
    }
}

void settings_app_passwords(Context& ctx) {
    const QDateTime created = QDateTime(QDate(2026, 3, 14), QTime(19, 5), Qt::LocalTime);
    const QList<AppPassword> passwords = {
        {1, QStringLiteral("Телефон"), created.toUTC()},
        {2, QStringLiteral("Ноутбук на даче"), created.addDays(40).toUTC()},
        {3, QStringLiteral("Feishin"), created.addDays(97).addSecs(3600).toUTC()},
    };
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        ui::set_theme(theme);
        ui::set_accent_color(ui::ACCENT_COLOR_PRESETS().front().color);
        ui::apply_palette(*qApp);
        {
            // A fresh account: no passwords yet, a name being typed.
            ui::SettingsPage page;
            page.set_selected_theme(theme);
            page_shot(page);
            page.app_passwords->name_edit->setText(QStringLiteral("Телефон"));
            page.scroll->ensureWidgetVisible(page.app_passwords, 0, 20);
            ctx.save("page_settings_app_passwords_empty_" + theme, page_shot(page));
        }
        ui::SettingsPage page;
        page.set_selected_theme(theme);
        page.app_passwords->show_list(passwords);
        page.app_passwords->show_new_password(passwords.back(), QStringLiteral("k7Qm2xVt9RbL4wZp8NcE3hYd"));
        page_shot(page);
        page.scroll->ensureWidgetVisible(page.app_passwords, 0, 20);
        ctx.save("page_settings_app_passwords_" + theme, page_shot(page));
        page.app_passwords->show_failure(QStringLiteral("network_error"));
        ctx.save("page_settings_app_passwords_failed_" + theme, page_shot(page));
    }
}

void toggle_switch_states(Context& ctx) {
    QList<QPixmap> strips;
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        ui::set_theme(theme);
        QWidget strip;
        strip.setAutoFillBackground(true);
        QPalette pal = strip.palette();
        pal.setColor(QPalette::Window, QColor(ui::color(QStringLiteral("SURFACE"))));
        strip.setPalette(pal);
        strip.resize(3 * 60 + 16, 40);
        int x = 16;
        for (double pos : {0.0, 0.5, 1.0}) {
            auto* toggle = new ui::ToggleSwitch(&strip);
            toggle->set_knob_pos(pos);
            toggle->move(x, 8);
            x += 60;
        }
        const QPixmap shot = strip.grab();
        strips.append(shot.scaled(shot.size() * 3, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    const int width = strips.front().width();
    QPixmap both(width, strips.front().height() * 2);
    QPainter painter(&both);
    painter.drawPixmap(0, 0, strips[0]);
    painter.drawPixmap(0, strips[0].height(), strips[1]);
    painter.end();
    ctx.save(QStringLiteral("toggle_switch_states"), both);
}

} // namespace tavrin::render
