#include "integrations/discord/presence_controller.h"

#include "core/player/now_playing.h"
#include "core/player/player_controller.h"
#include "core/settings/settings_store.h"
#include "integrations/discord/discord_rpc.h"

#include <nlohmann/json.hpp>

#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace tavrin {

namespace {

constexpr const char* SETTING = "discord_rpc";

void print_line(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

PresenceController::PresenceController(Options options, SettingsStore* settings, PlayerController* player,
                                       NowPlayingController* now_playing, QObject* parent)
    : QObject(parent), _options(std::move(options)), _settings(settings), _player(player),
      _now_playing(now_playing) {
    if (!_options.server) _options.server = tavrin_server(QString());
    connect(_settings, &SettingsStore::changed, this, &PresenceController::_on_setting_changed);
    connect(_now_playing, &NowPlayingController::changed, this, &PresenceController::_on_now_playing_changed);
    connect(_player, &PlayerController::playback_state_changed, this,
            qOverload<>(&PresenceController::schedule_refresh));
}

PresenceController::~PresenceController() {
    shutdown();
}

bool PresenceController::configured() const {
    return !_options.client_id.trimmed().isEmpty();
}

bool PresenceController::connecting() const {
    return !_attempt.isNull();
}

void PresenceController::follow_setting(int delay_ms) {
    if (!_settings->flag(SETTING, false)) return;
    QTimer::singleShot(std::max(0, delay_ms), this, [this] {
        // Switched off again while waiting: nothing to start.
        if (_settings->flag(SETTING, false)) switch_on();
    });
}

void PresenceController::_on_setting_changed(const QStringList& keys) {
    if (!keys.contains(QLatin1String(SETTING))) return;
    // A value that is no switch (junk from another machine) changes nothing.
    const auto it = _settings->record().find(SETTING);
    if (it == _settings->record().end() || !it->is_boolean()) return;
    if (it->get<bool>())
        switch_on();
    else
        switch_off();
}

void PresenceController::switch_on() {
    // Without an application id no attempt can succeed, and a failed one would switch the
    // option off on every machine of the account.
    if (_shut_down || !configured()) return;
    if (_rpc) {
        if (_rpc->connected()) return;
        switch_off();
    }
    if (_attempt) return;
    DiscordRPC::Options options;
    options.client_id = _options.client_id;
    options.server = _options.server;
    options.ipc_paths = _options.ipc_paths;
    auto* instance = new DiscordRPC(options, this);
    _attempt = instance;
    connect(instance, &DiscordRPC::connect_finished, this,
            [this, instance](bool connected) { _on_connect_result(instance, connected); });
    instance->connect();
}

void PresenceController::_on_connect_result(DiscordRPC* instance, bool connected) {
    // An attempt that was given up (switched off meanwhile) ends with its instance.
    if (instance != _attempt) return;
    _attempt = nullptr;
    if (connected && !_shut_down) {
        _rpc = instance;
        refresh();
        return;
    }
    _let_go(instance, false);
    if (_shut_down) return;
    // A Discord that is not there turns the option off for good.
    if (_settings->flag(SETTING, false)) emit switched_off_after_failure();
}

void PresenceController::switch_off() {
    if (_refresh_timer) _refresh_timer->stop();
    // An attempt under way is given up too: its result would otherwise switch the presence back on.
    for (DiscordRPC* instance : {_rpc, _attempt.data()})
        if (instance) _let_go(instance, true);
    _rpc = nullptr;
    _attempt = nullptr;
}

void PresenceController::_let_go(DiscordRPC* instance, bool clear_first) {
    instance->disconnect(clear_first);
    QObject::connect(instance, &DiscordRPC::stopped, instance, &QObject::deleteLater);
}

void PresenceController::shutdown(QDeadlineTimer deadline) {
    if (_shut_down) return;
    _shut_down = true;
    if (_refresh_timer) _refresh_timer->stop();
    // The one in use and any still stopping after a switch-off: each clears and joins its thread.
    for (DiscordRPC* instance : findChildren<DiscordRPC*>(Qt::FindDirectChildrenOnly))
        instance->shutdown(deadline);
    _rpc = nullptr;
    _attempt = nullptr;
}

void PresenceController::_on_now_playing_changed(const PlayingTrack& now) {
    if (now.track) schedule_refresh();
}

void PresenceController::schedule_refresh() {
    schedule_refresh(_options.refresh_delay_ms);
}

void PresenceController::schedule_refresh(int delay_ms) {
    if (!_rpc) return;
    if (!_refresh_timer) {
        _refresh_timer = new QTimer(this);
        _refresh_timer->setSingleShot(true);
        connect(_refresh_timer, &QTimer::timeout, this, &PresenceController::refresh);
    }
    _refresh_timer->start(std::max(0, delay_ms));
}

void PresenceController::refresh() {
    if (!_rpc) return;
    try {
        const PlayingTrack now = _now_playing->queued();
        if (!now.track) {
            _rpc->clear();
            return;
        }
        const QString title = now.track->title.isEmpty() ? QStringLiteral("Неизвестно") : now.track->title;
        const QString artists = now.display_artists.isEmpty()
                                    ? QStringLiteral("Неизвестно")
                                    : now.display_artists.join(QStringLiteral(", "));
        // A cover the player found on this machine cannot be shown by Discord.
        QString cover_url;
        const QFileInfo local(now.cover);
        if (!now.cover.isEmpty() && !(local.isAbsolute() && local.isFile()))
            cover_url = _options.server->media_url(now.cover);

        if (_player->is_playing())
            _rpc->set_play(title, artists, cover_url, _player->get_current_position(),
                           _player->get_duration());
        else
            _rpc->set_pause();
    } catch (const std::exception& e) {
        print_line(QStringLiteral("[RPC] refresh error: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace tavrin
