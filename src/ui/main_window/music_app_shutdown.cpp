// Closing the window: every step guarded, every wait bounded, in the order that keeps what the
// user did (settings saved before any thread is waited for).

#include "ui/main_window/music_app.h"

#include "core/player/player_controller.h"
#include "ui/pages/album_grid.h"
#include "ui/pages/album_page.h"
#include "ui/pages/all_artists_page.h"
#include "ui/pages/artist_page.h"
#include "ui/pages/search_results_page.h"

#include <QCloseEvent>
#include <QThread>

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

} // namespace

void MusicApp::closeEvent(QCloseEvent* event) {
    _shutdown();
    QWidget::closeEvent(event);
}

// Runs once, at the close or, for a window that is destroyed without being closed, before its
// destruction: a player, threads and loaders left running under a dying window would outlive
// what they report to.
void MusicApp::_shutdown() {
    if (_closing) return;
    _closing = true;
    guarded([this] { player->stop(); });
    guarded([this] { _save_settings(); });
    guarded([this] { _stop_search_worker(); });
    // Pending player-data saves are waited for here when they come.
    guarded([this] { _album_page->_stop_duration_loader(); });
    guarded([] {
        for (const QPointer<QThread>& thread : _dying_threads())
            if (thread) thread->wait(300);
    });
    guarded([this] {
        _stop_runners_and_wait(_img_runners, 300);
        _stop_runners_and_wait(_artist_page->runners(), 300);
        _stop_runners_and_wait(_artist_page->album_grid->runners(), 300);
        _stop_runners_and_wait(_album_page->runners(), 300);
        _stop_runners_and_wait(_search_page->runners(), 300);
        _stop_runners_and_wait(_all_artists_page->runners(), 300);
    });
    // Download threads, the media-key listener and the Discord presence stop here when they come.
}

} // namespace tavrin::ui
