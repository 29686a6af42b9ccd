/*
 * Builds the main window around an AppServices bundle. Every constructor ends in the one taking
 * services, which makes them the window's children and runs _construct: it copies the service
 * pointers, loads settings, builds the widgets, sets up the player, wires the signals, follows the
 * settings and queues the library load. _connect_signals joins the pages, bars and panels to the
 * navigator, the player and the handlers; the navigator's view_changed and the now-playing
 * controller's changed signal come back to redraw. Two player signals are connected directly
 * because the player acts on their result before the signal returns.
 */
#include "ui/main_window/music_app.h"

#include "ui/app_window/app_services.h"

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_lists.h"
#include "core/account_data/account_sync.h"
#include "core/accounts/account_manager.h"
#include "core/home/home_shelves.h"
#include "core/library/library_loader.h"
#include "core/library/library_manager.h"
#include "core/player/album_continuation.h"
#include "core/player/now_playing.h"
#include "core/player/player_controller.h"
#include "core/player/replay_gain_settings.h"
#include "core/settings/settings_store.h"
#include "integrations/discord/presence_controller.h"
#include "ui/dialogs/download_dialogs.h"
#include "ui/lyrics/lyrics_panel.h"
#include "ui/main_window/top_bar.h"
#include "ui/overlays/cover_viewer_overlay.h"
#include "ui/overlays/now_playing_disc_overlay.h"
#include "ui/pages/album_page.h"
#include "ui/pages/all_artists_page.h"
#include "ui/pages/app_passwords_section.h"
#include "ui/pages/artist_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/listens_section.h"
#include "ui/pages/playlist_page.h"
#include "ui/pages/search_results_page.h"
#include "ui/pages/settings_page.h"
#include "ui/playback_controls.h"
#include "ui/sidebar/sidebar.h"
#include "ui/styles/styles.h"
#include "workers/cover_provider.h"
#include "workers/lyrics_service.h"
#include "workers/search_controller.h"
#include "workers/search_service.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace {
constexpr int WINDOW_MIN_WIDTH = 1000;
constexpr int WINDOW_MIN_HEIGHT = 520;
} // namespace

// The window becomes the services' QObject parent; the pointer must not be null, since it is
// dereferenced at once.
MusicApp::MusicApp(AppServices* services, QWidget* parent) : QWidget(parent), _services(services) {
    _services->setParent(this);
    _construct();
}

// Passes a null account manager on, and the three-argument constructor builds the AppServices
// itself, so every path ends in the first constructor.
MusicApp::MusicApp(AppConfig config, QWidget* parent) : MusicApp(nullptr, std::move(config), parent) {}

MusicApp::MusicApp(std::shared_ptr<AccountManager> accounts, AppConfig config, QWidget* parent)
    : MusicApp(new AppServices(std::move(accounts), std::move(config)), parent) {}

MusicApp::~MusicApp() {
    // Stopping comes first, while every widget and service still exists.
    _shutdown();
    // The widgets go before the services they were handed (children are otherwise destroyed in
    // the order they were made, and the services were made first).
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void MusicApp::_construct() {
    // Every later step reads the pointers and the _config copied here, so this must run first.
    _take_services();
    setWindowTitle(QStringLiteral("Tavrin"));
    resize(1280, 800);
    setMinimumSize(WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);
    // The icon is set only when a path is configured and the file exists.
    if (!_config.app_icon.isEmpty() && QFileInfo::exists(_config.app_icon))
        setWindowIcon(QIcon(_config.app_icon));

    // Widgets take their colours when they are built, so the saved theme and accent come first.
    _load_settings();
    _setup_ui();
    _setup_player();
    // The wiring needs every widget made by _setup_ui; run earlier, it would connect to null
    // pointers.
    _connect_signals();
    _setup_desktop_media();
    _apply_loaded_settings();
    _follow_settings();
    // With a zero delay the load runs once control returns to the event loop, after the
    // constructor has finished.
    QTimer::singleShot(0, this, &MusicApp::_load_library_then_player_data);
}

// Copies of the service pointers (and of the config) that the getters and handlers read.
void MusicApp::_take_services() {
    _config = _services->config();
    _server = _services->server();
    account_manager = _services->account_manager();
    library_manager = _services->library_manager();
    _loader = _services->library_loader();
    player = _services->player();
    _now_playing = _services->now_playing();
    _settings = _services->settings();
    _account_data = _services->account_data();
    _lists = _services->account_lists();
    _sync = _services->account_sync();
    _navigator = _services->navigator();
    _covers = _services->covers();
    _search = _services->search();
    _search_ctl = _services->search_controller();
    _presence = _services->presence();
}

const ArtistPtr& MusicApp::current_artist() const {
    return _navigator->current_artist();
}

const AlbumPtr& MusicApp::current_album() const {
    return _navigator->current_album();
}

QPushButton* MusicApp::all_artists_button() const {
    return _top_bar->all_artists_button();
}

// Null when the services carry no search service.
SearchWorker* MusicApp::search_worker() const {
    return _search ? _search->worker() : nullptr;
}

const Json& MusicApp::settings() const {
    return _settings->record();
}

void MusicApp::_setup_ui() {
    // The window's background and default text colour come from the theme; autofill makes Qt paint
    // that background behind the children.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(color(QStringLiteral("BACKGROUND"))));
    pal.setColor(QPalette::WindowText, QColor(color(QStringLiteral("TEXT_PRIMARY"))));
    setPalette(pal);
    setAutoFillBackground(true);
    setStyleSheet(get_scrollbar_style());

    // Three rows from top to bottom: the top bar, the body (sidebar, pages, lyrics panel) and the
    // playback bar, which is added last.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _top_bar = new TopBar(_config.app_icon, this);
    _search_bar = _top_bar->search_bar();
    layout->addWidget(_top_bar);

    auto* body = new QWidget(this);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // With no active login the sidebar gets an empty name; without an account manager it gets
    // none.
    _sidebar = new Sidebar(_covers, _config.liked_icon, body);
    if (account_manager) _sidebar->set_username(account_manager->active_login().value_or(QString()));
    row->addWidget(_sidebar);
    _page_stack = new QStackedWidget(body);
    _page_stack->setObjectName(QStringLiteral("pageStack"));
    _page_stack->setStyleSheet(QStringLiteral("QStackedWidget#pageStack { background: %1; }")
                                   .arg(color(QStringLiteral("BACKGROUND"))));
    // One context for every page but the settings page; the library manager goes in as a raw
    // pointer, and the window's shared pointer outlives the pages deleted in the destructor.
    const PageContext context{_covers, library_manager.get(), _settings, _server};
    _home_page = new HomePage(context, _page_stack);
    _artist_page = new ArtistPage(context, _page_stack);
    _album_page = new AlbumPage(context, _page_stack);
    _playlist_page = new PlaylistPage(context, _page_stack);
    _search_page = new SearchPage(context, _page_stack);
    _all_artists_page = new AllArtistsPage(context, _page_stack);
    _settings_page = new SettingsPage(_page_stack);
    _settings_page->app_passwords->set_accounts(account_manager);
    _settings_page->listens->set_connections(_services->listenbrainz(), _services->lastfm());
    _settings_page->set_version(_config.app_version);
    // The account name is shown only when a login is active.
    if (account_manager)
        if (const std::optional<QString> login = account_manager->active_login())
            _settings_page->set_account(*login);
    // The casts give the braced list a single element type.
    for (QWidget* page : {static_cast<QWidget*>(_home_page), static_cast<QWidget*>(_artist_page),
                          static_cast<QWidget*>(_album_page), static_cast<QWidget*>(_playlist_page),
                          static_cast<QWidget*>(_search_page), static_cast<QWidget*>(_all_artists_page),
                          static_cast<QWidget*>(_settings_page)})
        _page_stack->addWidget(page);
    // The home page gets its shelves before it becomes the current page.
    _home_page->show_shelves(_services->home_feed()->visit());
    _page_stack->setCurrentWidget(_home_page);
    // Stretch 1 hands all the spare width to the pages; the sidebar and the lyrics panel take none
    // of it.
    row->addWidget(_page_stack, 1);
    _lyrics_panel = new LyricsPanel(_services->lyrics(), _server, body);
    _lyrics_panel->hide();
    row->addWidget(_lyrics_panel);
    layout->addWidget(body, 1);

    // Over everything else, outside the layout: they take the window's rectangle when shown.
    _cover_viewer = new CoverViewerOverlay(_server, this);
    _disc_overlay = new NowPlayingDiscOverlay(_server, this);
    _controls = new PlaybackControls(this);
    _download_dialogs = new DownloadDialogs(_services->downloads(), _server, this);
    layout->addWidget(_controls);
    // The saved volume, 80 when missing, clamped to 0..100: a saved 130 becomes 100 and -5 becomes
    // 0. The bar and the player get the same value, so they agree from the start.
    const int volume = std::clamp(int(_settings->number("volume").value_or(80)), 0, 100);
    _controls->set_volume(volume);
    player->set_volume(volume);
}

void MusicApp::_setup_player() {
    player->setup_connections();
    // A missing or empty device id leaves the player's output untouched.
    if (_audio_device_id && !_audio_device_id->isEmpty()) player->set_audio_output_device(*_audio_device_id);
    // The warm-up is tried 150 ms later, outside construction.
    QTimer::singleShot(150, this, &MusicApp::_try_warm_up);
}

void MusicApp::_connect_signals() {
    connect(_now_playing, &NowPlayingController::changed, this, &MusicApp::_on_now_playing_changed);
    connect(player, &PlayerController::playback_state_changed, this, &MusicApp::_on_playback_state_changed);
    connect(player, &PlayerController::position_changed, this, &MusicApp::_on_position_changed);
    // A new duration refreshes the bar through the same handler as a new position.
    connect(player, &PlayerController::duration_changed, this, &MusicApp::_on_position_changed);
    connect(player, &PlayerController::shuffle_changed, _controls, &PlaybackControls::set_shuffle);
    connect(player, &PlayerController::repeat_changed, _controls, &PlaybackControls::set_repeat);
    connect(player, &PlayerController::playback_problem_changed, _controls, &PlaybackControls::set_problem);
    // Direct: the player stops unless the next album has started by the time the signal returns.
    connect(player, &PlayerController::album_finished, this, &MusicApp::_continue_after_album,
            Qt::DirectConnection);
    // Direct: the next album's first track is joined to the last one's end only if it is known
    // before that track's decoding ends.
    connect(
        player, &PlayerController::continuation_wanted, this,
        [this](const ArtistPtr& artist, const AlbumPtr& album) {
            // Answers the player synchronously with next_album's result for the artist and album
            // that are ending.
            player->set_continuation(next_album(*library_manager, artist, album));
        },
        Qt::DirectConnection);

    connect(_navigator, &Navigator::view_changed, this, &MusicApp::_on_view_changed);
    connect(_controls, &PlaybackControls::artist_clicked, _navigator, &Navigator::show_artist_named);
    connect(_controls, &PlaybackControls::album_clicked, this, &MusicApp::_on_controls_album_clicked);
    connect(_controls, &PlaybackControls::cover_clicked, this, &MusicApp::_open_now_playing_disc);
    connect(_controls, &PlaybackControls::play_clicked, player, &PlayerController::toggle_playback);
    connect(_controls, &PlaybackControls::previous_clicked, player, &PlayerController::play_prev);
    connect(_controls, &PlaybackControls::next_clicked, player, &PlayerController::play_next);
    connect(_controls, &PlaybackControls::shuffle_clicked, this, &MusicApp::_on_shuffle);
    connect(_controls, &PlaybackControls::repeat_clicked, this, &MusicApp::_on_repeat);
    connect(_controls, &PlaybackControls::seek_requested, this, &MusicApp::_on_seek);
    connect(_controls, &PlaybackControls::volume_changed, this, &MusicApp::_on_volume_changed);
    connect(_controls, &PlaybackControls::like_clicked, this, &MusicApp::_on_like_clicked);
    // The panel's visibility and the bar's button state are set in one place, so both ways of
    // opening or closing the panel keep them in step.
    const auto show_lyrics = [this](bool open) {
        _lyrics_panel->setVisible(open);
        _controls->set_lyrics_open(open);
    };
    connect(_controls, &PlaybackControls::lyrics_clicked, this,
            [this, show_lyrics] { show_lyrics(!_lyrics_panel->isVisible()); });
    connect(_lyrics_panel, &LyricsPanel::close_requested, this, [show_lyrics] { show_lyrics(false); });
    connect(_lyrics_panel, &LyricsPanel::seek_requested, player, &PlayerController::seek_to);
    // The panel follows the track and the position itself, beside the window's own handlers for
    // the same signals.
    connect(_now_playing, &NowPlayingController::changed, _lyrics_panel, &LyricsPanel::set_track);
    connect(player, &PlayerController::position_changed, _lyrics_panel, &LyricsPanel::set_position);

    connect(_artist_page, &ArtistPage::album_clicked, _navigator, &Navigator::show_album);
    connect(_album_page, &AlbumPage::track_play_requested, this, &MusicApp::_on_track_play_requested);
    connect(_album_page, &AlbumPage::artist_name_clicked, _navigator, &Navigator::show_artist_named);
    connect(_album_page, &AlbumPage::cover_clicked, _cover_viewer, &CoverViewerOverlay::show_for);
    connect(_album_page, &AlbumPage::track_like_clicked, this, &MusicApp::_on_album_track_like_clicked);
    connect(_album_page, &AlbumPage::album_like_clicked, this, &MusicApp::_on_album_like_clicked);
    connect(_album_page, &AlbumPage::download_album_requested, _download_dialogs,
            &DownloadDialogs::download_album);
    connect(_album_page, &AlbumPage::download_track_requested, _download_dialogs,
            &DownloadDialogs::download_track);
    connect(_artist_page, &ArtistPage::artist_like_clicked, this, &MusicApp::_on_artist_like_clicked);
    connect(_sidebar, &Sidebar::artist_selected, _navigator, &Navigator::show_artist);
    connect(_sidebar, &Sidebar::album_selected, _navigator, &Navigator::show_album);
    connect(_sidebar, &Sidebar::liked_tracks_selected, _navigator, &Navigator::show_liked_tracks);
    connect(_sidebar, &Sidebar::order_changed, this, &MusicApp::_on_sidebar_order_changed);
    _connect_playlists();
    connect(_all_artists_page, &AllArtistsPage::artist_selected, _navigator, &Navigator::show_artist);

    connect(_top_bar, &TopBar::home_clicked, this, [this] {
        // Going home clears the search text and its loading state before the navigator moves.
        _search_bar->clear();
        _search_page->set_loading(false);
        _navigator->show_home();
    });
    connect(_home_page, &HomePage::album_clicked, _navigator, &Navigator::show_album);
    connect(_home_page, &HomePage::album_play_requested, this,
            [this](const AlbumPtr& album, const ArtistPtr& artist, int track) {
                // A negative track index starts the album from its first track: -1 plays index 0.
                _play_track(std::max(track, 0), album, artist);
            });
    connect(_home_page, &HomePage::show_all_requested, this,
            [this](ShelfKind kind) { _home_page->show_whole(_services->home_feed()->whole(kind)); });
    connect(_top_bar, &TopBar::all_artists_clicked, _navigator, &Navigator::show_all_artists);
    connect(_top_bar, &TopBar::settings_clicked, this, [this] {
        // Leaving the settings is going home, which also leaves a search.
        if (_navigator->page() == View::Page::settings)
            _go_home();
        else
            _navigator->toggle_settings();
    });
    connect(_search_page, &SearchPage::result_selected, this, &MusicApp::_on_search_result_selected);
    connect(_top_bar, &TopBar::search_text_changed, _search_ctl, &SearchController::set_text);
    connect(_search_ctl, &SearchController::cleared, this, &MusicApp::_on_search_cleared);
    connect(_search_ctl, &SearchController::started, this, &MusicApp::_on_search_started);
    connect(_search_ctl, &SearchController::answered, this, &MusicApp::_on_search_answered);
    connect(_search_ctl, &SearchController::failed, this, &MusicApp::_on_search_failed);
    connect(_loader, &LibraryLoader::prefilled, this, &MusicApp::_on_library_prefilled);
    connect(_loader, &LibraryLoader::refreshed, this, [this] { _on_library_loaded(); });

    connect(_settings_page, &SettingsPage::accent_changed, this, &MusicApp::_on_accent_changed);
    connect(_settings_page, &SettingsPage::theme_changed, this, &MusicApp::_on_theme_changed);
    connect(_settings_page, &SettingsPage::scale_changed, this, &MusicApp::_on_scale_changed);
    connect(_settings_page, &SettingsPage::discord_rpc_toggled, this, &MusicApp::_on_discord_rpc_toggled);
    // The lyrics service reads the setting at each request.
    connect(_settings_page, &SettingsPage::lrclib_toggled, this, [this](bool on) {
        _save_ui_state({{LyricsService::LRCLIB_SETTING, on}});
    });
    connect(_presence, &PresenceController::switched_off_after_failure, this, [this] {
        // When the presence gives up after a failure, the settings switch and the saved setting
        // are turned off as well, so both match what is running.
        _settings_page->set_discord_rpc_enabled(false);
        _save_ui_state({{"discord_rpc", false}});
    });
    connect(_settings_page, &SettingsPage::replaygain_mode_changed, this, [this](const QString& mode) {
        // The mode is saved as a standard string, the preamp as a number of decibels.
        _save_ui_state({{REPLAYGAIN_MODE_KEY, mode.toStdString()}});
    });
    connect(_settings_page, &SettingsPage::replaygain_preamp_changed, this, [this](double db) {
        _save_ui_state({{REPLAYGAIN_PREAMP_KEY, db}});
    });
    connect(_settings_page, &SettingsPage::cache_cleared, this, &MusicApp::_on_cache_cleared);
    connect(_account_data, &AccountDataStore::waiting_changed, _settings_page,
            &SettingsPage::set_waiting_changes);
    connect(_settings_page, &SettingsPage::logout_clicked, this, &MusicApp::_on_logout);
    connect(_sync, &AccountSync::record_applied, this, &MusicApp::_on_record_applied);
    connect(_sync, &AccountSync::settings_merged, this, &MusicApp::_on_settings_merged);
    connect(_lists, &AccountLists::changed, this, &MusicApp::_on_account_lists_changed);
}

void MusicApp::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlays sit outside the layout, so each resize must hand them the window's new
    // rectangle.
    _cover_viewer->follow_window();
    _disc_overlay->follow_window();
}

} // namespace tavrin::ui
