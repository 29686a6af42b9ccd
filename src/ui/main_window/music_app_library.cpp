// The start-up load: the library from the cache file, then a refresh from the server, both run
// by the library loader on a thread of its own; only the newest load reports back here.

#include "ui/main_window/music_app.h"

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_sync.h"
#include "core/library/library_loader.h"
#include "core/library/library_manager.h"
#include "core/navigation/navigator.h"
#include "core/player/player_controller.h"
#include "ui/pages/album_page.h"
#include "ui/pages/home_page.h"
#include "workers/cover_provider.h"

#include <QFile>
#include <QStackedWidget>

namespace tavrin::ui {

void MusicApp::_load_library_then_player_data() {
    if (_loading || _closing) return;
    _loading = true;
    _loader->start();
}

void MusicApp::_on_library_prefilled(bool, quint64) {
    if (_closing) return;
    // With an account the restore follows the account's data (its local copy now, else the
    // server's record); without one it follows this machine's settings file.
    // The panel is built against the library just read (empty without a local copy yet).
    _update_sidebar_from_account();
    if (_navigator->page() == View::Page::home) _refresh_home();
    if (_sync->has_account())
        _sync->apply_local_copy();
    else if (!_state_restored)
        _restore_ui_state();
    emit library_prefilled();
}

void MusicApp::_on_library_loaded() {
    _loading = false;
    if (_closing) return;
    _try_warm_up();
    _update_sidebar_from_account();
    // The liked tracks that are open resolve against the new library.
    if (_navigator->page() == View::Page::liked_tracks) _navigator->refresh_liked_tracks();
    // The home page shown fills its shelves from the new library, unless a whole shelf is open.
    if (_navigator->page() == View::Page::home && !_home_page->showing_whole()) _refresh_home();
    _sync->fetch();
    if (_state_restored && !_nav_restored) _retry_nav_restore();
    emit library_loaded();
}

void MusicApp::_try_warm_up() {
    if (_closing || _player_warmed_up) return;
    // A real track of the library pays the media backend's cold start on the path that plays.
    for (const ArtistPtr& artist : library_manager->get_library())
        for (const AlbumPtr& album : artist->albums)
            for (const TrackPtr& track : album->tracks)
                if (track && !track->url.isEmpty()) {
                    _player_warmed_up = true;
                    player->warm_up(player->stream_url(*track));
                    return;
                }
}

void MusicApp::_on_cache_cleared() {
    _covers->cache().clear_disk_cache();
    const QString cache_file = library_manager->cache_file();
    if (!cache_file.isEmpty()) QFile::remove(cache_file);
    if (const QString snapshot = library_manager->snapshot_file(); !snapshot.isEmpty())
        QFile::remove(snapshot);
    library_manager->forget_shared_library();
    _account_data->clear_local_copy();
    // A load still under way is superseded: the new one cancels it and it publishes nothing.
    _loading = false;
    _load_library_then_player_data();
}

} // namespace tavrin::ui
