// The account's data store against the reference server (two data folders stand for two
// machines) and a scripted server for answers the reference server never gives: the local copy
// per login and what a bad one gives, saves that go out one at a time with the newest last, a
// change made offline that survives the next start and reaches the server, the close's bounded
// drain, and server records full of junk.

#include "core/account_data/account_data_store.h"
#include "core/accounts/account_manager.h"
#include "core/settings/settings_store.h"
#include "support/accounts.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/json_compare.h"
#include "support/server_process.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(tavrin::Json)

using namespace tavrin;
using namespace tavrin::test;

namespace {

Json like(const std::string& url) {
    return {{"url", url},
            {"artist_name", "Северный Ветер"},
            {"album_title", "Первый снег"},
            {"track_title", url},
            {"album_id", "101"}};
}

} // namespace

class TestAccountDataStore : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> _server;
    QTemporaryDir _dir;
    int _folders = 0;

    QString fresh_folder() { return _dir.filePath(QStringLiteral("machine%1").arg(++_folders)); }

    // A manager signed in to `login` (registered first when `create`), without a saved login.
    std::shared_ptr<AccountManager> signed_in(const QString& url, const QString& login, bool create = false) {
        auto manager = std::make_shared<AccountManager>(account_options(url, {}));
        const bool ok = create ? manager->register_account(login, QStringLiteral("pw"), false)
                               : manager->login(login, QStringLiteral("pw"), false);
        return ok ? manager : nullptr;
    }

    // The account's record as the server holds it now.
    Json server_record(const QString& login) {
        auto manager = signed_in(_server->url(), login);
        return manager ? manager->fetch_player_data() : Json();
    }

private slots:
    void initTestCase() {
        _server = std::make_unique<ServerProcess>(QString(), QString(), account_server_args());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }

    // One file per login, the guest's without one; each account sees only its own.
    void a_local_copy_per_login() {
        const QString folder = fresh_folder();
        const QString a = unique_login(), b = unique_login();
        AccountDataStore store_a(signed_in(_server->url(), a, true), folder, nullptr);
        AccountDataStore store_b(signed_in(_server->url(), b, true), folder, nullptr);
        AccountDataStore guest(nullptr, folder, nullptr);
        QCOMPARE(store_a.local_copy_path(), QDir(folder).filePath(a + QStringLiteral(".json")));
        QCOMPARE(guest.local_copy_path(), QDir(folder).filePath(QStringLiteral("_guest.json")));
        QSignalSpy saved(&store_a, &AccountDataStore::saved);
        store_a.save({{"subscriptions", {"Oskar Lind"}}});
        QVERIFY(saved.wait(10000));
        QVERIFY(saved.first().first().toBool());
        COMPARE_JSON(store_a.subscriptions(), Json({"Oskar Lind"}));
        COMPARE_JSON(store_b.load_local_copy(), Json::object());
        QVERIFY(store_a.flush_local_copy());
        // The record's five keys in their order, two-space indented, non-ASCII as is; the mark
        // gone once the server confirmed.
        const Json copy = read_json_file(store_a.local_copy_path());
        QCOMPARE(QString::fromStdString(copy.dump()),
                 QString::fromStdString(Json({{"liked_tracks", Json::array()},
                                              {"subscriptions", {"Oskar Lind"}},
                                              {"album_subscriptions", Json::array()},
                                              {"follow_order", Json::array()},
                                              {"app_settings", Json::object()}})
                                            .dump()));
        QVERIFY(!store_a.unconfirmed());
    }

    void bad_local_copies() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, applies);
        QFETCH(int, liked);
        const QString folder = fresh_folder();
        const QString login = unique_login();
        AccountDataStore store(signed_in(_server->url(), login, true), folder, nullptr);
        QVERIFY(write_file(store.local_copy_path(), bytes));
        const Json local = store.load_local_copy();
        QVERIFY(local.is_object());
        QCOMPARE(store.apply_lists(local), applies);
        QCOMPARE(int(store.liked_tracks().size()), liked);
        QVERIFY(store.subscriptions().is_array() && store.subscriptions().empty());
        QVERIFY(store.follow_order().is_array() && store.album_subscriptions().is_array());
        QVERIFY(!store.unconfirmed());
    }
    void bad_local_copies_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<int>("liked");
        QTest::newRow("corrupt") << QByteArray("{\"liked_tracks\": [") << false << 0;
        QTest::newRow("a list") << QByteArray("[1, 2]") << false << 0;
        QTest::newRow("empty") << QByteArray("") << false << 0;
        QTest::newRow("empty object") << QByteArray("{}") << false << 0;
        QTest::newRow("wrong types")
            << QByteArray(R"({"liked_tracks": "x", "subscriptions": {"a": 1}, "album_subscriptions": 3,
                             "follow_order": null, "app_settings": [], "unconfirmed_change": "yes"})")
            << true << 0;
        QTest::newRow("only the likes")
            << QByteArray(R"({"liked_tracks": ["/m/a.mp3", {"url": "/m/b.mp3"}]})") << true << 2;
    }

    // Saves go one at a time: a burst while one is in flight sends the first and then only the
    // newest, so the server ends with the last change made.
    void saves_one_at_a_time_newest_last() {
        ScriptedServer scripted;
        scripted.set("/auth/verify", {200, R"({"ok": true})"});
        scripted.set("/player/save", {200, R"({"ok": true})", 300});
        QVERIFY(scripted.start());
        auto manager = signed_in(scripted.url(), QStringLiteral("someone"));
        QVERIFY(manager);
        AccountDataStore store(manager, fresh_folder(), nullptr);
        QSignalSpy saved(&store, &AccountDataStore::saved);
        store.save({{"liked_tracks", {like("/m/1.mp3")}}});
        QVERIFY(store.saving());
        store.save({{"liked_tracks", {like("/m/2.mp3"), like("/m/1.mp3")}}});
        store.save({{"liked_tracks", {like("/m/3.mp3"), like("/m/2.mp3"), like("/m/1.mp3")}}});
        // Every save reaches the local copy (written in the background), marked until the
        // server confirms it.
        QVERIFY(store.flush_local_copy());
        QVERIFY(read_json_file(store.local_copy_path()).value("unconfirmed_change", false));
        QCOMPARE(read_json_file(store.local_copy_path())["liked_tracks"].size(), size_t(3));
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 2, 10000);
        const auto bodies = scripted.bodies("/player/save");
        QCOMPARE(int(bodies.size()), 2);
        QCOMPARE(Json::parse(bodies[0])["liked_tracks"].size(), size_t(1));
        QCOMPARE(Json::parse(bodies[1])["liked_tracks"].size(), size_t(3));
        QVERIFY(!Json::parse(bodies[1]).contains("unconfirmed_change"));
        QVERIFY(!store.unconfirmed());
        QVERIFY(store.flush_local_copy());
        QVERIFY(!read_json_file(store.local_copy_path()).contains("unconfirmed_change"));

        // Against the real server the last change is the one stored.
        const QString login = unique_login();
        AccountDataStore real(signed_in(_server->url(), login, true), fresh_folder(), nullptr);
        QSignalSpy real_saved(&real, &AccountDataStore::saved);
        for (int i = 0; i < 5; ++i)
            real.save({{"follow_order", {"artist::" + std::to_string(i)}}});
        QTRY_VERIFY_WITH_TIMEOUT(!real.saving() && !real.unconfirmed(), 10000);
        COMPARE_JSON(server_record(login)["follow_order"], Json({"artist::4"}));
    }

    // A like made with the server down stays in the local copy, marked; the next start with the
    // server up prefers it to the server's older record, sends it, and the mark clears.
    void an_offline_change_survives_and_reaches_the_server() {
        QTemporaryDir server_data;
        ServerProcess server({}, server_data.path(), account_server_args());
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QString login = unique_login();
        const QString machine = fresh_folder();
        {
            auto manager = signed_in(server.url(), login, true);
            QVERIFY(manager);
            QVERIFY(manager->save_player_data({{"subscriptions", {"Старый"}}}));
            server.stop();
            AccountDataStore store(manager, machine, nullptr);
            QSignalSpy saved(&store, &AccountDataStore::saved);
            store.save({{"liked_tracks", {like("/m/offline.mp3")}}});
            QVERIFY(saved.wait(10000));
            QVERIFY(!saved.first().first().toBool());
            QVERIFY(store.unconfirmed());
            QVERIFY(store.drain(QDeadlineTimer(AccountDataStore::DRAIN_MS)));
        }
        QVERIFY(read_json_file(QDir(machine).filePath(login + ".json")).value("unconfirmed_change", false));

        QVERIFY2(server.start(), qPrintable(server.error()));
        AccountDataStore store(signed_in(server.url(), login), machine, nullptr);
        const Json local = store.load_local_copy();
        QVERIFY(!local.contains("unconfirmed_change"));
        QVERIFY(store.unconfirmed());
        QVERIFY(store.apply_lists(local));
        QSignalSpy loaded(&store, &AccountDataStore::loaded);
        QSignalSpy saved(&store, &AccountDataStore::saved);
        store.fetch();
        QVERIFY(loaded.wait(10000));
        // Nothing to apply: the server's older record does not replace the like.
        COMPARE_JSON(loaded.first().first().value<Json>(), Json::object());
        COMPARE_JSON(store.liked_tracks(), Json({like("/m/offline.mp3")}));
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() == 1, 10000);
        QVERIFY(saved.first().first().toBool());
        QVERIFY(!store.unconfirmed());
        QVERIFY(store.flush_local_copy());
        QVERIFY(!read_json_file(store.local_copy_path()).contains("unconfirmed_change"));
        auto other_machine = signed_in(server.url(), login);
        COMPARE_JSON(other_machine->fetch_player_data()["liked_tracks"], Json({like("/m/offline.mp3")}));

        // Confirmed, the local copy no longer wins: a newer record made elsewhere replaces it.
        QVERIFY(other_machine->save_player_data({{"liked_tracks", Json::array()}}));
        store.fetch();
        QVERIFY(loaded.wait(10000));
        COMPARE_JSON(loaded.last().first().value<Json>()["liked_tracks"], Json::array());
        server.stop();
    }

    // The close waits for the save in flight and confirms it there; a server that does not
    // answer is cancelled at the deadline, and its change stays marked for the next start.
    void drain_confirms_or_gives_up_at_the_deadline() {
        const QString login = unique_login();
        AccountDataStore store(signed_in(_server->url(), login, true), fresh_folder(), nullptr);
        store.save({{"subscriptions", {"A"}}});
        store.save({{"subscriptions", {"A", "B"}}});
        QVERIFY(store.drain(QDeadlineTimer(AccountDataStore::DRAIN_MS)));
        QVERIFY(!store.unconfirmed());
        QVERIFY(!read_json_file(store.local_copy_path()).contains("unconfirmed_change"));
        COMPARE_JSON(server_record(login)["subscriptions"], Json({"A", "B"}));
        store.save({{"subscriptions", Json::array()}}); // closed: nothing more goes out
        COMPARE_JSON(server_record(login)["subscriptions"], Json({"A", "B"}));

        ScriptedServer slow;
        slow.set("/auth/verify", {200, R"({"ok": true})"});
        slow.set("/player/save", {200, R"({"ok": true})", 3000});
        QVERIFY(slow.start());
        AccountDataStore stuck(signed_in(slow.url(), QStringLiteral("someone")), fresh_folder(), nullptr);
        stuck.save({{"subscriptions", {"C"}}});
        QVERIFY(!stuck.drain(QDeadlineTimer(200)));
        QVERIFY(stuck.unconfirmed());
        QVERIFY(read_json_file(stuck.local_copy_path()).value("unconfirmed_change", false));
    }

    // What the server may answer: errors keep the local state and its mark; junk is applied as
    // the lists rules say (a list is kept whatever it holds, anything else is an empty list).
    void server_answers() {
        QFETCH(int, load_status);
        QFETCH(QByteArray, load_body);
        QFETCH(int, save_status);
        QFETCH(int, liked_after);
        ScriptedServer scripted;
        scripted.set("/auth/verify", {200, R"({"ok": true})"});
        scripted.set("/player/load", {load_status, load_body.toStdString()});
        scripted.set("/player/save", {save_status, R"({"ok": true})"});
        QVERIFY(scripted.start());
        AccountDataStore store(signed_in(scripted.url(), QStringLiteral("someone")), fresh_folder(), nullptr);
        QVERIFY(store.apply_lists({{"liked_tracks", {"/m/mine.mp3"}}}));
        QSignalSpy loaded(&store, &AccountDataStore::loaded);
        store.fetch();
        QVERIFY(loaded.wait(10000));
        const Json record = loaded.first().first().value<Json>();
        store.apply_lists(record);
        QCOMPARE(int(store.liked_tracks().size()), liked_after);
        QVERIFY(store.subscriptions().is_array());

        QSignalSpy saved(&store, &AccountDataStore::saved);
        store.save();
        QVERIFY(saved.wait(10000));
        QCOMPARE(saved.first().first().toBool(), save_status == 200);
        QCOMPARE(store.unconfirmed(), save_status != 200);
    }
    void server_answers_data() {
        QTest::addColumn<int>("load_status");
        QTest::addColumn<QByteArray>("load_body");
        QTest::addColumn<int>("save_status");
        QTest::addColumn<int>("liked_after");
        QTest::newRow("500 on load and save") << 500 << QByteArray("{}") << 500 << 1;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << 200 << 1;
        QTest::newRow("lists of numbers")
            << 200 << QByteArray(R"({"liked_tracks": [1, 2, 3], "subscriptions": [4], "follow_order": 5})")
            << 200 << 3;
        QTest::newRow("nested junk and unknown keys")
            << 200
            // (in escaped quotes: the moc cannot read brackets like these in a raw string)
            << QByteArray("{\"liked_tracks\": [[[{\"x\": [null]}]]], \"subscriptions\": {\"a\": [1]}, "
                          "\"app_settings\": {\"accent_color\": \"#GGG\", \"volume\": 1e9}, "
                          "\"brand_new\": {\"k\": 1}}")
            << 200 << 1;
        std::string many = "{\"liked_tracks\": [";
        for (int i = 0; i < 100000; ++i)
            many += (i ? ",\"/m/" : "\"/m/") + std::to_string(i) + ".mp3\"";
        many += "]}";
        QTest::newRow("100 000 liked entries") << 200 << QByteArray::fromStdString(many) << 200 << 100000;
    }

    // The local copy is written through a temporary file: a full disk leaves the previous copy
    // whole (and the change in memory, still marked).
    void a_failed_local_write_keeps_the_previous_copy() {
        const QString login = unique_login();
        AccountDataStore store(signed_in(_server->url(), login, true), fresh_folder(), nullptr);
        QVERIFY(store.write_local_copy({{"liked_tracks", {like("/m/kept.mp3")}}}));
        const QByteArray before = read_file(store.local_copy_path());
        {
            FullDisk full(before.size() + 8);
            QVERIFY(!store.write_local_copy({{"liked_tracks", Json::array({like(std::string(4096, 'x'))})}}));
        }
        QCOMPARE(read_file(store.local_copy_path()), before);
        QCOMPARE(int(QDir(QFileInfo(store.local_copy_path()).absolutePath()).entryList(QDir::Files).size()),
                 1);
    }

    // The record carries the settings that travel, never the local-only ones.
    void the_record_carries_the_synced_settings() {
        SettingsStore settings({});
        settings.update({{"volume", 30}, {"audio_output_device_id", "sink"}, {"global_media_keys", false}});
        AccountDataStore store(nullptr, {}, &settings);
        const Json record = store.record();
        QStringList keys;
        for (auto it = record.begin(); it != record.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, QStringList({"liked_tracks", "subscriptions", "album_subscriptions", "follow_order",
                                    "app_settings"}));
        COMPARE_JSON(record["app_settings"], Json({{"volume", 30}}));
    }
};

QTEST_MAIN(TestAccountDataStore)
#include "test_account_data_store.moc"
