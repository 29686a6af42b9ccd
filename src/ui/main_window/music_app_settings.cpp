// The app settings, held by the settings store: read before any widget is built, changed by
// every Part that records something, written back whole (debounced, flushed at close), merged
// from the account's record, and the appearance changes they bring: the accent at once, the
// theme and the scale through a restart.

#include "ui/main_window/music_app.h"

#include "core/account_data/account_data_store.h"
#include "core/app/relaunch.h"
#include "core/player/player_controller.h"
#include "core/player/replay_gain_settings.h"
#include "core/settings/settings_store.h"
#include "integrations/discord/presence_controller.h"
#include "ui/main_window/top_bar.h"
#include "ui/pages/album_page.h"
#include "ui/pages/all_artists_page.h"
#include "ui/pages/artist_page.h"
#include "ui/pages/search_results_page.h"
#include "ui/pages/settings_page.h"
#include "ui/playback_controls.h"
#include "ui/sidebar/sidebar.h"
#include "ui/styles/styles.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace tavrin::ui {

namespace {

constexpr int DISCORD_START_DELAY_MS = 500;

std::optional<bool> flag_in(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

} // namespace

void MusicApp::_load_settings() {
    _settings->load();
    set_accent_color(_settings->text("accent_color", get_accent()));
    set_theme(_settings->text("theme", QStringLiteral("dark")));
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) apply_palette(*app);
    const auto& record = _settings->record();
    const auto device = record.find("audio_output_device_id");
    if (device != record.end() && device->is_string())
        _audio_device_id = QString::fromStdString(device->get<std::string>());
}

void MusicApp::_apply_loaded_settings() {
    // The page marks the accent in effect: a stored value that is no colour fell back to the
    // default accent, and that is what the window shows.
    _settings_page->set_selected_accent(get_accent());
    _settings_page->set_selected_theme(_settings->text("theme", QStringLiteral("dark")));
    _settings_page->set_selected_scale(_settings->number("ui_scale").value_or(1.0));
    // The switch shows the stored choice; the presence connects a moment after the window is up.
    // A build without a Discord application id cannot show it: the switch is disabled and says
    // why, and the stored choice stays as it is for the user's other machines.
    _settings_page->set_discord_available(_presence->configured());
    _settings_page->set_discord_rpc_enabled(_settings->flag("discord_rpc", false));
    _settings_page->set_replaygain_mode(replaygain_mode_text(stored_replaygain_mode(*_settings)));
    _settings_page->set_replaygain_preamp(stored_replaygain_preamp_db(*_settings));
    follow_replaygain_settings(*_settings, *player);
    _presence->follow_setting(DISCORD_START_DELAY_MS);
    const bool shuffle_on = _settings->flag("shuffle", false);
    player->set_shuffle(shuffle_on);
    _controls->set_shuffle(shuffle_on);
    const QString repeat = _settings->text("repeat", PlayerController::REPEAT_OFF);
    if (player->set_repeat_mode(repeat)) _controls->set_repeat(repeat);
}

void MusicApp::_save_ui_state(const Json& updates) {
    _settings->update(updates, !_closing);
}

void MusicApp::_save_settings() {
    const auto device = player->preferred_audio_output_id();
    _settings->update({{"audio_output_device_id", device ? Json(device->toStdString()) : Json(nullptr)}},
                      !_closing);
    _settings->flush();
}

void MusicApp::_apply_synced_settings(const Json& incoming) {
    if (!incoming.is_object() || incoming.empty()) return;
    const QStringList changed = _settings->merge_synced(incoming);
    const QString accent = _settings->text("accent_color");
    if (changed.contains(QStringLiteral("accent_color")) && !accent.isEmpty()) {
        set_accent_color(accent);
        _refresh_accent_widgets();
        _settings_page->set_selected_accent(get_accent());
    }
    if (const auto volume = incoming.find("volume"); volume != incoming.end() && volume->is_number()) {
        const int value = int(std::clamp(volume->get<double>(), 0.0, 100.0));
        _controls->set_volume(value);
        player->set_volume(value);
    }
    if (const auto shuffle = flag_in(incoming, "shuffle")) player->set_shuffle_flag(*shuffle);
    if (const auto repeat = incoming.find("repeat"); repeat != incoming.end() && repeat->is_string())
        player->set_repeat_mode(QString::fromStdString(repeat->get<std::string>()));
    // The presence follows the setting itself; the switch shows it.
    if (const auto discord = flag_in(incoming, "discord_rpc"))
        _settings_page->set_discord_rpc_enabled(*discord);
    _settings_page->set_selected_theme(_settings->text("theme", QStringLiteral("dark")));
    _settings_page->set_selected_scale(_settings->number("ui_scale").value_or(1.0));
    _settings_page->set_replaygain_mode(replaygain_mode_text(stored_replaygain_mode(*_settings)));
    _settings_page->set_replaygain_preamp(stored_replaygain_preamp_db(*_settings));
    if (needs_restart(changed)) _offer_restart();
}

void MusicApp::_on_accent_changed(const QString& accent) {
    _save_ui_state({{"accent_color", accent.toStdString()}});
    _refresh_accent_widgets();
}

void MusicApp::_on_theme_changed(const QString& theme) {
    _save_ui_state({{"theme", theme.toStdString()}});
    _offer_restart();
}

void MusicApp::_on_scale_changed(double scale) {
    _save_ui_state({{"ui_scale", scale}});
    _offer_restart();
}

void MusicApp::_on_discord_rpc_toggled(bool on) {
    // The presence follows the setting.
    _save_ui_state({{"discord_rpc", on}});
}

void MusicApp::_refresh_accent_widgets() {
    _controls->apply_accent();
    _album_page->apply_accent();
    _artist_page->apply_accent();
    _search_page->apply_accent();
    _all_artists_page->apply_accent();
    _settings_page->apply_accent();
    _top_bar->apply_accent();
    _sidebar->apply_accent();
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::Highlight, QColor(color(QStringLiteral("PRIMARY"))));
        QApplication::setPalette(palette);
    }
}

QMessageBox* MusicApp::restart_question() const {
    return _restart_question;
}

void MusicApp::_offer_restart() {
    if (_closing) return;
    // One question at a time: a second change while it is open is stored and answered by it.
    if (_restart_question) {
        _restart_question->raise();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Перезапуск"),
                                QStringLiteral("Изменения применятся после перезапуска приложения. "
                                               "Перезапустить сейчас?"),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setDefaultButton(QMessageBox::Yes);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, box](QAbstractButton* button) {
        if (box->standardButton(button) == QMessageBox::Yes)
            QTimer::singleShot(0, this, &MusicApp::_restart_app);
    });
    _restart_question = box;
    // Opened without a nested event loop: the window keeps running while the question shows.
    box->open();
}

void MusicApp::_restart_app() {
    if (_closing) return;
    // The new process reads the settings file and the account's local copy as it starts, maybe
    // before this one has finished closing: both are written first.
    _save_settings();
    _send_pending_sync();
    const LaunchOutcome outcome = start_detached(LaunchCommand::of_this_process(_config.launch_environment));
    if (!outcome.started) {
        std::printf("%s\n", qPrintable(outcome.failure));
        std::fflush(stdout);
        return;
    }
    window()->close();
}

void MusicApp::_send_pending_sync() {
    // A change made just before a close or a sign-out would otherwise reach the settings file
    // but neither the account's local copy nor the server, and the next start would merge the
    // older synchronised value over it.
    if (_settings->take_pending_sync()) _save_player_data_async(Json::object());
}

} // namespace tavrin::ui
