#pragma once

// What a running client is configured with: the server it talks to and where its files live.
// The entry point builds one value at start and hands it down; nothing below the entry point
// reads process-wide configuration, so a window, a page or a test can run against another
// server and another data folder side by side. An empty path means "none": no settings file,
// no cache file, a cover cache in memory only.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tavrin {

struct AppConfig {
    QString server_url; // base URL without a trailing slash
    QString login_file;
    QString settings_file;
    QString library_cache_file;
    QString cover_cache_dir;
    QString player_data_dir;
    QString app_icon;
    QString liked_icon; // the picture of the liked tracks (library panel, album page)
    QString warmup_sound;
    int cover_memory_capacity = 50;
    qint64 cover_disk_max_bytes = qint64(128) * 1024 * 1024;
    int cover_disk_max_files = 2000;
    // The Discord application the presence speaks as (a numeric id; empty: no presence), and
    // where the Discord client is looked for (empty: the platform's places).
    QString discord_client_id;
    QStringList discord_ipc_paths;
    // The self-update: this build's version, the running executable of a packaged build (empty
    // for any other run, which never updates itself), the update log and the release public key
    // (base64 Ed25519) that every update must be signed with.
    QString app_version = QStringLiteral(TAVRIN_VERSION);
    QString frozen_executable;
    QString update_log_file;
    QString release_public_key;
    // Lyrics fetched from LRCLIB (when the listener allows it) are kept here; empty: nowhere.
    // The LRCLIB address is a setting of the build's environment so that tests can stand in.
    QString lyrics_cache_dir;
    QString lrclib_url = QStringLiteral("https://lrclib.net");
    // The Last.fm application Tavrin scrobbles as (empty key or secret: Last.fm is not offered),
    // and, for tests, another web-service address and approval page (empty: Last.fm's own).
    QString lastfm_api_key, lastfm_api_secret, lastfm_url, lastfm_auth_url;
    // The environment the program was started with ("NAME=value"), handed to the new process
    // of a restart; empty: the environment of the moment.
    QStringList launch_environment;
};

} // namespace tavrin
