// The start-up load: the library from the cache file at once, then a refresh from the server on
// a plain background thread whose end comes back to the interface thread through a bridge.

#include "ui/main_window/music_app.h"

#include "app/config.h"
#include "core/player/player_controller.h"
#include "ui/images/cover_cache.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <thread>

namespace tavrin::ui {

void MusicApp::_load_library_then_player_data() {
    if (_loading || _closing) return;
    _loading = true;

    library_manager->prefill_from_cache();
    // The account's local player data is applied here, and schedules the restore, when
    // accounts come; until then the restore follows the cached library at once.
    if (!_state_restored) QTimer::singleShot(0, this, &MusicApp::_restore_ui_state);

    auto* bridge = new _LibraryLoadSignal;
    bridge->setParent(this);
    _library_load_signals.push_back(bridge);
    connect(bridge, &_LibraryLoadSignal::finished, this, &MusicApp::_on_library_loaded);
    connect(bridge, &_LibraryLoadSignal::finished, this, [this, bridge] {
        std::erase(_library_load_signals, bridge);
        bridge->deleteLater();
    });

    // Never joined: the thread keeps the library manager alive by shared ownership, and its
    // result is dropped when the window (and with it the bridge) is gone by then.
    QPointer<_LibraryLoadSignal> guard(bridge);
    std::thread([library = library_manager, guard] {
        try {
            library->refresh_from_network();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Library refresh error: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "Library refresh error: unknown\n");
        }
        QMetaObject::invokeMethod(
            qApp,
            [guard] {
                if (guard) emit guard->finished();
            },
            Qt::QueuedConnection);
    }).detach();
}

void MusicApp::_on_library_loaded() {
    _loading = false;
    if (_closing) return;
    _try_warm_up();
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
    cover_cache().clear_disk_cache();
    const QString cache_file = library_manager->cache_file();
    if (!cache_file.isEmpty()) QFile::remove(cache_file);
    LibraryManager::clear_cache();
    _loading = false;
    _load_library_then_player_data();
}

} // namespace tavrin::ui
