// The app settings, held by the settings store: read before any widget is built, changed by
// every Part that records something, written back whole (debounced, flushed at close), merged
// from the account's record, and the appearance changes they bring: the accent at once, the
// theme and the scale through a restart.

#include "ui/main_window/music_app.h"

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_sync.h"
#include "core/app/relaunch.h"
#include "core/player/player_controller.h"
#include "core/player/replay_gain_settings.h"
#include "core/settings/settings_store.h"
#include "integrations/discord/presence_controller.h"
#include "ui/pages/settings_page.h"
#include "ui/playback_controls.h"
#include "ui/styles/styles.h"
#include "ui/styles/theme.h"
#include "workers/lyrics_service.h"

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
    _settings_page->set_lrclib_enabled(_settings->flag(LyricsService::LRCLIB_SETTING, false));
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

void MusicApp::_follow_settings() {
    // A stored accent that is no colour falls back to the default, which is what the page marks.
    _settings->subscribe("accent_color", this, [this](const Json& value) {
        if (!value.is_string() || value.get_ref<const std::string&>().empty()) return;
        _settings_page->set_selected_accent(Theme::instance().set_accent(json_text(value)));
    });
    // The settings page shows what is stored, also when it came from another machine.
    _settings->subscribe("theme", _settings_page, [this](const Json&) {
        _settings_page->set_selected_theme(_settings->text("theme", QStringLiteral("dark")));
    });
    _settings->subscribe("ui_scale", _settings_page, [this](const Json&) {
        _settings_page->set_selected_scale(_settings->number("ui_scale").value_or(1.0));
    });
    _settings->subscribe(REPLAYGAIN_MODE_KEY, _settings_page, [this](const Json&) {
        _settings_page->set_replaygain_mode(replaygain_mode_text(stored_replaygain_mode(*_settings)));
    });
    _settings->subscribe(REPLAYGAIN_PREAMP_KEY, _settings_page, [this](const Json&) {
        _settings_page->set_replaygain_preamp(stored_replaygain_preamp_db(*_settings));
    });
}

void MusicApp::_on_accent_changed(const QString& accent) {
    _save_ui_state({{"accent_color", accent.toStdString()}});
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
    _sync->send_pending();
    const LaunchOutcome outcome = start_detached(LaunchCommand::of_this_process(_config.launch_environment));
    if (!outcome.started) {
        std::printf("%s\n", qPrintable(outcome.failure));
        std::fflush(stdout);
        return;
    }
    window()->close();
}

} // namespace tavrin::ui
