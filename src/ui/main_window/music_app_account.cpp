// What the account's record brings to the window: the first record applied (this machine's copy
// or the server's) schedules the restore of the last view, so that it follows the account, and
// merged settings reach the player, the bar and the settings page. Loading, applying and saving the
// record belong to AccountSync.

#include "ui/main_window/music_app.h"

#include "core/player/player_controller.h"
#include "core/settings/settings_store.h"
#include "ui/pages/settings_page.h"
#include "ui/playback_controls.h"
#include "workers/lyrics_service.h"

#include <QTimer>

#include <algorithm>
#include <optional>

namespace tavrin::ui {

namespace {

std::optional<bool> flag_in(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

} // namespace

void MusicApp::_on_record_applied() {
    if (_closing) return;
    // On the next turn, once this record is applied whole; a second record before that turn
    // schedules it again, and the restore runs once.
    if (!_state_restored) QTimer::singleShot(0, this, &MusicApp::_restore_ui_state);
}

void MusicApp::_on_settings_merged(const Json& incoming, const QStringList& changed) {
    if (_closing) return;
    // The accent and the settings page's marks follow their keys (_follow_settings).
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
    if (const auto lrclib = flag_in(incoming, LyricsService::LRCLIB_SETTING))
        _settings_page->set_lrclib_enabled(*lrclib);
    if (needs_restart(changed)) _offer_restart();
}

} // namespace tavrin::ui
