#pragma once

// Main windows of signed-in accounts against the reference server: each "machine" is a data
// folder of its own (settings file, library cache, player-data folder), so two sign-ins of one
// account stand for two computers. Header-only: only the interface tests include it.

#include "core/account_data/account_data_store.h"
#include "core/accounts/account_manager.h"
#include "support/accounts.h"
#include "support/window_config.h"
#include "ui/main_window/music_app.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace tavrin::test {

inline const QString ACCOUNT_PASSWORD = QStringLiteral("pw");

struct Machine {
    QString folder;
    QString settings() const { return folder + QStringLiteral("/app_settings.json"); }
    QString cache() const { return folder + QStringLiteral("/library_cache.json"); }
    QString player_data() const { return folder + QStringLiteral("/player_data_cache"); }
    QString local_copy(const QString& login) const { return player_data() + "/" + login + ".json"; }
    AppConfig config(const QString& server_url) const {
        AppConfig config = window_config(settings(), cache(), server_url);
        config.player_data_dir = player_data();
        return config;
    }
    static Machine in(const QString& folder) {
        Machine m{folder};
        QDir().mkpath(m.player_data());
        return m;
    }
};

// An account manager signed in as `login` (registered first when `create`); null on failure.
inline std::shared_ptr<AccountManager> signed_in(const QString& url, const QString& login, bool create) {
    auto manager = std::make_shared<AccountManager>(account_options(url, {}));
    const bool ok = create ? manager->register_account(login, ACCOUNT_PASSWORD, false)
                           : manager->login(login, ACCOUNT_PASSWORD, false);
    return ok ? manager : nullptr;
}

// A main window of `login` on `m`, shown, once its start-up load has ended and the server's
// record has been applied (and the last view restored); null on failure.
inline std::unique_ptr<ui::MusicApp> open_account_window(const Machine& m, const QString& url,
                                                         const QString& login, bool create = false) {
    auto manager = signed_in(url, login, create);
    if (!manager) return nullptr;
    auto app = std::make_unique<ui::MusicApp>(manager, m.config(url));
    QSignalSpy loaded(app.get(), &ui::MusicApp::library_loaded);
    app->show();
    if (!loaded.wait(20000)) return nullptr;
    if (!QTest::qWaitFor([&] { return !app->account_data()->fetching() && app->state_restored(); }, 20000))
        return nullptr;
    return app;
}

// The record the server keeps for `login`.
inline Json server_record(const QString& url, const QString& login) {
    auto manager = signed_in(url, login, false);
    if (!manager) return Json();
    // A fetch that fails gives an empty object: asked again, so that a machine slowed down by
    // other work shows up as a slow test rather than as a record without its keys.
    Json record;
    for (int attempt = 0; attempt < 3 && (!record.is_object() || record.empty()); ++attempt)
        record = manager->fetch_player_data();
    return record;
}

} // namespace tavrin::test
