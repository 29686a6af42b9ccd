#pragma once

// What the main window's end-to-end tests share: the reference server serving the demo
// library, a data folder the configuration points at, and a window built on its own settings
// and cache files. A test class derives from it, calls start_server from initTestCase and
// reset_files from init.

#include "app/config.h"
#include "core/library/library_manager.h"
#include "support/demo_library.h"
#include "support/server_process.h"
#include "support/window_config.h"
#include "ui/main_window/music_app.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace tavrin::test {

struct WindowFixture {
    std::unique_ptr<ServerProcess> _server;
    QTemporaryDir _data;
    QString _settings, _cache;

    // Starts the server on the demo library and points the configuration at it (pages build
    // cover and stream URLs from the configured server). Empty, or why it failed.
    QString start_server() {
        QString error;
        const QString music = demo_library_dir(&error);
        if (music.isEmpty()) return error;
        _server = std::make_unique<ServerProcess>(music);
        if (!_server->start()) return _server->error();
        qputenv("TAVRIN_SERVER_URL", _server->url().toUtf8());
        if (!config::initialize(_data.path(), _data.path())) return QStringLiteral("no data folder");
        if (config::SERVER_URL() != _server->url()) return QStringLiteral("the configured server is another");
        return {};
    }

    // Each test starts without settings, cache file or process-wide library.
    void reset_files() {
        _settings = _data.filePath(QStringLiteral("app_settings.json"));
        _cache = _data.filePath(QStringLiteral("library_cache.json"));
        QFile::remove(_settings);
        QFile::remove(_cache);
        LibraryManager::clear_cache();
    }

    std::unique_ptr<ui::MusicApp> make_window(const QString& server_url = {}) {
        auto app = std::make_unique<ui::MusicApp>(
            window_config(_settings, _cache, server_url.isEmpty() ? _server->url() : server_url));
        app->show();
        return app;
    }

    static bool wait_loaded(ui::MusicApp& app) {
        QSignalSpy loaded(&app, &ui::MusicApp::library_loaded);
        return loaded.wait(20000);
    }
};

} // namespace tavrin::test
