// Closing the window: what the window runs itself stopped in turn, each within its deadline, then
// the services in their order (AppServices::shutdown). What the user did is kept: the settings
// are written and a pending settings sync sent before any thread is waited for, and the
// account's saves are drained before the network goes.

#include "ui/main_window/music_app.h"

#include "core/account_data/account_sync.h"
#include "core/player/player_controller.h"
#include "core/settings/settings_store.h"
#include "integrations/desktop_media_controls.h"
#include "ui/app_window/app_services.h"
#include "ui/dialogs/download_dialogs.h"
#include "ui/overlays/cover_viewer_overlay.h"
#include "ui/overlays/now_playing_disc_overlay.h"
#include "ui/pages/album_page.h"

#include <QCloseEvent>

#include <exception>

namespace tavrin::ui {

namespace {

template <typename Step> void guarded(Step step) {
    try {
        step();
    } catch (const std::exception&) {
    } catch (...) {
    }
}

constexpr int COVERS_STOP_MS = 300;

} // namespace

void MusicApp::closeEvent(QCloseEvent* event) {
    _shutdown();
    QWidget::closeEvent(event);
}

// Runs once, at the close or, for a window that is destroyed without being closed, before its
// destruction: a player, threads and loaders left running under a dying window would outlive
// what they report to. Requests in flight are cancelled, so no wait here lasts its full bound
// unless a thread is busy on its own (decoding, parsing) at that moment.
void MusicApp::_shutdown() {
    if (_closing) return;
    _closing = true;
    guarded([this] { player->stop(); });
    guarded([this] { _save_settings(); });
    guarded([this] { _sync->send_pending(); });
    guarded([this] { _settings->stop_syncing(); });
    guarded([this] { _album_page->_stop_duration_loader(); });
    guarded([this] { _cover_viewer->shutdown(QDeadlineTimer(COVERS_STOP_MS)); });
    guarded([this] { _disc_overlay->shutdown(QDeadlineTimer(COVERS_STOP_MS)); });
    guarded([this] { _download_dialogs->close(); });
    guarded([this] { _desktop_media->shutdown(); });
    guarded([this] { _services->shutdown(QDeadlineTimer::Forever); });
}

} // namespace tavrin::ui
