#include "ui/app_window/app_services.h"

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_lists.h"
#include "core/account_data/account_sync.h"
#include "core/accounts/account_manager.h"
#include "core/history/lastfm_connection.h"
#include "core/history/listen_submitter.h"
#include "core/history/listenbrainz_connection.h"
#include "core/history/listening_history.h"
#include "core/history/server_played_albums.h"
#include "core/home/home_shelves.h"
#include "core/library/library_loader.h"
#include "core/library/library_manager.h"
#include "core/library/subsonic_library_source.h"
#include "core/navigation/navigator.h"
#include "core/net/subsonic.h"
#include "core/player/now_playing.h"
#include "core/player/player_controller.h"
#include "core/playlists/playlist_sync.h"
#include "core/settings/settings_store.h"
#include "core/text/file_names.h"
#include "core/threads/thread_stop.h"
#include "integrations/discord/presence_controller.h"
#include "workers/cover_provider.h"
#include "workers/download_service.h"
#include "workers/lyrics_service.h"
#include "workers/search_controller.h"
#include "workers/search_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <exception>

namespace tavrin::ui {

namespace {

// "library_cache.json" of another server: "library_cache.<hash of its address>.json".
QString server_cache_file(const QString& configured, const ServerConnection& server) {
    if (configured.isEmpty()) return configured;
    const QFileInfo info(configured);
    const QByteArray where =
        QCryptographicHash::hash(
            (server.base_url() + (server.kind() == ServerKind::subsonic ? "|subsonic" : "")).toUtf8(),
            QCryptographicHash::Sha1)
            .toHex()
            .left(12);
    return info.dir().filePath(info.completeBaseName() + QLatin1Char('.') + QString::fromLatin1(where) +
                               QLatin1Char('.') + info.suffix());
}

// A failing step must not keep the later ones from stopping their threads.
template <typename Step> void guarded(Step run) {
    try {
        run();
    } catch (const std::exception&) {
    } catch (...) {
    }
}

} // namespace

AppServices::AppServices(std::shared_ptr<AccountManager> accounts, AppConfig config,
                         std::shared_ptr<SharedLibrary> shared_library, QObject* parent)
    : QObject(parent), _config(std::move(config)), _accounts(std::move(accounts)) {
    // The window talks to the server its account lives on: one connection for both.
    _server = _accounts && _accounts->server() ? _accounts->server() : tavrin_server(_config.server_url);
    // Another server's library is cached beside the configured one's, never over it.
    if (_server->base_url() != tavrin_server(_config.server_url)->base_url() ||
        _server->kind() != ServerKind::tavrin)
        _config.library_cache_file = server_cache_file(_config.library_cache_file, *_server);
    std::shared_ptr<const LibrarySource> source;
    if (_server->kind() == ServerKind::subsonic)
        source = std::make_shared<const SubsonicLibrarySource>(
            std::static_pointer_cast<const SubsonicServerConnection>(_server),
            _config.library_cache_file.isEmpty() ? QString()
                                                 : _config.library_cache_file + QStringLiteral(".stamp"));
    LibraryManager::Options library_options{_server, _config.library_cache_file, {}};
    library_options.source = source;
    library_options.shared = shared_library;
    _library = std::make_shared<LibraryManager>(library_options);
    _loader = new LibraryLoader(_library, this);
    PlayerController::Options player_options;
    player_options.server = _server;
    player_options.warmup_sound = _config.warmup_sound;
    _player = new PlayerController(player_options, this);
    _now_playing = new NowPlayingController(_player, _library, this);
    _settings = new SettingsStore(_config.settings_file, this);
    _account_data = new AccountDataStore(_accounts, _config.player_data_dir, _settings, this);
    _lists = new AccountLists(_account_data, _library,
                              AccountLists::Options{bool(_accounts), _server->base_url(), _config.liked_icon},
                              this);
    _sync = new AccountSync(_account_data, _settings, bool(_accounts), this);
    _navigator = new Navigator(_library, _settings, _lists, this);
    _home_feed = std::make_unique<HomeFeed>(_library, _settings, _lists);
    _covers = new CoverProvider(CoverProvider::Options{_server, CoverCacheLimits::from(_config)}, this);
    // The search thread has a library manager of its own: searching never takes the window's
    // manager, which a background refresh may be replacing at that moment.
    LibraryManager::Options search_options{_server,
                                           _config.library_cache_file,
                                           {},
                                           /*identities=*/false,
                                           LibraryManager::Options::Snapshot::read};
    search_options.source = source;
    search_options.shared = std::move(shared_library);
    _search = new SearchService(search_options, this);
    _search_ctl = new SearchController(_search, this);
    PresenceController::Options presence;
    presence.client_id = _config.discord_client_id;
    presence.ipc_paths = _config.discord_ipc_paths;
    presence.server = _server;
    _presence = new PresenceController(presence, _settings, _player, _now_playing, this);
    _downloads = new DownloadService(QStringLiteral("download"), this);
    // The listens wait in a file per login beside the account's local copy.
    QString listens_file;
    if (_accounts && !_config.player_data_dir.isEmpty())
        if (const std::optional<QString> login = _accounts->active_login(); login && !login->isEmpty())
            listens_file = QDir(_config.player_data_dir).filePath(_safe_filename(*login) + ".listens.json");
    _history = new ListeningHistory(_now_playing, _player, this);
    const bool subsonic = _server->kind() == ServerKind::subsonic;
    // A Subsonic server takes scrobbles (and "now playing"); a Tavrin server keeps every listen.
    _history_sender =
        subsonic ? new ListenSubmitter(QStringLiteral("history send"), subsonic_scrobble_submit(_accounts),
                                       subsonic_now_playing(_accounts), 50, listens_file, this)
                 : new ListenSubmitter(QStringLiteral("history send"), server_history_submit(_accounts), {},
                                       1000, listens_file, this);
    connect(_history, &ListeningHistory::listened, _history_sender, &ListenSubmitter::add);
    if (subsonic)
        connect(_history, &ListeningHistory::now_playing, _history_sender, &ListenSubmitter::now_playing);
    _listenbrainz = new ListenBrainzConnection(_accounts, _history, _settings, _config.player_data_dir, this);
    // What the server counts of the history fills the home page's played shelves; it is asked
    // again whenever listens were stored.
    _played_albums = new ServerPlayedAlbums(_accounts, this);
    connect(_played_albums, &ServerPlayedAlbums::loaded, this,
            [this] { _home_feed->set_history(_played_albums->current()); });
    connect(_history_sender, &ListenSubmitter::sent, _played_albums, &ServerPlayedAlbums::refresh);
    _played_albums->refresh();
    // The playlists, and the edits of them the server has not confirmed, in a file per login.
    QString playlists_file;
    if (!listens_file.isEmpty())
        playlists_file = listens_file.chopped(QStringLiteral(".listens.json").size()) + ".playlists.json";
    _playlists = new PlaylistSync(_accounts, playlists_file, this);
    _playlists->apply_local_copy();
    _playlists->refresh();
    _lastfm = new LastfmConnection(_accounts, _history, _config.player_data_dir,
                                   lastfm::Application{_config.lastfm_api_key, _config.lastfm_api_secret,
                                                       _config.lastfm_url, _config.lastfm_auth_url},
                                   this);
    LyricsFetcher::Options lyrics;
    lyrics.server = _server;
    lyrics.cache_dir = _config.lyrics_cache_dir;
    lyrics.lrclib_url = _config.lrclib_url;
    _lyrics = new LyricsService(lyrics, _settings, this);
}

AppServices::~AppServices() {
    shutdown();
}

void AppServices::shutdown(QDeadlineTimer deadline) {
    if (_shut_down) return;
    _shut_down = true;
    guarded([this] { _player->stop(); });
    guarded([this] { _settings->stop_syncing(); });
    guarded([this] { _sync->close(); });
    guarded([this] { _search_ctl->stop(); });
    guarded([&] { _presence->shutdown(step_within(PRESENCE_STOP_MS, deadline)); });
    guarded([&] { _downloads->shutdown(deadline); });
    guarded([&] { _search->shutdown(step_within(SEARCH_STOP_MS, deadline)); });
    guarded([&] { _lyrics->shutdown(step_within(LYRICS_STOP_MS, deadline)); });
    guarded([&] { _account_data->drain(step_within(SAVES_DRAIN_MS, deadline)); });
    guarded([&] { _history_sender->drain(step_within(HISTORY_STOP_MS, deadline)); });
    guarded([&] { _listenbrainz->shutdown(step_within(HISTORY_STOP_MS, deadline)); });
    guarded([&] { _lastfm->shutdown(step_within(HISTORY_STOP_MS, deadline)); });
    guarded([&] { _played_albums->shutdown(step_within(HISTORY_STOP_MS, deadline)); });
    guarded([&] { _playlists->shutdown(step_within(HISTORY_STOP_MS, deadline)); });
    guarded([&] { _covers->shutdown(step_within(COVERS_STOP_MS, deadline)); });
    guarded([&] { _loader->shutdown(step_within(LIBRARY_STOP_MS, deadline)); });
}

} // namespace tavrin::ui
