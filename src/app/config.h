#pragma once

// Process-wide configuration: fixed values, the data folder beside the executable and the
// paths below it. `initialize` runs once at start, before anything reads a path; the values
// then stay fixed for the life of the process (tests may initialise again with other roots).

#include "core/app/app_config.h"

#include <QString>

namespace tavrin::config {

// The version is set once, in the project's CMakeLists.txt (a test build may carry another).
extern const char* const APP_VERSION;
inline constexpr int IMAGE_CACHE_SIZE = 50;
inline constexpr int COVER_CACHE_MAX_SIZE_MB = 128;
inline constexpr int COVER_CACHE_MAX_FILES = 2000;
inline constexpr int WINDOW_MIN_WIDTH = 1000;
inline constexpr int WINDOW_MIN_HEIGHT = 520;

// Base URL of the server, without a trailing slash. The build-time default may be replaced by
// the environment variable TAVRIN_SERVER_URL, read once at the first call.
const QString& SERVER_URL();
// The base URL for a configured value: trimmed, without trailing slashes; the build-time
// default when that leaves nothing.
QString server_url_from(const QString& value);

// The Discord application id of the presence: the build's TAVRIN_DISCORD_CLIENT_ID, unless the
// environment variable TAVRIN_DISCORD_CLIENT_ID is set. Empty: the presence cannot connect.
const QString& DISCORD_CLIENT_ID();

// The release public key (base64 Ed25519) that updates must be signed with: the build's
// TAVRIN_RELEASE_PUBLIC_KEY, unless the environment variable of that name is set. Empty: this
// build accepts no update.
const QString& RELEASE_PUBLIC_KEY();

// A packaged build: one executable file in a folder its user owns, with its assets beside it,
// which updates itself from the server (the build's TAVRIN_FROZEN). Development runs and
// programs installed by the package manager never replace themselves.
bool is_frozen();
// The running executable's path (empty if it cannot be found).
QString executable_path();

const QString& APP_DIR();
const QString& BASE_DIR();
const QString& DATA_DIR();
const QString& LOGIN_FILE();
const QString& CACHE_DIR();
const QString& COVER_CACHE_DIR();
const QString& LIBRARY_CACHE_FILE();
const QString& APP_SETTINGS_FILE();
const QString& PLAYER_DATA_CACHE_DIR();
const QString& LEGACY_PLAYER_DATA_FILE();
const QString& UPDATE_LOG_FILE();
const QString& ASSETS_DIR();
const QString& ICONS_DIR();
const QString& SOUNDS_DIR();
const QString& PLAYER_WARMUP_SOUND();
const QString& APP_ICON_PNG();
const QString& APP_ICON_ICO();
const QString& APP_ICON();

// The folder of the running executable (empty if it cannot be found).
QString executable_dir();

// Computes the roots and paths, creates the data, cover-cache and player-data folders where
// missing and deletes the legacy single-file player-data cache. Returns false, with a readable
// reason in `error`, when the data folder cannot be created; the paths are set either way.
bool initialize(const QString& app_dir, const QString& base_dir, QString* error = nullptr);

// The installed layout: assets in `share_dir`/assets, the data folder at `data_dir`.
bool initialize_installed(const QString& share_dir, const QString& data_dir, QString* error = nullptr);

// PREFIX/share/tavrin when `executable_dir` is PREFIX/bin of an installed program (no assets
// beside the executable, assets in PREFIX/share/tavrin); empty otherwise.
QString installed_share_dir(const QString& executable_dir);

// Initialises for the running executable: installed from a package, the assets come from
// PREFIX/share/tavrin and the writable data goes to $XDG_DATA_HOME/tavrin (the program's own
// folder is read-only there); a development run or an unpacked build keeps both beside the
// executable, the data in its folder "data".
bool initialize_default(QString* error = nullptr);

// Installed from a package: the package manager updates the program, not the program itself.
bool is_packaged();

bool is_initialized();

// The configuration value the entry point hands down: the server URL and the paths above, and
// the cover cache's limits.
AppConfig app_config();

// The saved interface scale from the settings file: 1.0 unless "ui_scale" holds a number (or
// text that reads as one) within 0.5..3.0. Never fails.
double _load_saved_ui_scale();

// The shortest decimal text that reads back as the same double (0.75 -> "0.75", 1.5 -> "1.5").
QString shortest_decimal(double value);

} // namespace tavrin::config
