// The search's results page: the search controller's answers shown, and a chosen hit opening
// its artist or album, or playing its track.

#include "ui/main_window/music_app.h"

#include "core/navigation/navigator.h"
#include "ui/pages/search_results_page.h"

#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace tavrin::ui {

namespace {

// The choice of a hit opens the artist at once, the album a moment later and plays the track
// after the album page is filled; both delays count from the choice.
constexpr int OPEN_ALBUM_DELAY_MS = 50;
constexpr int PLAY_TRACK_DELAY_MS = 80;

} // namespace

void MusicApp::_on_search_cleared() {
    _search_page->set_loading(false);
    if (_navigator->page() == View::Page::search) _go_home();
}

void MusicApp::_on_search_started() {
    _navigator->show_search();
    _search_page->set_loading(true);
}

void MusicApp::_on_search_answered(const std::vector<SearchResult>& results) {
    _search_page->update_results(results);
    // The page builds its rows unmarked; the window knows what plays.
    _search_page->refresh_playing(_playing_url, _playing_track);
}

void MusicApp::_on_search_failed(const QString& message) {
    std::printf("Search error: %s\n", qPrintable(message));
    std::fflush(stdout);
    _search_page->show_error();
}

void MusicApp::_on_search_result_selected(const SearchResult& result) {
    // Emptying the field leaves the results page (the text-change handler goes home).
    _search_bar->clear();
    const ArtistPtr artist = result.artist_obj;
    const AlbumPtr album = result.album_obj;
    const TrackPtr track = result.track_obj;
    if (result.type == QLatin1String("artist")) {
        if (artist) _navigator->show_artist(artist);
        return;
    }
    const bool is_album = result.type == QLatin1String("album");
    const bool is_track = result.type == QLatin1String("track");
    if (!(is_album || is_track) || !artist || !album || (is_track && !track)) return;
    _navigator->show_artist(artist);
    QTimer::singleShot(OPEN_ALBUM_DELAY_MS, this, [this, album, artist] {
        if (!_closing) _navigator->show_album(album, artist);
    });
    if (!is_track) return;
    int index = -1;
    try {
        // The first track of the album equal in content to the hit's; the first track when the
        // album no longer holds it.
        const auto& tracks = album->tracks;
        const auto it =
            std::find_if(tracks.begin(), tracks.end(), [&](const TrackPtr& t) { return t && *t == *track; });
        index = it == tracks.end() ? 0 : int(it - tracks.begin());
    } catch (...) {
        return;
    }
    QTimer::singleShot(PLAY_TRACK_DELAY_MS, this, [this, index, album, artist] {
        if (!_closing) _play_track(index, album, artist);
    });
}

} // namespace tavrin::ui
