// The app settings, held by the settings store: read before any widget is built, changed by
// every Part that records something, written back whole (debounced, flushed at close).

#include "ui/main_window/music_app.h"

#include "core/player/player_controller.h"
#include "core/settings/settings_store.h"
#include "ui/playback_controls.h"
#include "ui/styles/styles.h"

#include <QApplication>

namespace tavrin::ui {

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
    // The settings page and the Discord switch take their selections here when they come.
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

} // namespace tavrin::ui
