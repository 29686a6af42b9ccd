// The account's data store against the reference server (two stores of one account stand for
// two machines) and a scripted server for answers the reference server never gives: the local
// copy per login and what a bad one gives; changes of two machines that both survive, whatever
// the order their saves reach the server; nothing sent before the server's record is heard;
// changes made offline or cut short by a crash that reach the server later; older clients and
// servers without revisions; the close's bounded drain; server records full of junk.

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_operations.h"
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

Json like_op(const std::string& url) {
    return account_ops::like(like(url), {QString::fromStdString(url)});
}

Json unlike_op(const std::string& url) {
    return account_ops::unlike({QString::fromStdString(url)});
}

// The URLs of a record's liked entries, in order.
QStringList liked_urls(const Json& liked) {
    QStringList urls;
    for (const Json& entry : liked)
        urls << QString::fromStdString(entry.is_object()   ? entry.value("url", "")
                                       : entry.is_string() ? entry.get<std::string>()
                                                           : entry.dump());
    return urls;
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
    Json server_record(const QString& login, const QString& url = {}) {
        auto manager = signed_in(url.isEmpty() ? _server->url() : url, login);
        return manager ? manager->fetch_player_data() : Json();
    }

    // A store that has heard the server's record, as a window has after its start.
    static bool heard(AccountDataStore& store) {
        QSignalSpy loaded(&store, &AccountDataStore::loaded);
        store.fetch();
        return loaded.wait(10000) && loaded.first().first().toBool();
    }

    // Until the store has nothing left waiting and no save under way.
    static bool settled(AccountDataStore& store) {
        return QTest::qWaitFor([&] { return !store.saving() && store.waiting_changes() == 0; }, 15000);
    }

private slots:
    void initTestCase() {
        _server = std::make_unique<ServerProcess>(QString(), QString(), account_server_args());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }

    // One file per login, the guest's without one; each account sees only its own. Once the
    // server confirmed, the copy is the record's five keys and nothing else.
    void a_local_copy_per_login() {
        const QString folder = fresh_folder();
        const QString a = unique_login(), b = unique_login();
        AccountDataStore store_a(signed_in(_server->url(), a, true), folder, nullptr);
        AccountDataStore store_b(signed_in(_server->url(), b, true), folder, nullptr);
        AccountDataStore guest(nullptr, folder, nullptr);
        QCOMPARE(store_a.local_copy_path(), QDir(folder).filePath(a + QStringLiteral(".json")));
        QCOMPARE(guest.local_copy_path(), QDir(folder).filePath(QStringLiteral("_guest.json")));
        QVERIFY(heard(store_a));
        store_a.change(account_ops::follow(QStringLiteral("Oskar Lind"), true));
        QVERIFY(settled(store_a));
        COMPARE_JSON(store_a.subscriptions(), Json({"Oskar Lind"}));
        QVERIFY(!store_b.apply_local_copy());
        QVERIFY(store_a.flush_local_copy());
        const Json copy = read_json_file(store_a.local_copy_path());
        QCOMPARE(QString::fromStdString(copy.dump()),
                 QString::fromStdString(Json({{"liked_tracks", Json::array()},
                                              {"subscriptions", {"Oskar Lind"}},
                                              {"album_subscriptions", Json::array()},
                                              {"follow_order", {"artist::Oskar Lind"}},
                                              {"app_settings", Json::object()}})
                                            .dump()));
    }

    void bad_local_copies() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, applies);
        QFETCH(int, liked);
        QFETCH(int, waiting);
        const QString login = unique_login();
        AccountDataStore store(signed_in(_server->url(), login, true), fresh_folder(), nullptr);
        QVERIFY(write_file(store.local_copy_path(), bytes));
        QCOMPARE(store.apply_local_copy(), applies);
        QCOMPARE(int(store.liked_tracks().size()), liked);
        QVERIFY(store.subscriptions().is_array() && store.subscriptions().empty());
        QVERIFY(store.follow_order().is_array() && store.album_subscriptions().is_array());
        QCOMPARE(store.waiting_changes(), waiting);
    }
    void bad_local_copies_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<int>("liked");
        QTest::addColumn<int>("waiting");
        QTest::newRow("corrupt") << QByteArray("{\"liked_tracks\": [") << false << 0 << 0;
        QTest::newRow("a list") << QByteArray("[1, 2]") << false << 0 << 0;
        QTest::newRow("empty") << QByteArray("") << false << 0 << 0;
        QTest::newRow("empty object") << QByteArray("{}") << false << 0 << 0;
        QTest::newRow("wrong types")
            << QByteArray(R"({"liked_tracks": "x", "subscriptions": {"a": 1}, "album_subscriptions": 3,
                             "follow_order": null, "app_settings": [], "unconfirmed_change": "yes",
                             "pending_operations": {"op": "like"}})")
            << true << 0 << 0;
        QTest::newRow("only the likes")
            << QByteArray(R"({"liked_tracks": ["/m/a.mp3", {"url": "/m/b.mp3"}]})") << true << 2 << 0;
        QTest::newRow("junk among the operations")
            << QByteArray(R"({"liked_tracks": ["/m/a.mp3"], "pending_operations": [1, "x", {}, {"op": 5},
                             {"op": "unlike", "keys": ["/m/gone.mp3"]}]})")
            << true << 1 << 1;
        // An older client's copy with a change its server never confirmed: the copy is that change.
        QTest::newRow("an older client's unconfirmed copy")
            << QByteArray(R"({"liked_tracks": ["/m/a.mp3"], "unconfirmed_change": true})") << true << 1 << 1;
    }

    // Two machines on one account, each saving on the record it last heard: different changes
    // both survive, whichever save reaches the server second; the same thing changed on both
    // ends keeps the later change.
    void changes_of_two_machines_both_survive() {
        const QString login = unique_login();
        AccountDataStore a(signed_in(_server->url(), login, true), fresh_folder(), nullptr);
        AccountDataStore b(signed_in(_server->url(), login), fresh_folder(), nullptr);
        QVERIFY(heard(a));
        QVERIFY(heard(b));

        a.change(like_op("/m/a.mp3"));
        QVERIFY(settled(a));
        // B has not heard A's like: its save is refused, laid over the newer record, sent again.
        QSignalSpy b_loaded(&b, &AccountDataStore::loaded);
        b.change(like_op("/m/b.mp3"));
        QVERIFY(settled(b));
        QCOMPARE(b_loaded.count(), 1);
        QCOMPARE(liked_urls(b.liked_tracks()), QStringList({"/m/b.mp3", "/m/a.mp3"}));
        QCOMPARE(liked_urls(server_record(login)["liked_tracks"]), QStringList({"/m/b.mp3", "/m/a.mp3"}));

        // An unlike on one and a follow on the other.
        a.change(unlike_op("/m/b.mp3"));
        b.change(account_ops::follow(QStringLiteral("Oskar Lind"), true));
        QVERIFY(settled(a));
        QVERIFY(settled(b));
        Json stored = server_record(login);
        QCOMPARE(liked_urls(stored["liked_tracks"]), QStringList({"/m/a.mp3"}));
        COMPARE_JSON(stored["subscriptions"], Json({"Oskar Lind"}));

        // The same artist followed on A and unfollowed on B later: the later change wins; a
        // setting changed on each end keeps both keys.
        a.change(account_ops::follow(QStringLiteral("Oskar Lind"), true));
        QVERIFY(settled(a));
        a.change(account_ops::save(QStringLiteral("Oskar Lind||Море"), true));
        b.change(account_ops::follow(QStringLiteral("Oskar Lind"), false));
        a.change(account_ops::setting("volume", 20));
        b.change(account_ops::setting("accent_color", "#F472B6"));
        QVERIFY(settled(a));
        QVERIFY(settled(b));
        stored = server_record(login);
        COMPARE_JSON(stored["subscriptions"], Json::array());
        COMPARE_JSON(stored["album_subscriptions"], Json({"Oskar Lind||Море"}));
        COMPARE_JSON(stored["app_settings"]["volume"], Json(20));
        COMPARE_JSON(stored["app_settings"]["accent_color"], Json("#F472B6"));
        QVERIFY(heard(a));
        QVERIFY(heard(b));
        COMPARE_JSON(a.record(), b.record());
    }

    // Before the server's record is heard nothing is sent: a change made then waits and goes
    // over that record once it comes. A load that fails counts as heard for the window but
    // sends nothing either: the changes wait for a record to be laid over.
    void nothing_leaves_before_the_server_is_heard() {
        ScriptedServer scripted;
        scripted.set("/auth/verify", {200, R"({"ok": true})"});
        scripted.set("/player/load", {200, R"({"liked_tracks": ["/m/theirs.mp3"], "revision": 7})", 500});
        scripted.set("/player/save", {200, R"({"ok": true, "revision": 8})"});
        QVERIFY(scripted.start());
        AccountDataStore store(signed_in(scripted.url(), QStringLiteral("someone")), fresh_folder(), nullptr);
        QVERIFY(store.write_local_copy({{"liked_tracks", {"/m/old.mp3"}}}));
        QVERIFY(store.apply_local_copy());
        QSignalSpy loaded(&store, &AccountDataStore::loaded);
        QSignalSpy saved(&store, &AccountDataStore::saved);
        store.fetch();
        store.change(like_op("/m/mine.mp3"));
        store.send();
        QCOMPARE(scripted.count("/player/save"), 0);
        QVERIFY(loaded.wait(10000));
        QVERIFY(saved.wait(10000));
        const auto bodies = scripted.bodies("/player/save");
        QCOMPARE(int(bodies.size()), 1);
        const Json body = Json::parse(bodies[0]);
        COMPARE_JSON(body["base_revision"], Json(7));
        QCOMPARE(liked_urls(body["liked_tracks"]), QStringList({"/m/mine.mp3", "/m/theirs.mp3"}));
        QVERIFY(!body.contains(AccountDataStore::OPERATIONS_KEY));
        QCOMPARE(store.revision(), std::optional<long long>(8));

        // With nothing new, nothing is sent, however often asked.
        store.send();
        store.fetch();
        QVERIFY(loaded.wait(10000));
        QCOMPARE(scripted.count("/player/save"), 1);
    }

    // Saves go one at a time: a burst while one is in flight sends the first and then the
    // rest together, so the server ends with the last change made. A server that knows no
    // revisions is sent none.
    void saves_one_at_a_time_newest_last() {
        ScriptedServer scripted;
        scripted.set("/auth/verify", {200, R"({"ok": true})"});
        scripted.set("/player/load", {200, R"({})"});
        scripted.set("/player/save", {200, R"({"ok": true})", 300});
        QVERIFY(scripted.start());
        AccountDataStore store(signed_in(scripted.url(), QStringLiteral("someone")), fresh_folder(), nullptr);
        QVERIFY(heard(store));
        store.change(like_op("/m/1.mp3"));
        QVERIFY(store.saving());
        store.change(like_op("/m/2.mp3"));
        store.change(like_op("/m/3.mp3"));
        // Every change reaches the local copy (written in the background) with the operations
        // the server has not confirmed.
        QVERIFY(store.flush_local_copy());
        const Json copy = read_json_file(store.local_copy_path());
        QCOMPARE(copy["liked_tracks"].size(), size_t(3));
        QCOMPARE(copy[AccountDataStore::OPERATIONS_KEY].size(), size_t(3));
        QVERIFY(settled(store));
        const auto bodies = scripted.bodies("/player/save");
        QCOMPARE(int(bodies.size()), 2);
        QCOMPARE(Json::parse(bodies[0])["liked_tracks"].size(), size_t(1));
        QCOMPARE(Json::parse(bodies[1])["liked_tracks"].size(), size_t(3));
        QVERIFY(!Json::parse(bodies[1]).contains("base_revision"));
        QVERIFY(store.flush_local_copy());
        QVERIFY(!read_json_file(store.local_copy_path()).contains(AccountDataStore::OPERATIONS_KEY));

        // Against the real server the last change is the one stored.
        const QString login = unique_login();
        AccountDataStore real(signed_in(_server->url(), login, true), fresh_folder(), nullptr);
        QVERIFY(heard(real));
        for (int i = 0; i < 5; ++i)
            real.change(account_ops::order({"artist::" + std::to_string(i)}));
        QVERIFY(settled(real));
        COMPARE_JSON(server_record(login)["follow_order"], Json({"artist::4"}));
    }

    // Made with the server away, a change waits (told as waiting, the server away), is tried
    // again after a pause, and reaches the server when it is back, over what another machine
    // saved meanwhile.
    void an_offline_change_reaches_the_server_when_it_returns() {
        QTemporaryDir server_data;
        ServerProcess server({}, server_data.path(), account_server_args());
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QString login = unique_login();
        AccountDataStore store(signed_in(server.url(), login, true), fresh_folder(), nullptr);
        store.set_retry_delays(100, 400);
        QVERIFY(heard(store));
        server.stop();
        QSignalSpy waiting(&store, &AccountDataStore::waiting_changed);
        QSignalSpy saved(&store, &AccountDataStore::saved);
        store.change(like_op("/m/offline.mp3"));
        QVERIFY(saved.wait(10000));
        QVERIFY(!saved.first().first().toBool());
        QCOMPARE(waiting.last().at(0).toInt(), 1);
        QVERIFY(waiting.last().at(1).toBool());

        QVERIFY2(server.start_again(), qPrintable(server.error()));
        QVERIFY(signed_in(server.url(), login)->save_player_data({{"subscriptions", {"Elsewhere"}}}));
        QVERIFY(settled(store));
        QCOMPARE(waiting.last().at(0).toInt(), 0);
        QVERIFY(!waiting.last().at(1).toBool());
        const Json stored = server_record(login, server.url());
        QCOMPARE(liked_urls(stored["liked_tracks"]), QStringList({"/m/offline.mp3"}));
        COMPARE_JSON(stored["subscriptions"], Json({"Elsewhere"}));
        server.stop();
    }

    // A store that ends between the local copy's write and the save (a crash, a close before
    // the server answered) leaves its changes in the copy; the next start sends them over the
    // server's record. An older client's copy marked unconfirmed is sent whole, as it was.
    void changes_cut_short_go_at_the_next_start() {
        const QString login = unique_login();
        const QString machine = fresh_folder();
        auto manager = signed_in(_server->url(), login, true);
        {
            AccountDataStore store(manager, machine, nullptr);
            // Never heard the server: the change is only in the copy when the store goes.
            store.change(like_op("/m/cut.mp3"));
            QVERIFY(!store.drain(QDeadlineTimer(AccountDataStore::DRAIN_MS)));
        }
        QCOMPARE(
            read_json_file(QDir(machine).filePath(login + ".json"))[AccountDataStore::OPERATIONS_KEY].size(),
            size_t(1));
        QVERIFY(manager->save_player_data({{"liked_tracks", {like("/m/elsewhere.mp3")}}}));
        {
            AccountDataStore store(signed_in(_server->url(), login), machine, nullptr);
            QVERIFY(store.apply_local_copy());
            QCOMPARE(store.waiting_changes(), 1);
            QVERIFY(heard(store));
            QVERIFY(settled(store));
        }
        QCOMPARE(liked_urls(server_record(login)["liked_tracks"]),
                 QStringList({"/m/cut.mp3", "/m/elsewhere.mp3"}));

        QVERIFY(write_file(QDir(machine).filePath(login + ".json"),
                           R"({"liked_tracks": ["/m/legacy.mp3"], "unconfirmed_change": true})"));
        AccountDataStore store(signed_in(_server->url(), login), machine, nullptr);
        QVERIFY(store.apply_local_copy());
        QVERIFY(heard(store));
        QVERIFY(settled(store));
        COMPARE_JSON(server_record(login)["liked_tracks"], Json({"/m/legacy.mp3"}));
    }

    // An older client saves without a revision and lands; this client's next save, made on
    // the record before it, is refused and laid over the older client's record.
    void an_older_client_still_saves() {
        const QString login = unique_login();
        auto older = signed_in(_server->url(), login, true);
        AccountDataStore store(signed_in(_server->url(), login), fresh_folder(), nullptr);
        QVERIFY(heard(store));
        QVERIFY(older->save_player_data({{"liked_tracks", {like("/m/older.mp3")}}}));
        store.change(like_op("/m/newer.mp3"));
        QVERIFY(settled(store));
        QCOMPARE(liked_urls(server_record(login)["liked_tracks"]),
                 QStringList({"/m/newer.mp3", "/m/older.mp3"}));
        QVERIFY(older->save_player_data({{"liked_tracks", Json::array()}}));
        COMPARE_JSON(server_record(login)["liked_tracks"], Json::array());
    }

    // The close waits for the save in flight and confirms it there; a server that does not
    // answer is cancelled at the deadline, and its change stays in the copy for the next start.
    void drain_confirms_or_gives_up_at_the_deadline() {
        const QString login = unique_login();
        AccountDataStore store(signed_in(_server->url(), login, true), fresh_folder(), nullptr);
        QVERIFY(heard(store));
        store.change(account_ops::follow(QStringLiteral("A"), true));
        store.change(account_ops::follow(QStringLiteral("B"), true));
        QVERIFY(store.drain(QDeadlineTimer(AccountDataStore::DRAIN_MS)));
        QCOMPARE(store.waiting_changes(), 0);
        QVERIFY(!read_json_file(store.local_copy_path()).contains(AccountDataStore::OPERATIONS_KEY));
        COMPARE_JSON(server_record(login)["subscriptions"], Json({"A", "B"}));
        store.change(account_ops::follow(QStringLiteral("A"), false)); // closed: nothing more
        COMPARE_JSON(server_record(login)["subscriptions"], Json({"A", "B"}));

        ScriptedServer slow;
        slow.set("/auth/verify", {200, R"({"ok": true})"});
        slow.set("/player/save", {200, R"({"ok": true})", 3000});
        QVERIFY(slow.start());
        AccountDataStore stuck(signed_in(slow.url(), QStringLiteral("someone")), fresh_folder(), nullptr);
        QVERIFY(heard(stuck));
        stuck.change(account_ops::follow(QStringLiteral("C"), true));
        QVERIFY(!stuck.drain(QDeadlineTimer(200)));
        QCOMPARE(stuck.waiting_changes(), 1);
        QCOMPARE(read_json_file(stuck.local_copy_path())[AccountDataStore::OPERATIONS_KEY].size(), size_t(1));
    }

    // What the server may answer: errors keep the local state and its changes; junk is applied
    // as the lists rules say (a list is kept whatever it holds, anything else is an empty list).
    void server_answers() {
        QFETCH(int, load_status);
        QFETCH(QByteArray, load_body);
        QFETCH(bool, loads);
        QFETCH(int, save_status);
        QFETCH(int, liked_after);
        ScriptedServer scripted;
        scripted.set("/auth/verify", {200, R"({"ok": true})"});
        scripted.set("/player/load", {load_status, load_body.toStdString()});
        scripted.set("/player/save", {save_status, R"({"ok": true})"});
        QVERIFY(scripted.start());
        AccountDataStore store(signed_in(scripted.url(), QStringLiteral("someone")), fresh_folder(), nullptr);
        store.set_retry_delays(60000, 60000);
        QVERIFY(store.apply_record({{"liked_tracks", {"/m/mine.mp3"}}}));
        QSignalSpy loaded(&store, &AccountDataStore::loaded);
        store.fetch();
        QVERIFY(loaded.wait(10000));
        QCOMPARE(loaded.first().first().toBool(), loads);
        QCOMPARE(int(store.liked_tracks().size()), liked_after);
        QVERIFY(store.subscriptions().is_array());
        if (!loads) return;

        QSignalSpy saved(&store, &AccountDataStore::saved);
        store.change(account_ops::follow(QStringLiteral("X"), true));
        QVERIFY(saved.wait(10000));
        QCOMPARE(saved.first().first().toBool(), save_status == 200);
        QCOMPARE(store.waiting_changes(), save_status == 200 ? 0 : 1);
    }
    void server_answers_data() {
        QTest::addColumn<int>("load_status");
        QTest::addColumn<QByteArray>("load_body");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<int>("save_status");
        QTest::addColumn<int>("liked_after");
        QTest::newRow("500 on load") << 500 << QByteArray("{}") << false << 500 << 1;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false << 200 << 1;
        QTest::newRow("500 on save") << 200 << QByteArray("{}") << true << 500 << 0;
        QTest::newRow("a conflict without the record") << 200 << QByteArray("{}") << true << 409 << 0;
        QTest::newRow("lists of numbers")
            << 200 << QByteArray(R"({"liked_tracks": [1, 2, 3], "subscriptions": [4], "follow_order": 5})")
            << true << 200 << 3;
        QTest::newRow("nested junk and unknown keys")
            << 200
            // (in escaped quotes: the moc cannot read brackets like these in a raw string)
            << QByteArray("{\"liked_tracks\": [[[{\"x\": [null]}]]], \"subscriptions\": {\"a\": [1]}, "
                          "\"app_settings\": {\"accent_color\": \"#GGG\", \"volume\": 1e9}, "
                          "\"brand_new\": {\"k\": 1}, \"revision\": \"x\"}")
            << true << 200 << 1;
        std::string many = "{\"liked_tracks\": [";
        for (int i = 0; i < 100000; ++i)
            many += (i ? ",\"/m/" : "\"/m/") + std::to_string(i) + ".mp3\"";
        many += "]}";
        QTest::newRow("100 000 liked entries")
            << 200 << QByteArray::fromStdString(many) << true << 200 << 100000;
    }

    // The local copy is written through a temporary file: a full disk leaves the previous copy
    // whole (and the change in memory).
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

    // The record carries the settings that travel, never the local-only ones; the record's own
    // values win over this machine's, which fill in only what the record lacks.
    void the_record_carries_the_synced_settings() {
        SettingsStore settings({});
        settings.update({{"volume", 30},
                         {"theme", "light"},
                         {"audio_output_device_id", "sink"},
                         {"global_media_keys", false}});
        AccountDataStore store(nullptr, {}, &settings);
        Json record = store.record();
        QStringList keys;
        for (auto it = record.begin(); it != record.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, QStringList({"liked_tracks", "subscriptions", "album_subscriptions", "follow_order",
                                    "app_settings"}));
        COMPARE_JSON(record["app_settings"], Json({{"volume", 30}, {"theme", "light"}}));
        QVERIFY(store.apply_record({{"app_settings", {{"volume", 70}}}}));
        COMPARE_JSON(store.record()["app_settings"], Json({{"volume", 70}, {"theme", "light"}}));
    }

    // The operations, laid over records, as a table: what each does to a record and that
    // laying one twice gives what laying it once gave.
    void operations() {
        QFETCH(Json, record);
        QFETCH(Json, ops);
        QFETCH(Json, expected);
        const Json once = account_ops::applied(record, ops, QStringLiteral("http://host:5050"));
        COMPARE_JSON(once, expected);
        COMPARE_JSON(account_ops::applied(once, ops, QStringLiteral("http://host:5050")), expected);
    }
    void operations_data() {
        QTest::addColumn<Json>("record");
        QTest::addColumn<Json>("ops");
        QTest::addColumn<Json>("expected");
        const Json a = {{"url", "/stream/a.mp3"}}, b = {{"url", "/stream/b.mp3"}};
        QTest::newRow("like goes first")
            << Json({{"liked_tracks", {b}}}) << Json({account_ops::like(a, {"/stream/a.mp3"})})
            << Json({{"liked_tracks", {a, b}}});
        QTest::newRow("unlike matches the full address")
            << Json({{"liked_tracks", {{{"url", "http://host:5050/stream/a.mp3"}}, b}}})
            << Json({account_ops::unlike({"/stream/a.mp3", "http://host:5050/stream/a.mp3"})})
            << Json({{"liked_tracks", {b}}});
        QTest::newRow("like of a liked track moves it first")
            << Json({{"liked_tracks", {b, a}}}) << Json({account_ops::like(a, {"/stream/a.mp3"})})
            << Json({{"liked_tracks", {a, b}}});
        QTest::newRow("follow: end of the list, front of the order")
            << Json({{"subscriptions", {"X"}}, {"follow_order", {"artist::X"}}})
            << Json({account_ops::follow("Y", true)})
            << Json({{"subscriptions", {"X", "Y"}}, {"follow_order", {"artist::Y", "artist::X"}}});
        QTest::newRow("unfollow takes every copy out of both")
            << Json({{"subscriptions", {"Y", "X", "Y"}}, {"follow_order", {"artist::Y", "artist::X"}}})
            << Json({account_ops::follow("Y", false)})
            << Json({{"subscriptions", {"X"}}, {"follow_order", {"artist::X"}}});
        QTest::newRow("save and unsave")
            << Json({{"album_subscriptions", {"A||1"}}, {"follow_order", Json::array()}})
            << Json({account_ops::save("A||2", true), account_ops::save("A||1", false)})
            << Json({{"album_subscriptions", {"A||2"}}, {"follow_order", {"album::A||2"}}});
        QTest::newRow("order replaces the order") << Json({{"follow_order", {"artist::X", "artist::Y"}}})
                                                  << Json({account_ops::order({"artist::Y", "artist::X"})})
                                                  << Json({{"follow_order", {"artist::Y", "artist::X"}}});
        QTest::newRow("setting, the later value wins")
            << Json({{"app_settings", {{"volume", 10}, {"theme", "dark"}}}})
            << Json({account_ops::setting("volume", 20), account_ops::setting("volume", 30)})
            << Json({{"app_settings", {{"volume", 30}, {"theme", "dark"}}}});
        QTest::newRow("lists of the wrong type become lists")
            << Json({{"liked_tracks", "x"}, {"subscriptions", 5}}) << Json({account_ops::follow("Y", true)})
            << Json({{"liked_tracks", "x"}, {"subscriptions", {"Y"}}, {"follow_order", {"artist::Y"}}});
        QTest::newRow("junk operations change nothing")
            << Json({{"subscriptions", {"X"}}})
            << Json({Json(1), Json::object(), Json({{"op", "like"}}), Json({{"op", "follow"}}),
                     Json({{"op", "setting"}, {"key", "v"}}), Json({{"op", "launch"}})})
            << Json({{"subscriptions", {"X"}}});
    }
};

QTEST_MAIN(TestAccountDataStore)
#include "test_account_data_store.moc"
