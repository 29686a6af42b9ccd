#pragma once

// The services of one signed-in session, built beside the main window by the top-level window
// and handed to it: the server connection, the settings store, the library (its manager and
// background loads), the player and what it plays, the account's data and its lists, where the
// listener is (the navigator) and the home page's shelves, the cover provider, the search thread
// and its controller, the Discord presence, the downloads, the lyrics, the listening history
// with its services and the playlists. The window lays out widgets and connects them to these;
// it does not make them.
//
// shutdown() stops them in the order that keeps what the user did: the settings sync is taken
// off before any thread is waited for, the presence clears the activity and stops, every
// download is cancelled and its thread waited for, the lyrics request under way is cancelled,
// the account's saves are drained before the network goes, then the cover loaders and the
// library loads are stopped and joined.

#include "core/app/app_config.h"
#include "core/net/server_connection.h"

#include <QDeadlineTimer>
#include <QObject>

#include <memory>

namespace tavrin {
class AccountDataStore;
class AccountLists;
class AccountSync;
class AccountManager;
class CoverProvider;
class DownloadService;
class HomeFeed;
class LibraryLoader;
class LyricsService;
class LibraryManager;
class LastfmConnection;
class ListenBrainzConnection;
class ListenSubmitter;
class ServerPlayedAlbums;
class PlaylistSync;
class ListeningHistory;
struct SharedLibrary;
class Navigator;
class NowPlayingController;
class PlayerController;
class SearchController;
class PresenceController;
class SearchService;
class SettingsStore;
} // namespace tavrin

namespace tavrin::ui {

class AppServices : public QObject {
    Q_OBJECT
public:
    // Bounds of each step of shutdown(), within the deadline it is given.
    static constexpr int PRESENCE_STOP_MS = 800;
    static constexpr int SEARCH_STOP_MS = 500;
    static constexpr int SAVES_DRAIN_MS = 2000;
    static constexpr int COVERS_STOP_MS = 300;
    static constexpr int LIBRARY_STOP_MS = 1000;
    static constexpr int HISTORY_STOP_MS = 500;
    static constexpr int LYRICS_STOP_MS = 300;

    // Without an account manager (the render program, some tests) the account's lists stay in
    // memory and the server connection is made from the configuration.
    // `shared_library`: the library kept across the sessions of one window (empty: the process's
    // own, for windows made on their own).
    AppServices(std::shared_ptr<AccountManager> accounts, AppConfig config,
                std::shared_ptr<SharedLibrary> shared_library = nullptr, QObject* parent = nullptr);
    // Shuts down, when the owner has not done it.
    ~AppServices() override;

    const AppConfig& config() const { return _config; }
    const ServerConnectionPtr& server() const { return _server; }
    const std::shared_ptr<AccountManager>& account_manager() const { return _accounts; }
    const std::shared_ptr<LibraryManager>& library_manager() const { return _library; }
    LibraryLoader* library_loader() const { return _loader; }
    PlayerController* player() const { return _player; }
    NowPlayingController* now_playing() const { return _now_playing; }
    SettingsStore* settings() const { return _settings; }
    AccountDataStore* account_data() const { return _account_data; }
    AccountLists* account_lists() const { return _lists; }
    AccountSync* account_sync() const { return _sync; }
    Navigator* navigator() const { return _navigator; }
    // The home page's shelves for each visit.
    HomeFeed* home_feed() const { return _home_feed.get(); }
    CoverProvider* covers() const { return _covers; }
    SearchService* search() const { return _search; }
    SearchController* search_controller() const { return _search_ctl; }
    PresenceController* presence() const { return _presence; }
    DownloadService* downloads() const { return _downloads; }
    ListeningHistory* listening_history() const { return _history; }
    ListenSubmitter* history_sender() const { return _history_sender; }
    ListenBrainzConnection* listenbrainz() const { return _listenbrainz; }
    LastfmConnection* lastfm() const { return _lastfm; }
    LyricsService* lyrics() const { return _lyrics; }
    PlaylistSync* playlists() const { return _playlists; }

    // Stops every service in turn, each within its own bound and all within `deadline`; the
    // player stops first. Runs once; later calls do nothing.
    void shutdown(QDeadlineTimer deadline = QDeadlineTimer(PRESENCE_STOP_MS + SEARCH_STOP_MS +
                                                           SAVES_DRAIN_MS + COVERS_STOP_MS + LIBRARY_STOP_MS +
                                                           HISTORY_STOP_MS + LYRICS_STOP_MS));
    bool is_shut_down() const { return _shut_down; }

private:
    AppConfig _config;
    std::shared_ptr<AccountManager> _accounts;
    ServerConnectionPtr _server;
    std::shared_ptr<LibraryManager> _library;
    LibraryLoader* _loader = nullptr;
    PlayerController* _player = nullptr;
    NowPlayingController* _now_playing = nullptr;
    SettingsStore* _settings = nullptr;
    AccountDataStore* _account_data = nullptr;
    AccountLists* _lists = nullptr;
    AccountSync* _sync = nullptr;
    Navigator* _navigator = nullptr;
    std::unique_ptr<HomeFeed> _home_feed;
    CoverProvider* _covers = nullptr;
    SearchService* _search = nullptr;
    SearchController* _search_ctl = nullptr;
    PresenceController* _presence = nullptr;
    DownloadService* _downloads = nullptr;
    ListeningHistory* _history = nullptr;
    ListenSubmitter* _history_sender = nullptr;
    ListenBrainzConnection* _listenbrainz = nullptr;
    LastfmConnection* _lastfm = nullptr;
    ServerPlayedAlbums* _played_albums = nullptr;
    PlaylistSync* _playlists = nullptr;
    LyricsService* _lyrics = nullptr;
    bool _shut_down = false;
};

} // namespace tavrin::ui
