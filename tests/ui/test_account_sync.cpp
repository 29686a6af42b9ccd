// The account's data end to end: the reference server with its account store and the demo
// library, and two data folders that stand for two machines. A like and the settings that
// follow the account travel from one machine to the other, the two local-only settings stay;
// a like made with the server down survives a restart and reaches the server; the restore
// follows the account; the settings page changes the accent everywhere at once, clears the
// caches and signs out; a synchronised theme offers the restart once; junk from the server
// and a full disk leave the window usable and lose nothing.

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_operations.h"
#include "core/account_data/account_sync.h"
#include "core/accounts/account_manager.h"
#include "core/library/library_manager.h"
#include "core/player/player_controller.h"
#include "core/settings/settings_store.h"
#include "integrations/discord/presence_controller.h"
#include "support/account_window.h"
#include "support/accounts.h"
#include "support/demo_library.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/gate.h"
#include "support/http_test_server.h"
#include "support/json_compare.h"
#include "support/server_process.h"
#include "support/window_config.h"
#include "ui/app_window/app_window.h"
#include "ui/auth/auth_widget.h"
#include "ui/main_window/music_app.h"
#include "ui/main_window/top_bar.h"
#include "ui/pages/album_page.h"
#include "ui/pages/all_artists_page.h"
#include "ui/pages/artist_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/settings_page.h"
#include "ui/playback_controls.h"
#include "ui/styles/styles.h"
#include "ui/widgets/clickable_slider.h"
#include "ui/widgets/glyph_button.h"
#include "ui/widgets/toggle_switch.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

Json like(const std::string& title) {
    return {{"url", "/music/" + title + ".mp3"},
            {"artist_name", "Северный Ветер"},
            {"album_title", "Первый снег"},
            {"track_title", title},
            {"album_id", "101"}};
}

// A like of that entry, as a heart click makes it.
Json like_op(const std::string& title) {
    return account_ops::like(like(title), {QString::fromStdString("/music/" + title + ".mp3")});
}

// Stands between the window and the reference server, passing every request on, except that
// the library's answer waits until `hold` opens: a big library or a slow link.
class SlowLibraryProxy {
public:
    SlowLibraryProxy(const QString& target, std::function<void()> hold) {
        const auto forward = [target = target.toStdString(), hold](const httplib::Request& req,
                                                                   httplib::Response& res) {
            if (req.path == "/music/library") hold();
            httplib::Client client(target);
            client.set_read_timeout(30);
            httplib::Headers headers;
            for (const auto& [name, value] : req.headers)
                if (name != "Host" && name != "Content-Length" && name != "Accept-Encoding" &&
                    name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                    name != "LOCAL_PORT")
                    headers.emplace(name, value);
            const auto answer = req.method == "POST" ? client.Post(req.target, headers, req.body,
                                                                   req.get_header_value("Content-Type"))
                                                     : client.Get(req.target, headers);
            if (!answer) {
                res.status = 502;
                return;
            }
            res.status = answer->status;
            for (const auto& [name, value] : answer->headers)
                if (name != "Content-Length" && name != "Content-Encoding" && name != "Transfer-Encoding" &&
                    name != "Connection")
                    res.set_header(name, value);
            res.body = answer->body;
        };
        _http.server().Get(".*", forward);
        _http.server().Post(".*", forward);
    }
    bool start() { return _http.start(); }
    QString url() const { return _http.url(); }

private:
    HttpTestServer _http;
};

} // namespace

class TestAccountSync : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> _server;
    QTemporaryDir _dir;
    int _machines = 0;

    Machine machine() { return Machine::in(_dir.filePath(QStringLiteral("machine%1").arg(++_machines))); }

    // A main window of `login` on `m`, shown, after its start-up load.
    static std::unique_ptr<MusicApp> open(const Machine& m, const QString& url, const QString& login,
                                          bool create = false) {
        auto manager = signed_in(url, login, create);
        if (!manager) return nullptr;
        auto app = std::make_unique<MusicApp>(manager, m.config(url));
        QSignalSpy loaded(app.get(), &MusicApp::library_loaded);
        app->show();
        if (!loaded.wait(20000)) return nullptr;
        return app;
    }

    // After the start-up load (the fetch has started by then): waits until the window has
    // applied the server's record and run its restore.
    static bool wait_for_server_record(MusicApp& app) {
        return QTest::qWaitFor([&] { return !app.account_data()->fetching() && app.state_restored(); },
                               20000);
    }

    Json server_record(const QString& login) { return tavrin::test::server_record(_server->url(), login); }

private slots:
    void initTestCase() {
        QString error;
        const QString music = demo_library_dir(&error);
        QVERIFY2(!music.isEmpty(), qPrintable(error));
        _server = std::make_unique<ServerProcess>(music, QString(), account_server_args());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }

    void init() {
        set_theme(QStringLiteral("dark"));
        set_accent_color(DEFAULT_ACCENT);
    }

    // Machine A likes a track, changes the volume, the modes and the accent, and opens an
    // artist; machine B signs in and has them all, while the output device and the media-key
    // choice of each machine stay its own.
    void a_like_and_the_settings_follow_the_account() {
        const QString login = unique_login();
        const Machine a = machine(), b = machine();
        QVERIFY(
            write_file(a.settings(), R"({"global_media_keys": false, "audio_output_device_id": "sink-a"})"));
        QVERIFY(
            write_file(b.settings(), R"({"global_media_keys": true, "audio_output_device_id": "sink-b"})"));
        {
            auto app = open(a, _server->url(), login, true);
            QVERIFY(app);
            QVERIFY(wait_for_server_record(*app));
            app->account_data()->change(like_op("Зимний вечер"));
            app->controls()->volume_slider->setValue(33);
            QTest::mouseClick(app->controls()->shuffle_btn, Qt::LeftButton);
            QTest::mouseClick(app->controls()->repeat_btn, Qt::LeftButton); // off -> album
            QTest::mouseClick(app->top_bar()->settings_button(), Qt::LeftButton);
            QCOMPARE(app->page_stack()->currentWidget(), static_cast<QWidget*>(app->settings_page()));
            QTest::mouseClick(app->settings_page()->swatches[6], Qt::LeftButton); // "#F472B6"
            app->navigator()->show_artist(
                app->library_manager->get_artist_by_name(QStringLiteral("Oskar Lind")));
            // Closed at once: the sync still waiting is sent by the close, not lost.
            QVERIFY(app->settings_store()->sync_pending());
            app->close();
        }
        const Json stored = server_record(login);
        QVERIFY(!stored.empty());
        COMPARE_JSON(stored["liked_tracks"], Json({like("Зимний вечер")}));
        QVERIFY(!stored["app_settings"].contains("audio_output_device_id"));
        QVERIFY(!stored["app_settings"].contains("global_media_keys"));

        set_accent_color(DEFAULT_ACCENT);
        auto app = open(b, _server->url(), login);
        QVERIFY(app);
        QVERIFY(wait_for_server_record(*app));
        COMPARE_JSON(app->account_data()->liked_tracks(), Json({like("Зимний вечер")}));
        QCOMPARE(app->controls()->volume_slider->value(), 33);
        QCOMPARE(app->player->get_volume(), 33);
        QVERIFY(app->player->shuffle_enabled());
        QCOMPARE(app->player->repeat_mode(), PlayerController::REPEAT_ALBUM);
        QCOMPARE(get_accent(), QStringLiteral("#F472B6"));
        QCOMPARE(app->settings_page()->selected_accent(), QStringLiteral("#F472B6"));
        QCOMPARE(app->page_stack()->currentWidget(), static_cast<QWidget*>(app->artist_page()));
        QCOMPARE(app->current_artist()->artist, QStringLiteral("Oskar Lind"));
        QCOMPARE(app->settings_store()->text("audio_output_device_id"), QStringLiteral("sink-b"));
        QCOMPARE(app->settings_store()->flag("global_media_keys", false), true);
        QVERIFY(!app->restart_question());
        app->close();
    }

    // Liked with the server down, the like stays in the local copy, marked; at the next start
    // with the server up it shows at once, wins over the server's older record, and reaches it.
    void an_offline_like_survives_and_reaches_the_server() {
        QString error;
        QTemporaryDir server_data;
        ServerProcess server(demo_library_dir(&error), server_data.path(), account_server_args());
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QString login = unique_login();
        const Machine m = machine();
        auto manager = signed_in(server.url(), login, true);
        QVERIFY(manager && manager->save_player_data({{"liked_tracks", {like("Старый")}}}));
        {
            auto app = open(m, server.url(), login);
            QVERIFY(app);
            QVERIFY(wait_for_server_record(*app));
            QCOMPARE(app->account_data()->liked_tracks().size(), size_t(1));
            server.stop();
            QSignalSpy saved(app->account_data(), &AccountDataStore::saved);
            app->account_data()->change(like_op("Новый"));
            QVERIFY(saved.wait(10000));
            QVERIFY(!saved.first().first().toBool());
            // A quiet note on the settings page says the change waits for the server.
            QVERIFY(!app->settings_page()->sync_note->isHidden());
            QVERIFY(app->settings_page()->sync_note->text().contains(QStringLiteral("ждут отправки: 1")));
            app->close();
        }
        QCOMPARE(read_json_file(m.local_copy(login))[AccountDataStore::OPERATIONS_KEY].size(), size_t(1));

        QVERIFY2(server.start(), qPrintable(server.error()));
        auto app = std::make_unique<MusicApp>(signed_in(server.url(), login, false), m.config(server.url()));
        QSignalSpy prefilled(app.get(), &MusicApp::library_prefilled);
        QSignalSpy saved(app->account_data(), &AccountDataStore::saved);
        app->show();
        QVERIFY(prefilled.wait(20000));
        QCOMPARE(app->account_data()->liked_tracks().size(), size_t(2)); // at once, from the copy
        QVERIFY(saved.wait(20000));
        QVERIFY(saved.first().first().toBool());
        COMPARE_JSON(app->account_data()->liked_tracks(), Json({like("Новый"), like("Старый")}));
        COMPARE_JSON(signed_in(server.url(), login, false)->fetch_player_data()["liked_tracks"],
                     Json({like("Новый"), like("Старый")}));
        QVERIFY(app->account_data()->flush_local_copy());
        QVERIFY(!read_json_file(m.local_copy(login)).contains(AccountDataStore::OPERATIONS_KEY));
        QVERIFY(app->settings_page()->sync_note->isHidden());
        app->close();
        server.stop();
    }

    // Machine B starts from its local copy of an older record while machine A's like is on the
    // server, and B's library answer is slow: B's restore and settings count as no change,
    // nothing is waiting to be sent over A's like, and once B hears the server it shows it.
    void a_like_survives_another_machines_slow_start() {
        const QString login = unique_login();
        const Machine b = machine();
        {
            auto app = open(b, _server->url(), login, true);
            QVERIFY(app);
            QVERIFY(wait_for_server_record(*app));
            app->navigator()->show_artist(
                app->library_manager->get_artist_by_name(QStringLiteral("Oskar Lind")));
            app->close();
        }
        QVERIFY(QFile::exists(b.local_copy(login)));
        AccountDataStore a(signed_in(_server->url(), login, false), machine().player_data(), nullptr);
        QSignalSpy a_loaded(&a, &AccountDataStore::loaded);
        a.fetch();
        QVERIFY(a_loaded.wait(10000));
        a.change(like_op("Зимний вечер"));
        QTRY_VERIFY_WITH_TIMEOUT(a.waiting_changes() == 0 && !a.saving(), 10000);

        Gate library;
        SlowLibraryProxy proxy(_server->url(), library.waiter());
        QVERIFY(proxy.start());
        auto app = std::make_unique<MusicApp>(signed_in(proxy.url(), login, false), b.config(proxy.url()));
        QSignalSpy loaded(app.get(), &MusicApp::library_loaded);
        app->show();
        QTRY_VERIFY_WITH_TIMEOUT(app->state_restored(), 20000);
        QCOMPARE(app->page_stack()->currentWidget(), static_cast<QWidget*>(app->artist_page()));
        QVERIFY(loaded.isEmpty());
        QCOMPARE(app->account_data()->waiting_changes(), 0);
        QVERIFY(!app->settings_store()->sync_pending());
        COMPARE_JSON(server_record(login)["liked_tracks"], Json({like("Зимний вечер")}));

        library.open();
        QVERIFY(loaded.wait(20000));
        QVERIFY(wait_for_server_record(*app));
        COMPARE_JSON(app->account_data()->liked_tracks(), Json({like("Зимний вечер")}));
        COMPARE_JSON(server_record(login)["liked_tracks"], Json({like("Зимний вечер")}));
        app->close();
    }

    // A first sign-in on a machine waits for the account's record before it restores, and
    // restores the account's last view rather than the one in this machine's settings file.
    void the_restore_follows_the_account() {
        const QString login = unique_login();
        auto manager = signed_in(_server->url(), login, true);
        QVERIFY(manager->save_player_data(
            {{"app_settings", {{"last_view_page", "artist"}, {"last_view_artist", "Oskar Lind"}}}}));
        const Machine m = machine();
        QVERIFY(write_file(m.settings(),
                           R"({"last_view_page": "artist", "last_view_artist": "Северный Ветер"})"));
        auto app =
            std::make_unique<MusicApp>(signed_in(_server->url(), login, false), m.config(_server->url()));
        // When the library refresh ends the account's record has only been asked for: without a
        // local copy nothing has been restored yet.
        bool restored_at_refresh = true;
        QWidget* page_at_refresh = nullptr;
        connect(app.get(), &MusicApp::library_loaded, app.get(), [&] {
            restored_at_refresh = app->state_restored();
            page_at_refresh = app->page_stack()->currentWidget();
        });
        app->show();
        QTRY_VERIFY_WITH_TIMEOUT(app->state_restored(), 20000);
        QVERIFY(!restored_at_refresh);
        QCOMPARE(page_at_refresh, static_cast<QWidget*>(app->home_page()));
        QCOMPARE(app->page_stack()->currentWidget(), static_cast<QWidget*>(app->artist_page()));
        QCOMPARE(app->current_artist()->artist, QStringLiteral("Oskar Lind"));
        app->close();
    }

    // Choosing an accent restyles the bar, the pages, the top bar and the palette at once, is
    // stored, and reaches the account after the sync delay, without any restart question.
    void the_accent_changes_everywhere_at_once() {
        const QString login = unique_login();
        auto app = open(machine(), _server->url(), login, true);
        QVERIFY(app);
        QVERIFY(wait_for_server_record(*app));
        app->navigator()->show_album(
            app->library_manager->get_artist_by_name(QStringLiteral("Северный Ветер"))->albums[0],
            app->library_manager->get_artist_by_name(QStringLiteral("Северный Ветер")));
        QTest::mouseClick(app->top_bar()->settings_button(), Qt::LeftButton);
        QSignalSpy saved(app->account_data(), &AccountDataStore::saved);
        QTest::mouseClick(app->settings_page()->swatches[3], Qt::LeftButton); // "#3B82F6"
        const QString accent = QStringLiteral("#3B82F6");
        QCOMPARE(color(QStringLiteral("PRIMARY")), accent);
        QVERIFY(app->album_page()->play_btn->styleSheet().contains(accent));
        QVERIFY(app->top_bar()->logo_text_label()->styleSheet().contains(accent));
        QCOMPARE(QApplication::palette().color(QPalette::Highlight), QColor(accent));
        QVERIFY(app->settings_page()->theme_buttons.at("dark")->styleSheet().contains(accent));
        QCOMPARE(app->settings_store()->text("accent_color"), accent);
        QVERIFY(!app->restart_question());
        QVERIFY(saved.wait(10000));
        COMPARE_JSON(server_record(login)["app_settings"]["accent_color"], accent.toStdString());
        app->close();
    }

    // The cache button deletes the local copy and loads again; the server's record fills in.
    void clearing_the_caches() {
        const QString login = unique_login();
        const Machine m = machine();
        auto app = open(m, _server->url(), login, true);
        QVERIFY(app);
        QVERIFY(wait_for_server_record(*app));
        QSignalSpy saved(app->account_data(), &AccountDataStore::saved);
        app->account_data()->change(account_ops::follow(QStringLiteral("Oskar Lind"), true));
        QVERIFY(saved.wait(10000));
        QVERIFY(app->account_data()->flush_local_copy());
        QVERIFY(QFile::exists(m.local_copy(login)));
        QVERIFY(QFile::exists(m.cache()));
        QSignalSpy loaded(app.get(), &MusicApp::library_loaded);
        QTest::mouseClick(app->settings_page()->clear_cache_btn, Qt::LeftButton);
        QVERIFY(!QFile::exists(m.local_copy(login)));
        QVERIFY(!QFile::exists(m.cache()));
        QVERIFY(app->loading());
        QVERIFY(loaded.wait(20000));
        QVERIFY(wait_for_server_record(*app));
        COMPARE_JSON(app->account_data()->subscriptions(), Json({"Oskar Lind"}));
        app->close();
    }

    // Sign-out from the page: the saved login goes (through the real keyring), the login screen
    // shows with empty fields, this machine forgets the last view, the account keeps it.
    void sign_out_from_the_page() {
        TAVRIN_REQUIRE_KEYRING();
        const QString login = unique_login();
        const Machine m = machine();
        const QString login_file = m.folder + QStringLiteral("/login.json");
        const QString service = unique_credential_service();
        QVERIFY(std::make_shared<AccountManager>(account_options(_server->url(), login_file, service))
                    ->register_account(login, ACCOUNT_PASSWORD));
        AppWindow::Options options;
        options.main_window = m.config(_server->url());
        options.splash_fade_ms = 10;
        options.splash_hold_ms = 10;
        AppWindow window(
            std::make_shared<AccountManager>(account_options(_server->url(), login_file, service)), options);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.main_widget(), 20000);
        QPointer<MusicApp> app = window.main_widget();
        QTRY_COMPARE_WITH_TIMEOUT(window.stack()->currentWidget(), static_cast<QWidget*>(app.data()), 20000);
        QVERIFY(wait_for_server_record(*app));
        app->navigator()->show_artist(app->library_manager->get_artist_by_name(QStringLiteral("Oskar Lind")));
        window.auth_widget()->login_input->setText(QStringLiteral("left over"));
        QTest::mouseClick(app->top_bar()->settings_button(), Qt::LeftButton);
        QTest::mouseClick(app->settings_page()->logout_btn, Qt::LeftButton);
        QCOMPARE(window.stack()->currentWidget(), static_cast<QWidget*>(window.auth_widget()));
        QVERIFY(window.auth_widget()->login_input->text().isEmpty());
        QTRY_VERIFY(!app);
        QVERIFY(!QFile::exists(login_file));
        const Json settings = read_json_file(m.settings());
        COMPARE_JSON(settings["last_view_page"], "");
        COMPARE_JSON(settings["last_view_artist"], "");
        COMPARE_JSON(settings["last_played_track"], Json::object());
        COMPARE_JSON(server_record(login)["app_settings"]["last_view_artist"], "Oskar Lind");
    }

    // A synchronised theme or scale that differs from the stored one offers the restart once,
    // after the volume, the modes and the switch have been applied; the same values (numbers by
    // value) offer nothing.
    void a_synced_theme_offers_the_restart_once() {
        const QString login = unique_login();
        auto app = open(machine(), _server->url(), login, true);
        QVERIFY(app);
        QVERIFY(wait_for_server_record(*app));
        app->settings_store()->update({{"theme", "dark"}, {"ui_scale", 1}}, false);
        app->account_sync()->apply_settings({{"theme", "dark"}, {"ui_scale", 1.0}, {"volume", 12}});
        QVERIFY(!app->restart_question());
        app->account_sync()->apply_settings(
            {{"theme", "light"}, {"ui_scale", 1.25}, {"discord_rpc", true}, {"volume", 61}});
        QVERIFY(app->restart_question());
        QCOMPARE(app->controls()->volume_slider->value(), 61);
        // Stored for the account; this build has no Discord application id, so the switch stays off.
        QVERIFY(app->settings_store()->flag("discord_rpc", false));
        QVERIFY(!app->settings_page()->discord_switch->is_checked());
        QVERIFY(!app->presence()->connecting());
        QCOMPARE(app->settings_page()->selected_theme(), QStringLiteral("light"));
        QPointer<QMessageBox> question = app->restart_question();
        app->account_sync()->apply_settings({{"ui_scale", 1.5}});
        QCOMPARE(app->restart_question(), question.data()); // still the one question
        QCOMPARE(int(app->findChildren<QMessageBox*>().size()), 1);
        QTest::mouseClick(question->button(QMessageBox::No), Qt::LeftButton);
        QTRY_VERIFY(!question);
        QVERIFY(!app->closing()); // No: the program runs on, the values stored
        QCOMPARE(get_theme(), QStringLiteral("dark"));
        QCOMPARE(app->settings_store()->text("theme"), QStringLiteral("light"));
        app->close();
    }

    // Junk from the server leaves the window usable and falls back as the rules say; with the
    // disk full the change still reaches the server and stays in memory.
    void junk_and_a_full_disk() {
        const QString login = unique_login();
        const Machine m = machine();
        auto app = open(m, _server->url(), login, true);
        QVERIFY(app);
        QVERIFY(wait_for_server_record(*app));
        app->account_sync()->apply({{"liked_tracks", {1, 2, 3}},
                                    {"subscriptions", {{"nested", {{"junk", nullptr}}}}},
                                    {"album_subscriptions", "not a list"},
                                    {"app_settings",
                                     {{"accent_color", "#GGG"},
                                      {"volume", 1e9},
                                      {"shuffle", "yes"},
                                      {"repeat", "sideways"},
                                      {"discord_rpc", 7},
                                      {"brand_new_key", {1, 2}}}},
                                    {"brand_new_record_key", true}});
        QCOMPARE(app->account_data()->liked_tracks().size(), size_t(3));
        QVERIFY(app->account_data()->album_subscriptions().empty());
        QCOMPARE(get_accent(), DEFAULT_ACCENT);
        QCOMPARE(app->controls()->volume_slider->value(), 100);
        QCOMPARE(app->player->get_volume(), 100);
        QVERIFY(!app->player->shuffle_enabled());
        QCOMPARE(app->player->repeat_mode(), PlayerController::REPEAT_OFF);
        QVERIFY(app->settings_store()->record().contains("brand_new_key"));
        QTest::mouseClick(app->top_bar()->settings_button(), Qt::LeftButton);
        app->navigator()->go_home();
        QCOMPARE(app->page_stack()->currentWidget(), static_cast<QWidget*>(app->home_page()));

        QSignalSpy saved(app->account_data(), &AccountDataStore::saved);
        {
            FullDisk full;
            app->account_data()->change(like_op("Без места"));
        }
        QVERIFY(saved.wait(10000));
        QVERIFY(saved.first().first().toBool());
        COMPARE_JSON(app->account_data()->liked_tracks()[0], like("Без места"));
        COMPARE_JSON(server_record(login)["liked_tracks"], app->account_data()->liked_tracks());
        app->close();
    }
};

QTEST_MAIN(TestAccountSync)
#include "test_account_sync.moc"
