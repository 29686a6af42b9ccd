/*
 * Holds the desktop program's configuration. Build-time macros supply defaults that environment
 * variables can override, and each override is read once. Every path lives in one process-wide
 * Paths record, filled by initialize_paths through initialize, initialize_installed or
 * initialize_default. Until one of those runs, every path accessor returns an empty string, so
 * app_config and the path users depend on that call happening first.
 */
#include "app/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef TAVRIN_DISCORD_CLIENT_ID
#define TAVRIN_DISCORD_CLIENT_ID ""
#endif

#ifndef TAVRIN_LASTFM_API_KEY
#define TAVRIN_LASTFM_API_KEY ""
#endif

#ifndef TAVRIN_LASTFM_API_SECRET
#define TAVRIN_LASTFM_API_SECRET ""
#endif

#ifndef TAVRIN_RELEASE_PUBLIC_KEY
#define TAVRIN_RELEASE_PUBLIC_KEY ""
#endif

#ifndef TAVRIN_APP_VERSION
// Falls back to TAVRIN_VERSION, which the build must then define.
#define TAVRIN_APP_VERSION TAVRIN_VERSION
#endif

#ifndef TAVRIN_FROZEN
#define TAVRIN_FROZEN 0
#endif

#ifndef TAVRIN_DEFAULT_SERVER_URL
// Used when TAVRIN_SERVER_URL is unset or reduces to nothing.
#define TAVRIN_DEFAULT_SERVER_URL "http://127.0.0.1:5050"
#endif

namespace tavrin::config {

const char* const APP_VERSION = TAVRIN_APP_VERSION;

namespace {

// All fields stay empty and initialized stays false until initialize_paths runs.
struct Paths {
    bool initialized = false;
    bool packaged = false;
    QString app_dir, base_dir, data_dir, login_file, cache_dir, cover_cache_dir, library_cache_file,
        app_settings_file, player_data_cache_dir, legacy_player_data_file, update_log_file, assets_dir,
        icons_dir, sounds_dir, warmup_sound, icon_png, icon_ico, icon;
};

// A function-local static, built on first use and shared by every accessor.
Paths& paths() {
    static Paths p;
    return p;
}

// Joins with QDir::filePath, which returns b unchanged when it is already absolute.
QString join(const QString& a, const QString& b) {
    return QDir(a).filePath(b);
}

} // namespace

QString server_url_from(const QString& value) {
    QString url = value.trimmed();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    if (url.isEmpty()) // unset, or nothing but slashes
        url = QStringLiteral(TAVRIN_DEFAULT_SERVER_URL);
    return url;
}

const QString& SERVER_URL() {
    // Read once on first call, so later changes to the environment are not seen.
    static const QString url = server_url_from(qEnvironmentVariable("TAVRIN_SERVER_URL"));
    return url;
}

const QString& DISCORD_CLIENT_ID() {
    static const QString id = [] {
        // A value of only white space counts as unset.
        const QString set = qEnvironmentVariable("TAVRIN_DISCORD_CLIENT_ID").trimmed();
        return set.isEmpty() ? QStringLiteral(TAVRIN_DISCORD_CLIENT_ID).trimmed() : set;
    }();
    return id;
}

const QString& RELEASE_PUBLIC_KEY() {
    static const QString key = [] {
        const QString set = qEnvironmentVariable("TAVRIN_RELEASE_PUBLIC_KEY").trimmed();
        return set.isEmpty() ? QStringLiteral(TAVRIN_RELEASE_PUBLIC_KEY).trimmed() : set;
    }();
    return key;
}

bool is_frozen() {
    return TAVRIN_FROZEN != 0;
}

AppConfig app_config() {
    AppConfig c;
    c.server_url = SERVER_URL();
    c.login_file = LOGIN_FILE();
    c.settings_file = APP_SETTINGS_FILE();
    c.library_cache_file = LIBRARY_CACHE_FILE();
    c.cover_cache_dir = COVER_CACHE_DIR();
    c.player_data_dir = PLAYER_DATA_CACHE_DIR();
    c.app_icon = APP_ICON();
    c.liked_icon = ICONS_DIR() + QStringLiteral("/liked_icon.png");
    c.warmup_sound = PLAYER_WARMUP_SOUND();
    // A size of zero or less falls back to 50 covers.
    c.cover_memory_capacity = IMAGE_CACHE_SIZE > 0 ? IMAGE_CACHE_SIZE : 50;
    // Widened to qint64 before multiplying, so 4096 MB gives 4294967296 without overflowing int.
    c.cover_disk_max_bytes = qint64(COVER_CACHE_MAX_SIZE_MB) * 1024 * 1024;
    c.cover_disk_max_files = COVER_CACHE_MAX_FILES;
    c.discord_client_id = DISCORD_CLIENT_ID();
    c.app_version = QString::fromUtf8(APP_VERSION);
    // Only a frozen build gets its executable path.
    c.frozen_executable = is_frozen() ? executable_path() : QString();
    c.update_log_file = UPDATE_LOG_FILE();
    c.release_public_key = RELEASE_PUBLIC_KEY();
    // Left unset when the paths have not been initialised, since CACHE_DIR is then empty.
    if (!CACHE_DIR().isEmpty()) c.lyrics_cache_dir = join(CACHE_DIR(), QStringLiteral("lyrics"));
    if (const QString lrclib = qEnvironmentVariable("TAVRIN_LRCLIB_URL").trimmed(); !lrclib.isEmpty())
        c.lrclib_url = lrclib;
    // The environment overrides the build's application, as for Discord.
    const auto set_or = [](const char* name, const char* built) {
        const QString set = qEnvironmentVariable(name).trimmed();
        return set.isEmpty() ? QString::fromUtf8(built).trimmed() : set;
    };
    c.lastfm_api_key = set_or("TAVRIN_LASTFM_API_KEY", TAVRIN_LASTFM_API_KEY);
    c.lastfm_api_secret = set_or("TAVRIN_LASTFM_API_SECRET", TAVRIN_LASTFM_API_SECRET);
    // These two have no build-time value and stay empty unless the environment sets them.
    c.lastfm_url = qEnvironmentVariable("TAVRIN_LASTFM_URL").trimmed();
    c.lastfm_auth_url = qEnvironmentVariable("TAVRIN_LASTFM_AUTH_URL").trimmed();
    return c;
}

const QString& APP_DIR() {
    return paths().app_dir;
}
const QString& BASE_DIR() {
    return paths().base_dir;
}
const QString& DATA_DIR() {
    return paths().data_dir;
}
const QString& LOGIN_FILE() {
    return paths().login_file;
}
const QString& CACHE_DIR() {
    return paths().cache_dir;
}
const QString& COVER_CACHE_DIR() {
    return paths().cover_cache_dir;
}
const QString& LIBRARY_CACHE_FILE() {
    return paths().library_cache_file;
}
const QString& APP_SETTINGS_FILE() {
    return paths().app_settings_file;
}
const QString& PLAYER_DATA_CACHE_DIR() {
    return paths().player_data_cache_dir;
}
const QString& LEGACY_PLAYER_DATA_FILE() {
    return paths().legacy_player_data_file;
}
const QString& UPDATE_LOG_FILE() {
    return paths().update_log_file;
}
const QString& ASSETS_DIR() {
    return paths().assets_dir;
}
const QString& ICONS_DIR() {
    return paths().icons_dir;
}
const QString& SOUNDS_DIR() {
    return paths().sounds_dir;
}
const QString& PLAYER_WARMUP_SOUND() {
    return paths().warmup_sound;
}
const QString& APP_ICON_PNG() {
    return paths().icon_png;
}
const QString& APP_ICON_ICO() {
    return paths().icon_ico;
}
const QString& APP_ICON() {
    return paths().icon;
}

bool is_initialized() {
    return paths().initialized;
}

QString executable_path() {
    // Read before any QCoreApplication exists, so Qt's applicationFilePath is not available.
    // Read once: after a self-update has swapped the file, the link names the old one as deleted.
    static const QString path = []() -> QString {
#ifdef _WIN32
        wchar_t buf[32768];
        const DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
        // A result that fills the buffer may be cut short, so it is treated as failure.
        if (n == 0 || n >= std::size(buf)) return {};
        return QFileInfo(QString::fromWCharArray(buf, int(n))).absoluteFilePath();
#else
        std::error_code ec;
        // Relies on Linux's /proc. Any error yields an empty path, which executable_dir passes on
        // as empty.
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return {};
        return QFileInfo(QString::fromStdString(exe.string())).absoluteFilePath();
#endif
    }();
    return path;
}

QString executable_dir() {
    const QString path = executable_path();
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

namespace {

// Every path is set and initialized turned on before any folder is created, so the accessors work
// even when this returns false. Creating the cover folder also creates the cache folder above it.
// The first folder that cannot be made stops the loop and names that folder in error.
bool initialize_paths(const QString& app_dir, const QString& data_dir, const QString& base_dir,
                      QString* error) {
    Paths& p = paths();
    p.app_dir = QDir::cleanPath(app_dir);
    p.base_dir = QDir::cleanPath(base_dir);
    p.data_dir = QDir::cleanPath(data_dir);
    p.login_file = join(p.data_dir, "login.json");
    p.cache_dir = join(p.data_dir, "cache");
    p.cover_cache_dir = join(p.cache_dir, "covers");
    p.library_cache_file = join(p.cache_dir, "library_cache.json");
    p.app_settings_file = join(p.data_dir, "app_settings.json");
    p.player_data_cache_dir = join(p.data_dir, "player_data_cache");
    p.legacy_player_data_file = join(p.data_dir, "player_data_cache.json");
    p.update_log_file = join(p.data_dir, "update_log.txt");
    p.assets_dir = join(p.base_dir, "assets");
    p.icons_dir = join(p.assets_dir, "icons");
    p.sounds_dir = join(p.assets_dir, "sounds");
    p.warmup_sound = join(p.sounds_dir, "tavrin.wav");
    p.icon_png = join(p.icons_dir, "tavrin.png");
    p.icon_ico = join(p.icons_dir, "tavrin.ico");
    // The PNG is chosen when it exists; otherwise the ICO path is used without checking that it
    // exists.
    p.icon = QFileInfo::exists(p.icon_png) ? p.icon_png : p.icon_ico;
    p.initialized = true;

    bool ok = true;
    QDir dir;
    for (const QString& folder : {p.data_dir, p.cover_cache_dir, p.player_data_cache_dir}) {
        if (!dir.mkpath(folder)) {
            ok = false;
            if (error)
                *error = QStringLiteral("cannot create folder %1").arg(QDir::toNativeSeparators(folder));
            break;
        }
    }
    if (QFileInfo::exists(p.legacy_player_data_file))
        QFile::remove(p.legacy_player_data_file); // a failure leaves the file; nothing depends on it
    return ok;
}

// The user's data folder for installed programs: $XDG_DATA_HOME, else ~/.local/share.
QString xdg_data_home() {
    const QString set = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG rules require.
    if (!set.isEmpty() && QDir::isAbsolutePath(set)) return set;
    return QDir(QDir::homePath()).filePath(QStringLiteral(".local/share"));
}

} // namespace

bool initialize(const QString& app_dir, const QString& base_dir, QString* error) {
    paths().packaged = false;
    // A portable layout keeps its writable data in "data" under the program folder.
    return initialize_paths(app_dir, join(app_dir, "data"), base_dir, error);
}

bool initialize_installed(const QString& share_dir, const QString& data_dir, QString* error) {
    const bool ok = initialize_paths(share_dir, data_dir, share_dir, error);
    // packaged is set only after the paths, because initialize_paths does not touch it.
    paths().packaged = true;
    return ok;
}

bool is_packaged() {
    return paths().packaged;
}

// Returns an empty string for a portable layout. For an executable in /usr/bin with no assets
// beside it and /usr/share/tavrin/assets present, it returns "/usr/share/tavrin".
QString installed_share_dir(const QString& executable_dir) {
    // An installed program sits in PREFIX/bin with its assets in PREFIX/share/tavrin; a
    // development build or an unpacked archive keeps its assets beside the executable.
    if (executable_dir.isEmpty() || QFileInfo::exists(join(executable_dir, "assets"))) return {};
    const QString share = QDir::cleanPath(join(executable_dir, "../share/tavrin"));
    return QFileInfo::exists(join(share, "assets")) ? share : QString();
}

bool initialize_default(QString* error) {
    const QString dir = executable_dir();
    if (dir.isEmpty()) {
        if (error) *error = QStringLiteral("cannot find the program's folder");
        // The paths are still set up from the current folder so the accessors are not empty. false
        // is returned regardless, and this call's own error is discarded.
        initialize(QDir::currentPath(), QDir::currentPath());
        return false;
    }
    // A packaged build lives in a folder of its user's, with its assets beside it.
    if (is_frozen()) return initialize(dir, dir, error);
    // Installed from a package, the program's folder is read-only: the writable data goes to
    // the user's data folder instead.
    if (const QString share = installed_share_dir(dir); !share.isEmpty())
        return initialize_installed(share, join(xdg_data_home(), "tavrin"), error);
    return initialize(dir, dir, error);
}

namespace {

// Reads a number from text the way a lenient float parser does: surrounding white space is
// allowed, the rest must be one decimal number. Returns NaN when it is not one.
double number_from_text(const std::string& text) {
    // " 1.5 " gives 1.5 and "+2" gives 2. Empty text, "1.5x" and out-of-range values give NaN. The
    // leading '+' is skipped by hand because from_chars does not accept one.
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    if (b < e && text[b] == '+') ++b;
    double v = NAN;
    const auto [ptr, ec] = std::from_chars(text.data() + b, text.data() + e, v);
    if (ec != std::errc() || ptr != text.data() + e) return NAN;
    return v;
}

} // namespace

// Read straight from the settings JSON, so it works before the rest of the settings are loaded.
// Any read or parse error gives 1.0. Numbers, booleans and numeric strings are accepted, then kept
// only between 0.5 and 3.0: "2.5" gives 2.5, while 4 or false, which becomes 0.0, gives 1.0.
double _load_saved_ui_scale() {
    const QString& file = APP_SETTINGS_FILE();
    if (file.isEmpty() || !QFileInfo::exists(file)) return 1.0;
    try {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return 1.0;
        const QByteArray bytes = f.readAll();
        const auto doc = nlohmann::json::parse(bytes.begin(), bytes.end());
        if (!doc.is_object()) return 1.0;
        const auto it = doc.find("ui_scale");
        if (it == doc.end()) return 1.0;
        double scale = NAN;
        if (it->is_number())
            scale = it->get<double>();
        else if (it->is_boolean())
            scale = it->get<bool>() ? 1.0 : 0.0;
        else if (it->is_string())
            scale = number_from_text(it->get<std::string>());
        if (scale >= 0.5 && scale <= 3.0) // NaN fails both comparisons
            return scale;
        return 1.0;
    } catch (...) {
        return 1.0;
    }
}

QString shortest_decimal(double value) {
    char buf[64];
    // to_chars without a format writes the shortest text that reads back to the same double: 0.1
    // becomes "0.1", not "0.10000000000000001".
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    // If that fails, 17 significant digits still read back exactly.
    if (ec != std::errc()) return QString::number(value, 'g', 17);
    return QString::fromLatin1(buf, int(ptr - buf));
}

} // namespace tavrin::config
