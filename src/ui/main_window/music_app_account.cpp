// The account's data, kept by the account-data store: the local copy applied at start, the
// server's record fetched after every library refresh, every change saved whole. The first
// record applied schedules the restore of the last view, so that it follows the account.

#include "ui/main_window/music_app.h"

#include "core/account_data/account_data_store.h"

#include <QTimer>

namespace tavrin::ui {

void MusicApp::_apply_local_player_data() {
    // The lists, the synchronised settings and the first restore come from this machine's last
    // run at once; without a copy they wait for the server's record.
    const Json local = _account_data->load_local_copy();
    if (!local.empty()) _on_player_data_loaded(local);
}

void MusicApp::_fetch_player_data() {
    if (_closing || !account_manager) return;
    _account_data->fetch();
}

void MusicApp::_on_player_data_loaded(const Json& record) {
    if (_closing) return;
    // An empty record brought nothing: the lists and the settings stay as they are.
    if (_account_data->apply_lists(record)) {
        const auto settings = record.find("app_settings");
        _apply_synced_settings(settings != record.end() && settings->is_object() ? *settings
                                                                                 : Json::object());
        // The library panel and the hearts follow from the store's lists_changed.
    }
    // On the next turn, once this record is applied whole; a second record before that turn
    // schedules it again, and the restore runs once.
    if (!_state_restored) QTimer::singleShot(0, this, &MusicApp::_restore_ui_state);
}

void MusicApp::_save_player_data_async(Json updates) {
    if (!account_manager) return;
    _account_data->save(std::move(updates));
}

} // namespace tavrin::ui
