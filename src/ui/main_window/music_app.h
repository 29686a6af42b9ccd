#pragma once

// The main window: a shell that takes the session's services (AppServices: the server
// connection, settings, library, player, the account's data, lists and sync, the navigator,
// covers, search, presence, downloads), lays out the pages and the bar and keeps the table of
// connections between them. Pages report what the user did; the controllers decide, and the
// window shows what they say (the page the navigator stands on, the hearts the account's lists
// answer, the search's answers) without keeping that state itself.
//
// When the window closes, what it runs itself stops first (the album page's duration prober,
// the two full-window views' loaders, the download dialogs, the desktop's media controls), then
// the services (the Discord presence and the downloads among them) shut down in their own order.
//
// The handlers live in several files, one concern each:
//   music_app.cpp             construction, the services, the wiring, resizing
//   music_app_settings.cpp    the app settings, the saved playback state, appearance, restart
//   music_app_account.cpp     what the account's record brings: the restore, merged settings
//   music_app_library.cpp     the start-up load from the cache and the background refresh
//   music_app_navigation.cpp  the pages shown as the navigator says, the last played track
//   music_app_playback.cpp    the player's signals, the bar, continuation into the next album
//   music_app_search.cpp      the search results shown, choosing a hit
//   music_app_likes.cpp       the hearts and the library panel, as the account's lists answer
//   music_app_shutdown.cpp    the close handler and its bounded waits
//   music_app_media.cpp       the desktop's media controls and the global media keys

#include "core/app/app_config.h"
#include "core/library/records.h"
#include "core/library/search_result.h"
#include "core/navigation/navigator.h"
#include "core/net/server_connection.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace tavrin {
class AccountDataStore;
class AccountLists;
class AccountSync;
class AccountManager;
class CoverProvider;
class DesktopMediaControls;
class LibraryLoader;
class LibraryManager;
class MediaKeysHandler;
class NowPlayingController;
class PlayerController;
class PresenceController;
struct PlayingTrack;
class SearchController;
class SearchService;
class SearchWorker;
class SettingsStore;
} // namespace tavrin

namespace tavrin::ui {

class AlbumPage;
class AllArtistsPage;
class ArtistPage;
class CoverViewerOverlay;
class DownloadDialogs;
class LyricsPanel;
class NowPlayingDiscOverlay;
class PlaybackControls;
class SearchPage;
class SettingsPage;
class Sidebar;
class PlaylistsPresenter;
class PlaylistPage;
class AppServices;
class TopBar;
class HomePage;

class MusicApp : public QWidget {
    Q_OBJECT
public:
    using Options = AppConfig;

    // Takes the services (they become the window's children and go after its widgets).
    explicit MusicApp(AppServices* services, QWidget* parent = nullptr);
    // Builds services of its own. Without an account manager (the render program, some tests)
    // the window keeps no account data, its sidebar section stays empty and signing out only
    // closes it.
    explicit MusicApp(AppConfig config, QWidget* parent = nullptr);
    MusicApp(std::shared_ptr<AccountManager> accounts, AppConfig config, QWidget* parent = nullptr);
    ~MusicApp() override;

    // Read by tests, the render program and tavrin-measure.
    std::shared_ptr<AccountManager> account_manager;
    std::shared_ptr<LibraryManager> library_manager;
    PlayerController* player = nullptr;
    NowPlayingController* now_playing() const { return _now_playing; }
    const AppConfig& config() const { return _config; }
    const ServerConnectionPtr& server() const { return _server; }
    AppServices* services() const { return _services; }
    SettingsStore* settings_store() const { return _settings; }
    AccountDataStore* account_data() const { return _account_data; }
    // The account's lists: what is liked, followed and saved, and every change to them.
    AccountLists* account_lists() const { return _lists; }
    // This machine and the account's record kept in step.
    AccountSync* account_sync() const { return _sync; }
    CoverProvider* covers() const { return _covers; }
    LibraryLoader* library_loader() const { return _loader; }
    SearchService* search_service() const { return _search; }
    DesktopMediaControls* desktop_media() const { return _desktop_media; }
    // The media-key handler; null where the session has no global keyboard listener or the
    // setting "global_media_keys" is false.
    MediaKeysHandler* media_keys() const { return _media_keys; }
    // The Discord presence (one of the services).
    PresenceController* presence() const { return _presence; }
    SearchWorker* search_worker() const;
    QStackedWidget* page_stack() const { return _page_stack; }
    HomePage* home_page() const { return _home_page; }
    ArtistPage* artist_page() const { return _artist_page; }
    AlbumPage* album_page() const { return _album_page; }
    PlaylistPage* playlist_page() const { return _playlist_page; }
    PlaylistsPresenter* playlists_presenter() const { return _playlists_presenter; }
    AllArtistsPage* all_artists_page() const { return _all_artists_page; }
    SearchPage* search_page() const { return _search_page; }
    SettingsPage* settings_page() const { return _settings_page; }
    // Search as you type: the pause, the numbered queries.
    SearchController* search() const { return _search_ctl; }
    PlaybackControls* controls() const { return _controls; }
    // Beside the page, hidden until the playback bar's lyrics button opens it.
    LyricsPanel* lyrics_panel() const { return _lyrics_panel; }
    CoverViewerOverlay* cover_viewer() const { return _cover_viewer; }
    NowPlayingDiscOverlay* disc_overlay() const { return _disc_overlay; }
    QLineEdit* search_bar() const { return _search_bar; }
    QPushButton* all_artists_button() const;
    TopBar* top_bar() const { return _top_bar; }
    Sidebar* sidebar() const { return _sidebar; }
    const Json& settings() const;
    bool loading() const { return _loading; }
    bool closing() const { return _closing; }
    bool nav_restored() const { return _nav_restored; }
    bool state_restored() const { return _state_restored; }
    // The restart question while it is open.
    QMessageBox* restart_question() const;
    // Where the listener is: the page, the artist and the album stood on.
    Navigator* navigator() const { return _navigator; }
    const ArtistPtr& current_artist() const;
    const AlbumPtr& current_album() const;
    const QString& playing_url() const { return _playing_url; }

    // The album page's downloads: their progress dialogs and summary (the downloads themselves
    // run in the services' download service).
    DownloadDialogs* download_dialogs() const { return _download_dialogs; }

signals:
    void logout_requested();
    // The library from the cache file is in (or there was none to read).
    void library_prefilled();
    // The start-up load has finished (the library refresh ended, well or not).
    void library_loaded();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void _shutdown();

private:
    // The handlers: what the pages, the bar and the controllers report, shown or acted on.
    // Leaving the search for the page stood on (the top bar's home button).
    void _go_home();
    void _on_logout();
    void _on_cache_cleared();
    void _restore_ui_state();
    void _prime_player_for_resume(const Json& last_played);
    void _retry_nav_restore();

    // Now playing.
    void _on_track_play_requested(int index, const AlbumPtr& album, const ArtistPtr& artist);
    void _play_track(int index, const AlbumPtr& album, const ArtistPtr& artist);
    QStringList _display_artist_names(const QString& album_id, const QString& fallback_name) const;
    void _load_controls_cover(const QString& cover);

    // Search: the results page.
    void _on_search_cleared();
    void _on_search_started();
    void _on_search_answered(const std::vector<SearchResult>& results);
    void _on_search_failed(const QString& message);
    void _on_search_result_selected(const SearchResult& result);

    // Settings and appearance.
    void _save_ui_state(const Json& updates);
    void _save_settings();
    void _on_accent_changed(const QString& accent);
    void _on_theme_changed(const QString& theme);
    void _on_scale_changed(double scale);
    void _on_discord_rpc_toggled(bool on);
    void _offer_restart();
    void _restart_app();

    // The hearts and the library panel, shown from the account's lists.
    void _on_like_clicked();
    void _on_album_track_like_clicked(const TrackPtr& track);
    void _on_album_like_clicked();
    void _on_artist_like_clicked();
    void _sync_like_button();
    void _update_sidebar_from_account();
    void _on_sidebar_order_changed(const QStringList& keys);

    // The start-up load; re-run after the caches are cleared.
    void _load_library_then_player_data();

    void _construct();
    void _take_services();
    void _setup_ui();
    void _setup_player();
    void _connect_signals();
    // The playlists: the panel's presenter, the playlist page and the menus that add to them.
    void _connect_playlists();
    void _show_playlist(const View& view, bool opened);
    void _shuffle_play(const AlbumPtr& album, const ArtistPtr& artist);
    void _setup_desktop_media();
    void _setup_media_keys();

    void _on_library_prefilled(bool has_library, quint64 generation);
    void _on_record_applied();
    void _on_settings_merged(const Json& incoming, const QStringList& changed);
    void _on_library_loaded();
    void _try_warm_up();

    void _load_settings();
    void _apply_loaded_settings();
    // The settings the window itself follows, by key.
    void _follow_settings();

    void _on_now_playing_changed(const PlayingTrack& now);
    void _on_playback_state_changed(bool playing);
    void _on_position_changed();
    void _continue_after_album(const ArtistPtr& artist, const AlbumPtr& album);
    void _on_shuffle(bool on);
    void _on_repeat();
    void _on_seek(double percent);
    void _on_volume_changed(int value);
    void _open_now_playing_disc();
    void _on_view_changed(const View& view, Navigator::Change change);
    void _show_liked_album(const View& view, bool show_page);
    // The home page's shelves drawn anew for the library and lists as they are.
    void _refresh_home();
    void _on_controls_album_clicked(const QString& title, const QString& artist_name);

    TrackPtr _playing_album_track(AlbumPtr* album = nullptr, ArtistPtr* artist = nullptr) const;
    void _on_account_lists_changed();

    AppServices* _services = nullptr;
    AppConfig _config;
    ServerConnectionPtr _server;
    SettingsStore* _settings = nullptr;
    AccountDataStore* _account_data = nullptr;
    AccountLists* _lists = nullptr;
    AccountSync* _sync = nullptr;
    Navigator* _navigator = nullptr;
    CoverProvider* _covers = nullptr;
    NowPlayingController* _now_playing = nullptr;
    LibraryLoader* _loader = nullptr;
    SearchService* _search = nullptr;
    SearchController* _search_ctl = nullptr;
    DesktopMediaControls* _desktop_media = nullptr;
    MediaKeysHandler* _media_keys = nullptr;
    PresenceController* _presence = nullptr;

    std::optional<QString> _audio_device_id;
    bool _loading = false;
    bool _closing = false;
    bool _state_restored = false;
    bool _nav_restored = false;
    bool _player_warmed_up = false;
    QString _playing_url;
    TrackPtr _playing_track;

    Sidebar* _sidebar = nullptr;

    PlaylistsPresenter* _playlists_presenter = nullptr;
    PlaylistPage* _playlist_page = nullptr;
    QStackedWidget* _page_stack = nullptr;
    HomePage* _home_page = nullptr;
    ArtistPage* _artist_page = nullptr;
    AlbumPage* _album_page = nullptr;
    SearchPage* _search_page = nullptr;
    AllArtistsPage* _all_artists_page = nullptr;
    SettingsPage* _settings_page = nullptr;
    QPointer<QMessageBox> _restart_question;
    PlaybackControls* _controls = nullptr;
    LyricsPanel* _lyrics_panel = nullptr;
    CoverViewerOverlay* _cover_viewer = nullptr;
    NowPlayingDiscOverlay* _disc_overlay = nullptr;
    TopBar* _top_bar = nullptr;
    QLineEdit* _search_bar = nullptr; // the top bar's
    DownloadDialogs* _download_dialogs = nullptr;
};

} // namespace tavrin::ui
