#pragma once

// The configuration a test or a measurement gives a window: its settings file, its library
// cache file and its server, and nothing else (no login file, no player-data folder, covers in
// memory only), so that windows of one process never share files by accident.

#include "core/app/app_config.h"

namespace tavrin::test {

inline AppConfig window_config(const QString& settings_file, const QString& library_cache_file,
                               const QString& server_url) {
    AppConfig config;
    config.settings_file = settings_file;
    config.library_cache_file = library_cache_file;
    config.server_url = server_url;
    return config;
}

} // namespace tavrin::test
