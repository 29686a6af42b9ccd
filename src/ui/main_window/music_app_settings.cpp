// The app settings: one JSON object read from the settings file before any widget is built,
// rewritten whole on every change (2-space indentation, non-ASCII as is). Keys the program does
// not know stay in the record and are written back.

#include "ui/main_window/music_app.h"

#include "app/config.h"
#include "core/player/player_controller.h"
#include "ui/playback_controls.h"
#include "ui/styles/styles.h"

#include <QApplication>
#include <QFile>
#include <QSaveFile>

namespace tavrin::ui {

namespace {

QString settings_path(const QString& configured) {
    if (!configured.isEmpty()) return configured;
    return config::is_initialized() ? config::APP_SETTINGS_FILE() : QString();
}

QString text_setting(const Json& settings, const char* key, const QString& fallback = {}) {
    const auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                   : fallback;
}

} // namespace

void MusicApp::_load_settings() {
    _settings = Json::object();
    QFile file(settings_path(_options.settings_file));
    if (!file.fileName().isEmpty() && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (parsed.is_object()) _settings = std::move(parsed);
    }
    set_accent_color(text_setting(_settings, "accent_color", get_accent()));
    set_theme(text_setting(_settings, "theme", QStringLiteral("dark")));
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) apply_palette(*app);
    const auto device = _settings.find("audio_output_device_id");
    if (device != _settings.end() && device->is_string())
        _audio_device_id = QString::fromStdString(device->get<std::string>());
}

void MusicApp::_apply_loaded_settings() {
    // The settings page and the Discord switch take their selections here when they come.
    const auto shuffle = _settings.find("shuffle");
    const bool shuffle_on = shuffle != _settings.end() && shuffle->is_boolean() && shuffle->get<bool>();
    if (shuffle_on && !player->shuffle_enabled) player->toggle_shuffle();
    _controls->set_shuffle(shuffle_on);
    const QString repeat = text_setting(_settings, "repeat", QStringLiteral("off"));
    if (repeat == QLatin1String("off") || repeat == QLatin1String("track") ||
        repeat == QLatin1String("album")) {
        player->repeat_mode = repeat;
        _controls->set_repeat(repeat);
    }
}

void MusicApp::_write_settings_file() const {
    const QString path = settings_path(_options.settings_file);
    if (path.isEmpty()) return;
    // Written through a temporary file, so a crash mid-write never leaves half a file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    const std::string text = _settings.dump(2);
    file.write(text.data(), qint64(text.size()));
    file.commit();
}

void MusicApp::_save_ui_state(const Json& updates) {
    if (!updates.is_object()) return;
    for (auto it = updates.begin(); it != updates.end(); ++it)
        _settings[it.key()] = it.value();
    _write_settings_file();
    _schedule_settings_sync();
}

void MusicApp::_save_settings() {
    const auto device = player->preferred_audio_output_id();
    _settings["audio_output_device_id"] = device ? Json(device->toStdString()) : Json(nullptr);
    _write_settings_file();
    _schedule_settings_sync();
}

void MusicApp::_schedule_settings_sync() {
    // Settings travel with the account's player data; without an account there is nothing to
    // send, and nothing is sent once the window is closing.
}

} // namespace tavrin::ui
