// The account endpoints of the real server over loopback: statuses, rules, player data and
// the throttling of password guesses.

#include "server_test_util.h"

#include <QtTest>

#include <sqlite3.h>

#include <algorithm>
#include <thread>

using namespace tavrin::test;
using json = nlohmann::ordered_json;

// One server is shared by every slot: it is started once in initTestCase and stopped in
// cleanupTestCase, so accounts made by one slot are still there in the next. Slots that need other
// limits start a ServerProcess of their own and stop it before returning. Fixed logins such as
// "Alice" and "Reuse1" can be registered only once per server, so the slots are not meant to be
// run twice against it.
class AccountsTest : public QObject {
    Q_OBJECT

private:
    // Owned here so that cleanupTestCase decides when the process ends; every slot without a
    // server of its own talks to this one.
    std::unique_ptr<ServerProcess> _server;
    // Connects to _server's port, so it can only be made after the server has started.
    std::unique_ptr<httplib::Client> _client;
    // Counter behind register_new: the logins it makes are "user1", "user2" and so on, distinct
    // from the hand-named logins the slots use.
    int _next_login = 0;

    // A fresh account for each test that changes one.
    std::string register_new(const std::string& password = "secret pw") {
        // Pre-increment: the first call gives "user1".
        const std::string login = "user" + std::to_string(++_next_login);
        const Reply r = post(*_client, "/auth/register", {{"login", login}, {"password", password}});
        // A failed registration only warns and the login is still returned, so the calling slot
        // fails at its own checks with a clearer message.
        if (r.status != 200) qWarning("register %s failed: %d %s", login.c_str(), r.status, r.raw.c_str());
        return login;
    }

private slots:
    // The one-second lock here is what failed_logins_are_throttled waits out and what
    // locks_in_a_row_back_off doubles to a Retry-After of "2".
    void initTestCase() {
        // A short lockout so that the throttling test can see it lift; the limits per address are
        // out of the way here (every test connects from the same address) and tested on their own.
        _server =
            std::make_unique<ServerProcess>(QString(), QString(),
                                            QStringList{"--login-lockout", "1", "--address-failures",
                                                        "100000", "--registrations-per-hour", "100000"});
        // The server must be up before make_client, which takes its port.
        QVERIFY2(_server->start(), qPrintable(_server->error()));
        _client = make_client(*_server);
    }

    void cleanupTestCase() {
        // The client is dropped before the server stops, so no connection of it outlives the
        // process.
        _client.reset();
        _server->stop();
    }

    // Walks one account through exists, register, a duplicate register and verify with right,
    // padded and wrong credentials.
    void register_exists_and_verify() {
        const json creds = {{"login", "Alice"}, {"password", "p@ss word"}};
        // The whole reply is compared, so the answer must be exactly this object with no extra
        // keys.
        QCOMPARE(post(*_client, "/auth/exists", {{"login", "Alice"}}).json, json({{"exists", false}}));

        Reply r = post(*_client, "/auth/register", creds);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["ok"], json(true));
        QCOMPARE(post(*_client, "/auth/exists", {{"login", "Alice"}}).json, json({{"exists", true}}));

        // Taken, also when only the case differs.
        r = post(*_client, "/auth/register", creds);
        // A second registration of the same login is refused as a conflict with a JSON error body.
        QCOMPARE(r.status, 409);
        QVERIFY(r.is_json_error());
        // "ALICE" is refused as taken, so logins are unique without regard to case.
        QCOMPARE(post(*_client, "/auth/register", {{"login", "ALICE"}, {"password", "x"}}).status, 409);

        // A right password answers exactly {"ok":true}.
        QCOMPARE(post(*_client, "/auth/verify", creds).json, json({{"ok", true}}));
        // Login and password are trimmed of Unicode white space on both ends.
        r = post(*_client, "/auth/verify", {{"login", "\u3000 Alice\t"}, {"password", "\u00a0p@ss word \n"}});
        QCOMPARE(r.status, 200);

        // One character too many fails, so the password must match whole, not by prefix.
        r = post(*_client, "/auth/verify", {{"login", "Alice"}, {"password", "p@ss wordX"}});
        QCOMPARE(r.status, 401);
        QVERIFY(r.is_json_error());
        // An unknown login gets the same 401 as a wrong password, so the status does not tell
        // whether the login exists.
        r = post(*_client, "/auth/verify", {{"login", "Nobody"}, {"password", "p@ss word"}});
        QCOMPARE(r.status, 401);
        QVERIFY(r.is_json_error());
    }

    // Values at the edge of the rules that registration must accept; malformed_requests refuses
    // one step past each.
    void rules_accept_edges_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        // 20 characters is the longest login accepted and 100 the longest password: the
        // 21-character login and the 101-character password rows of malformed_requests are
        // refused.
        QTest::newRow("20-char login, 100-char password")
            << QStringLiteral("Ab12cdEf34ghIj56klMn") << QString(100, QLatin1Char('x'));
        // Inner white space and ASCII punctuation are allowed inside a password, unlike inside a
        // login.
        QTest::newRow("inner space and controls in password")
            << QStringLiteral("Ab12cd") << QStringLiteral("a b\tc~!");
        // Trims to the login "Edge1" and the password "pw".
        QTest::newRow("spaces around both") << QStringLiteral("  Edge1  ") << QStringLiteral("  pw  ");
    }
    // Each row registers a different login, so none of them meets a 409 from another row.
    void rules_accept_edges() {
        QFETCH(QString, login);
        QFETCH(QString, password);
        // toStdString encodes as UTF-8, which is what the JSON body carries.
        const Reply r = post(*_client, "/auth/register",
                             {{"login", login.toStdString()}, {"password", password.toStdString()}});
        QCOMPARE(r.status, 200);
        // Stored under the trimmed login, with the trimmed password.
        const Reply v =
            post(*_client, "/auth/verify",
                 {{"login", login.trimmed().toStdString()}, {"password", password.trimmed().toStdString()}});
        QCOMPARE(v.status, 200);
    }

    // Bodies the server must refuse with the given status and a JSON error: broken JSON, wrong
    // JSON types, missing members and values that break the login or password rules.
    void malformed_requests_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("not JSON") << "/auth/verify" << QByteArray("{login:") << 400;
        // The body must be a JSON object; an array or a string at the top is refused before any
        // member is read.
        QTest::newRow("JSON array") << "/auth/register" << QByteArray("[\"a\",\"b\"]") << 400;
        QTest::newRow("JSON string") << "/player/load" << QByteArray("\"x\"") << 400;
        QTest::newRow("login not a string")
            << "/auth/verify" << QByteArray("{\"login\":5,\"password\":\"x\"}") << 400;
        QTest::newRow("missing password") << "/auth/register" << QByteArray("{\"login\":\"abc\"}") << 400;
        QTest::newRow("exists without login") << "/auth/exists" << QByteArray("{}") << 400;
        // 21 characters, one more than the 20-character login accepted in rules_accept_edges.
        QTest::newRow("21-char login")
            << "/auth/register" << QByteArray("{\"login\":\"abcdefghij0123456789x\",\"password\":\"x\"}")
            << 400;
        // An underscore, an inner space and a Cyrillic letter are each refused in a login; the
        // accepted rows use only ASCII letters and digits.
        QTest::newRow("underscore login")
            << "/auth/register" << QByteArray("{\"login\":\"ab_cd\",\"password\":\"x\"}") << 400;
        QTest::newRow("inner space login")
            << "/auth/verify" << QByteArray("{\"login\":\"ab cd\",\"password\":\"x\"}") << 400;
        QTest::newRow("Cyrillic login") << "/auth/exists" << QByteArray("{\"login\":\"abcд\"}") << 400;
        // 101 characters, one more than the longest password accepted.
        QTest::newRow("101-char password")
            << "/auth/register"
            << QByteArray("{\"login\":\"abc\",\"password\":\"") + QByteArray(101, 'p') + "\"}" << 400;
        // Non-ASCII letters are refused in passwords too.
        QTest::newRow("Cyrillic password")
            << "/auth/register" << QByteArray("{\"login\":\"abc\",\"password\":\"пароль\"}") << 400;
        // Trimming leaves an empty password, which is refused.
        QTest::newRow("spaces-only password")
            << "/auth/register" << QByteArray("{\"login\":\"abc\",\"password\":\"   \"}") << 400;
        // "abc" is never registered, so a 400 rather than a 401 shows that the body's shape is
        // checked before the credentials.
        QTest::newRow("change without new_password")
            << "/auth/change_password" << QByteArray("{\"login\":\"abc\",\"password\":\"x\"}") << 400;
        // Record keys have fixed JSON types: a list key must carry an array and an object key an
        // object.
        QTest::newRow("list key not a list")
            << "/player/save" << QByteArray("{\"login\":\"abc\",\"password\":\"x\",\"liked_tracks\":\"all\"}")
            << 400;
        QTest::newRow("object key not an object")
            << "/player/save" << QByteArray("{\"login\":\"abc\",\"password\":\"x\",\"app_settings\":[1]}")
            << 400;
    }
    // post_raw sends the bytes unchanged, so malformed JSON reaches the server as written.
    void malformed_requests() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const Reply r = post_raw(*_client, path.toStdString(), body.toStdString());
        QCOMPARE(r.status, status);
        // is_json_error needs an object with a string "error", so a bare status or a plain-text
        // body fails this check.
        QVERIFY2(r.is_json_error(), r.raw.c_str());
    }

    // Change the password, then delete the account, each first tried with the wrong password.
    void change_password_and_delete() {
        const std::string login = register_new("old pw");
        Reply r = post(*_client, "/auth/change_password",
                       {{"login", login}, {"password", "wrong"}, {"new_password", "new pw"}});
        // A wrong current password is refused and leaves the password unchanged, as the next
        // change with "old pw" succeeds.
        QCOMPARE(r.status, 401);
        r = post(*_client, "/auth/change_password",
                 {{"login", login}, {"password", "old pw"}, {"new_password", "new pw"}});
        QCOMPARE(r.json, json({{"ok", true}}));
        // After the change only the new password is accepted.
        QCOMPARE(post(*_client, "/auth/verify", {{"login", login}, {"password", "old pw"}}).status, 401);
        QCOMPARE(post(*_client, "/auth/verify", {{"login", login}, {"password", "new pw"}}).status, 200);

        // Delete needs the current password; with the old one the account stays.
        QCOMPARE(post(*_client, "/auth/delete", {{"login", login}, {"password", "old pw"}}).status, 401);
        QCOMPARE(post(*_client, "/auth/exists", {{"login", login}}).json["exists"], json(true));
        r = post(*_client, "/auth/delete", {{"login", login}, {"password", "new pw"}});
        QCOMPARE(r.json, json({{"ok", true}}));
        QCOMPARE(post(*_client, "/auth/exists", {{"login", login}}).json["exists"], json(false));
        QCOMPARE(post(*_client, "/auth/verify", {{"login", login}, {"password", "new pw"}}).status, 401);
        // Deleting a gone account answers 401 like a wrong password, not a separate not-found
        // status.
        QCOMPARE(post(*_client, "/auth/delete", {{"login", login}, {"password", "new pw"}}).status, 401);
        // The login is free again.
        QCOMPARE(post(*_client, "/auth/register", {{"login", login}, {"password", "again"}}).status, 200);
    }

    // Load the default record of a new account, save some keys twice and check what is replaced,
    // kept, ignored and refused.
    void player_data_round_trip() {
        const std::string login = register_new("pw");
        const json creds = {{"login", login}, {"password", "pw"}};

        // Every record key with its value for a new account, in the order the server answers them.
        json defaults = json::parse("{\"album_subscriptions\":[],\"follow_order\":[],\"last_played\":{},"
                                    "\"subscriptions\":[],\"liked_tracks\":[],\"app_settings\":{},"
                                    "\"avatar_data\":null,\"avatar_filename\":null,\"display_name\":null,"
                                    "\"account_id\":null}");
        Reply r = post(*_client, "/player/load", creds);
        QCOMPARE(r.status, 200);
        // The account's number is the server's to give.
        QVERIFY(r.json["account_id"].is_number_integer());
        // The server's number is copied in, so only its type is checked.
        defaults["account_id"] = r.json["account_id"];
        // Inserted after the other keys, so "revision" must also come last in the reply.
        defaults["revision"] = 0;
        QCOMPARE(r.json, defaults); // ordered_json: the key order is compared too
        // Removed so that it can be appended last again further down.
        defaults.erase("revision");

        // Besides real keys this save carries "theme", which is not a record key, and an
        // "account_id" of the client's choosing.
        json save = creds;
        save["liked_tracks"] =
            json::parse("[{\"url\":\"/stream/a.mp3\",\"title\":\"A\"},{\"url\":\"/stream/b.mp3\"}]");
        save["app_settings"] = json::parse("{\"theme\":\"dark\",\"accent\":\"blue\"}");
        save["display_name"] = "Me";
        save["theme"] = "not a record key";
        save["account_id"] = "chosen by the client"; // ignored
        r = post(*_client, "/player/save", save);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["ok"], json(true));
        // 12 keys: "ok", the ten record keys of defaults and "revision"; "theme", "login" and
        // "password" are not among them.
        QCOMPARE(r.json.size(), size_t(12));
        // The first save moves the revision from 0 to 1.
        QCOMPARE(r.json["revision"], json(1));
        QVERIFY(!r.json.contains("theme"));
        QVERIFY(!r.json.contains("login") && !r.json.contains("password"));

        // A key is replaced whole; keys that a save leaves out keep their value.
        json second = creds;
        // Replaces the list whole: only c.mp3 is left, not an addition to a.mp3 and b.mp3.
        second["liked_tracks"] = json::parse("[{\"url\":\"/stream/c.mp3\"}]");
        // The settings object is replaced whole too: "theme":"dark" from the first save is gone,
        // leaving only "accent":"red".
        second["app_settings"] = json::parse("{\"accent\":\"red\"}");
        r = post(*_client, "/player/save", second);
        QCOMPARE(r.status, 200);

        // The defaults with the second save's two keys and the first save's display name, which
        // the second save left out.
        json expected = defaults;
        expected["liked_tracks"] = second["liked_tracks"];
        expected["app_settings"] = second["app_settings"];
        expected["display_name"] = "Me";
        // The save answer is "ok" first, then the record in the server's key order, then
        // "revision".
        json answer_expected = json{{"ok", true}};
        for (auto& [k, v] : expected.items())
            answer_expected[k] = v;
        answer_expected["revision"] = 2;
        QCOMPARE(r.json, answer_expected);
        expected["revision"] = 2;
        // A load answers the same record without "ok", with the revision last.
        QCOMPARE(post(*_client, "/player/load", creds).json, expected);

        // Null is a value like any other for the free-form keys.
        json third = creds;
        // Null is stored as the value rather than read as leaving the key out.
        third["display_name"] = nullptr;
        QCOMPARE(post(*_client, "/player/save", third).status, 200);
        QCOMPARE(post(*_client, "/player/load", creds).json["display_name"], json(nullptr));

        // A wrong password is refused on both load and save.
        QCOMPARE(post(*_client, "/player/load", {{"login", login}, {"password", "bad"}}).status, 401);
        QCOMPARE(post(*_client, "/player/save",
                      {{"login", login}, {"password", "bad"}, {"subscriptions", json::array()}})
                     .status,
                 401);
        // "ghost1" is never registered in this suite.
        QCOMPARE(post(*_client, "/player/load", {{"login", "ghost1"}, {"password", "pw"}}).status, 401);
    }

    // A save names the revision it was made from: on an older one nothing is stored and the
    // answer brings the record as stored; a save without a revision always lands.
    void revisions_refuse_saves_made_on_an_older_record() {
        // Walks one record from revision 0 to 3 through matching, stale, absent and invalid
        // base_revision values.
        const std::string login = register_new("pw");
        const json creds = {{"login", login}, {"password", "pw"}};
        // Every call adds the credentials, so each save is authenticated on its own.
        const auto save = [&](json members) {
            for (auto& [k, v] : creds.items())
                members[k] = v;
            return post(*_client, "/player/save", members);
        };
        QCOMPARE(post(*_client, "/player/load", creds).json["revision"], json(0));
        // base_revision 0 matches the stored record, so the save lands and the revision becomes 1.
        Reply r = save({{"liked_tracks", {"/a.mp3"}}, {"base_revision", 0}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["revision"], json(1));

        // Another machine still on revision 0.
        r = save({{"subscriptions", {"B"}}, {"base_revision", 0}});
        // Refused because the record is at 1; the answer brings revision 1 and the stored record,
        // whose subscriptions are still empty.
        QCOMPARE(r.status, 409);
        QVERIFY(r.is_json_error());
        QCOMPARE(r.json["revision"], json(1));
        QCOMPARE(r.json["record"]["liked_tracks"], json({"/a.mp3"}));
        QCOMPARE(r.json["record"]["subscriptions"], json::array());
        // The refused save stored nothing.
        QCOMPARE(post(*_client, "/player/load", creds).json["subscriptions"], json::array());

        // The same change made again on revision 1 lands and makes revision 2.
        r = save({{"subscriptions", {"B"}}, {"base_revision", 1}, {"liked_tracks", {"/a.mp3"}}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["revision"], json(2));
        // An older client, without revisions: stored as before.
        r = save({{"follow_order", {"artist::B"}}});
        QCOMPARE(r.status, 200);
        // A save without base_revision lands and moves the record to 3.
        QCOMPARE(r.json["revision"], json(3));
        // Even a save that changes no key is refused when its base (2) is older than the stored
        // revision (3).
        r = save({{"base_revision", 2}});
        QCOMPARE(r.status, 409);

        // base_revision must be a non-negative integer: the string "3" is refused even though the
        // record is at 3, so the type is checked, not only the value.
        for (const json& bad : {json("3"), json(-1), json(1.5), json::array()})
            QCOMPARE(save({{"base_revision", bad}}).status, 400);
        // None of the four refused saves changed the record: still revision 3 with the earlier
        // lists.
        const json loaded = post(*_client, "/player/load", creds).json;
        QCOMPARE(loaded["revision"], json(3));
        QCOMPARE(loaded["subscriptions"], json({"B"}));
        QCOMPARE(loaded["follow_order"], json({"artist::B"}));
    }

    // A database made before records had revisions opens with every record kept, at revision 0.
    void an_older_database_gains_revisions() {
        // A data folder of its own, so the database can be edited while no server holds it.
        QTemporaryDir data;
        const std::string db = data.filePath(QStringLiteral("accounts.sqlite3")).toStdString();
        // Started on the temporary folder so the database lands at db.
        ServerProcess first(QString(), data.path());
        QVERIFY2(first.start(), qPrintable(first.error()));
        auto client = make_client(first);
        const json creds = {{"login", "olduser"}, {"password", "pw"}};
        QCOMPARE(post(*client, "/auth/register", creds).status, 200);
        json body = creds;
        body["liked_tracks"] = {"/kept.mp3"};
        QCOMPARE(post(*client, "/player/save", body).status, 200);
        // The client is dropped and the server stopped before sqlite3 edits the file.
        client.reset();
        first.stop();
        // The database as earlier versions left it: without the revision column, and without the
        // table of schema versions.
        sqlite3* handle = nullptr;
        QCOMPARE(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        // SQLITE_OK needs both statements to run, which also shows that the current server made
        // the player_revision column and the schema_versions table.
        QCOMPARE(sqlite3_exec(handle,
                              "ALTER TABLE accounts DROP COLUMN player_revision; DROP TABLE schema_versions",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(handle);

        // A second server on the same folder must bring the edited database up to date on start.
        ServerProcess second(QString(), data.path());
        QVERIFY2(second.start(), qPrintable(second.error()));
        client = make_client(second);
        const Reply r = post(*client, "/player/load", creds);
        QCOMPARE(r.status, 200);
        // The kept record starts at revision 0 and loses none of its keys.
        QCOMPARE(r.json["revision"], json(0));
        QCOMPARE(r.json["liked_tracks"], json({"/kept.mp3"}));
        client.reset();
        second.stop();
    }

    // Two threads save different keys of one record at the same time; neither may lose the other's
    // key.
    void concurrent_saves_keep_each_others_keys() {
        const std::string login = register_new("pw");
        const int rounds = 6;
        // Each thread makes its own client and writes only its own status vector, so the threads
        // share only the server and the login.
        auto saver = [&](const char* key, std::vector<int>* statuses) {
            auto client = make_client(*_server);
            for (int i = 0; i < rounds; ++i) {
                json body = {{"login", login}, {"password", "pw"}};
                // Each save carries only its own key; a save that wrote the whole record back
                // would drop the other thread's key.
                body[key] = json::array({std::string(key) + std::to_string(i)});
                statuses->push_back(post(*client, "/player/save", body).status);
            }
        };
        std::vector<int> a, b;
        std::thread t1(saver, "subscriptions", &a);
        std::thread t2(saver, "follow_order", &b);
        t1.join();
        t2.join();
        // All twelve saves succeed: saves without base_revision always land, however they
        // interleave.
        QCOMPARE(a, std::vector<int>(rounds, 200));
        QCOMPARE(b, std::vector<int>(rounds, 200));
        const Reply r = post(*_client, "/player/load", {{"login", login}, {"password", "pw"}});
        // Each thread's last save is i = 5 of its 6 rounds, so that value must be the one kept.
        QCOMPARE(r.json["subscriptions"], json::array({"subscriptions5"}));
        QCOMPARE(r.json["follow_order"], json::array({"follow_order5"}));
    }

    // Failures are counted per login, reset by a success, locked at five and lifted after the
    // suite's one-second lock.
    void failed_logins_are_throttled() {
        const std::string login = register_new("right");
        const std::string other = register_new("right");
        const json good = {{"login", login}, {"password", "right"}};
        const json bad = {{"login", login}, {"password", "wrong"}};

        // A success clears the count: four failures, a success, four more are still allowed.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(post(*_client, "/auth/verify", bad).status, 401);
        // The success clears the four failures, so the next four are still answered 401.
        QCOMPARE(post(*_client, "/auth/verify", good).status, 200);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(post(*_client, "/auth/verify", bad).status, 401);
        QCOMPARE(post(*_client, "/auth/verify", good).status, 200);

        // Five failures in a row (through any password-checking route) lock the login.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(post(*_client, "/auth/verify", bad).status, 401);
        // Failed loads and deletes count as well: three verifies, a load and a delete make the
        // five.
        QCOMPARE(post(*_client, "/player/load", bad).status, 401);
        QCOMPARE(post(*_client, "/auth/delete", bad).status, 401);
        // While locked, even the right password is answered 429.
        Reply r = post(*_client, "/auth/verify", good);
        QCOMPARE(r.status, 429);
        QVERIFY(r.is_json_error());
        QVERIFY(!r.header("Retry-After").empty());
        // Other routes and other spellings of the login are locked too; other logins are not.
        QCOMPARE(post(*_client, "/player/save", {{"login", login}, {"password", "right"}}).status, 429);
        // Upper-cases the login in place, "user7" becoming "USER7", to check that the lock is
        // keyed without regard to case.
        json upper = good;
        for (auto& c : *upper["login"].get_ptr<std::string*>())
            c = char(std::toupper(static_cast<unsigned char>(c)));
        QCOMPARE(post(*_client, "/auth/verify", upper).status, 429);
        // The other login, in the same suite and from the same address, is untouched.
        QCOMPARE(post(*_client, "/auth/verify", {{"login", other}, {"password", "right"}}).status, 200);

        // Unknown logins are counted the same way, so locking does not tell them apart.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(post(*_client, "/auth/verify", {{"login", "ghost2"}, {"password", "x"}}).status, 401);
        // "ghost2" is never registered, yet it is locked after five failures like a real login.
        QCOMPARE(post(*_client, "/auth/verify", {{"login", "ghost2"}, {"password", "x"}}).status, 429);

        // The lock lifts after its delay (one second in this server).
        QTRY_COMPARE_WITH_TIMEOUT(post(*_client, "/auth/verify", good).status, 200, 5000);
    }

    // Thirty wrong guesses sent at once must not get more than five 401 answers before the lock.
    void parallel_guesses_get_at_most_the_allowed_answers() {
        // A server of its own with a long lock, so that a busy machine spreading the guesses
        // over more than the suite's one-second lock cannot let a second round in.
        ServerProcess server(QString(), QString(), QStringList{"--login-lockout", "600"});
        QVERIFY2(server.start(), qPrintable(server.error()));
        auto client = make_client(server);
        const json creds = {{"login", "parallel"}, {"password", "right"}};
        QCOMPARE(post(*client, "/auth/register", creds).status, 200);
        const json bad = {{"login", "parallel"}, {"password", "wrong"}};
        // Each thread makes its own client, so the guesses arrive over separate connections.
        constexpr int GUESSES = 30;
        std::vector<int> statuses(GUESSES);
        std::vector<std::thread> threads;
        for (int i = 0; i < GUESSES; ++i)
            threads.emplace_back([&, i] {
                auto own = make_client(server);
                statuses[size_t(i)] = post(*own, "/auth/verify", bad).status;
            });
        for (auto& t : threads)
            t.join();
        QString seen;
        for (const int status : statuses)
            seen += QString::number(status) + ' ';
        // The lock must hold under concurrency: between one and five guesses are checked and the
        // rest are locked out.
        const auto answered = std::count(statuses.begin(), statuses.end(), 401);
        QVERIFY2(answered >= 1 && answered <= 5, qPrintable(seen));
        // Every guess gets either 401 or 429, with no failed connections or other statuses.
        QVERIFY2(answered + std::count(statuses.begin(), statuses.end(), 429) == GUESSES, qPrintable(seen));
        // With the 600-second lock the right password is still refused afterwards.
        QCOMPARE(post(*client, "/auth/verify", creds).status, 429);
        server.stop();
    }

    // A second lock in a row lasts twice as long as the first.
    void locks_in_a_row_back_off() {
        const std::string login = register_new("right");
        const json bad = {{"login", login}, {"password", "wrong"}};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(post(*_client, "/auth/verify", bad).status, 401);
        QCOMPARE(post(*_client, "/auth/verify", bad).status, 429);

        // Once the first lock (one second) runs out, five more failures lock it for twice as long.
        int status = 429;
        // Polls for up to 50 × 100 ms with the wrong password; the first 401 after the lock lifts
        // is already the first failure of the next round.
        for (int i = 0; i < 50 && status == 429; ++i) {
            QTest::qWait(100);
            status = post(*_client, "/auth/verify", bad).status;
        }
        QCOMPARE(status, 401);
        // Four more make five failures after the first lock.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(post(*_client, "/auth/verify", bad).status, 401);
        const Reply r = post(*_client, "/auth/verify", bad);
        QCOMPARE(r.status, 429);
        // Two seconds: the suite's one-second lock doubled.
        QCOMPARE(r.header("Retry-After"), std::string("2"));
    }

    // Depth counts every array and object level, including the body object and app_settings; 64
    // levels are allowed and 65 are refused.
    void nesting_is_bounded_before_parsing_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("status");
        QTest::newRow("exists, deep") << "/auth/exists" << 30000 << 400;
        QTest::newRow("verify, deep") << "/auth/verify" << 30000 << 400;
        QTest::newRow("save, deep settings") << "/player/save" << 300000 << 400;
        QTest::newRow("save, one level too deep") << "/player/save" << 65 << 400;
        // For depth 64 the nested value is 62 '[' and 62 ']', plus the body and settings objects.
        QTest::newRow("save, as deep as allowed") << "/player/save" << 64 << 200;
    }
    void nesting_is_bounded_before_parsing() {
        QFETCH(QString, route);
        QFETCH(int, depth);
        QFETCH(int, status);
        // Static, so the login is registered once, on the first row, and reused by the others.
        static const std::string login = register_new("pw");
        // {"login":..,"password":..,"app_settings":{"k":[[...]]}}: the body object and the
        // settings object are two levels of `depth`.
        const std::string nested = std::string(size_t(depth - 2), '[') + std::string(size_t(depth - 2), ']');
        // The depth-64 row must still answer 200 with the unbalanced brackets inside the "text"
        // string, so whatever bounds the depth must not count them.
        const std::string body = "{\"login\":\"" + login +
                                 "\",\"password\":\"pw\",\"app_settings\":{\"k\":" + nested +
                                 ",\"text\":\"[[[[{{{{\"}}";
        const Reply r = post_raw(*_client, route.toStdString(), body);
        QCOMPARE(r.status, status);
        // Refusals must come back as JSON errors.
        if (status != 200) QVERIFY(r.is_json_error());
        // The server still answers after each row, deep ones included.
        QCOMPARE(post(*_client, "/auth/exists", {{"login", login}}).status, 200);
    }

    // A list of a million numbers is refused with 413, while ten thousand track entries are taken.
    void bodies_of_countless_tiny_values_are_refused_before_parsing() {
        // Sixteen megabytes of "1," would take hundreds of megabytes as a document.
        const std::string login = register_new("pw");
        std::string numbers;
        for (int i = 0; i < 1000000; ++i)
            numbers += "1,";
        // Drops the trailing comma so the list, 1,999,999 bytes, is valid JSON and a refusal
        // cannot be a 400 parse error.
        numbers.pop_back();
        const Reply r =
            post_raw(*_client, "/player/save",
                     "{\"login\":\"" + login + "\",\"password\":\"pw\",\"liked_tracks\":[" + numbers + "]}");
        QCOMPARE(r.status, 413);
        QVERIFY(r.is_json_error());
        // A list of realistic length is still taken.
        json body = {{"login", login}, {"password", "pw"}};
        body["liked_tracks"] = json::array();
        // Ten thousand entries of about 40 bytes each, around 0.4 MB, must still be stored.
        for (int i = 0; i < 10000; ++i)
            body["liked_tracks"].push_back(
                {{"url", "/stream/A/B/" + std::to_string(i) + ".mp3"}, {"title", "T"}});
        QCOMPARE(post(*_client, "/player/save", body).status, 200);
    }

    // Byte limits on single keys and on the whole record; the byte counts are the string lengths
    // before JSON adds its two quotes.
    void carried_keys_and_the_record_have_size_limits_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("status");
        // 2,097,150 characters plus two quotes is 2 MiB of JSON exactly, accepted; the next row's
        // 2,097,152 characters give 2,097,154 bytes, refused.
        QTest::newRow("avatar_data within") << "avatar_data" << 2 * 1024 * 1024 - 2 << 200;
        QTest::newRow("avatar_data over") << "avatar_data" << 2 * 1024 * 1024 << 413;
        // 2000 characters are over the limits for the file name and the display name.
        QTest::newRow("avatar_filename over") << "avatar_filename" << 2000 << 413;
        QTest::newRow("display_name over") << "display_name" << 2000 << 413;
        // A one-key last_played object holding 70 KiB is over its limit.
        QTest::newRow("last_played over") << "last_played" << 70 * 1024 << 413;
        // A 9 MiB liked_tracks entry is over the limit of the whole record.
        QTest::newRow("whole record over") << "liked_tracks" << 9 * 1024 * 1024 << 413;
    }
    void carried_keys_and_the_record_have_size_limits() {
        QFETCH(QString, key);
        QFETCH(int, bytes);
        QFETCH(int, status);
        // Static, so all rows save to one record; the 2 MiB avatar stored by the first row stays
        // for the rest.
        static const std::string login = register_new("pw");
        json body = {{"login", login}, {"password", "pw"}};
        const std::string text(size_t(bytes), 'a'); // as JSON, two quotes more
        if (key == "last_played")
            body["last_played"] = {{"k", text}};
        else if (key == "liked_tracks")
            body["liked_tracks"] = json::array({text});
        else
            body[key.toStdString()] = text;
        const Reply r = post(*_client, "/player/save", body);
        QCOMPARE(r.status, status);
        if (status == 413) {
            QVERIFY(r.is_json_error());
            // Nothing of the refused save was kept.
            const Reply loaded = post(*_client, "/player/load", {{"login", login}, {"password", "pw"}});
            // The loaded record holds the first row's 2 MiB avatar and little else; a stored
            // refused value of 2 MiB or more would push it over this bound.
            QVERIFY(loaded.raw.size() < 2 * 1024 * 1024 + 1000);
        }
    }

    // A deleted account's number is not handed to the next account registered.
    void account_numbers_are_never_reused() {
        const json first = {{"login", "Reuse1"}, {"password", "pw"}};
        QCOMPARE(post(*_client, "/auth/register", first).status, 200);
        const json first_id = post(*_client, "/player/load", first).json["account_id"];
        QCOMPARE(post(*_client, "/auth/delete", first).status, 200);
        const json second = {{"login", "Reuse2"}, {"password", "pw"}};
        QCOMPARE(post(*_client, "/auth/register", second).status, 200);
        const json second_id = post(*_client, "/player/load", second).json["account_id"];
        QVERIFY(first_id.is_number_integer() && second_id.is_number_integer());
        // Strictly greater, so the freed number was not reused.
        QVERIFY(second_id.get<long long>() > first_id.get<long long>());
    }

    // Limits per address with a server of its own: three registrations per hour and six failures
    // over any logins.
    void one_address_is_limited_across_logins() {
        ServerProcess server(QString(), QString(),
                             {"--address-failures", "6", "--registrations-per-hour", "3"});
        QVERIFY2(server.start(), qPrintable(server.error()));
        auto client = make_client(server);
        // Three registrations are allowed from this address; the fourth is refused with a
        // Retry-After.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(
                post(*client, "/auth/register", {{"login", "own" + std::to_string(i)}, {"password", "pw"}})
                    .status,
                200);
        Reply r = post(*client, "/auth/register", {{"login", "own3"}, {"password", "pw"}});
        QCOMPARE(r.status, 429);
        QVERIFY(!r.header("Retry-After").empty());

        // Six wrong passwords spread over six logins lock the address: no seventh guess, and not
        // even a right password, gets through from it.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(
                post(*client, "/auth/verify", {{"login", "victim" + std::to_string(i)}, {"password", "x"}})
                    .status,
                401);
        // The six "victim" logins are never registered, yet their failures lock the address.
        QCOMPARE(post(*client, "/auth/verify", {{"login", "victim9"}, {"password", "x"}}).status, 429);
        // "own0" with its right password is refused too, so the address lock is checked before the
        // password.
        QCOMPARE(post(*client, "/auth/verify", {{"login", "own0"}, {"password", "pw"}}).status, 429);
        server.stop();
    }

    // A 17 MiB body for the never-registered "abc" gets 413, not 401, so its size is judged before
    // the credentials.
    void oversized_body_is_refused() {
        std::string body = "{\"login\":\"abc\",\"password\":\"x\",\"liked_tracks\":[\"";
        body += std::string(17 * 1024 * 1024, 'a');
        body += "\"]}";
        const Reply r = post_raw(*_client, "/player/save", body);
        QCOMPARE(r.status, 413);
        QVERIFY(r.is_json_error());
        // The server goes on serving.
        QCOMPARE(post(*_client, "/auth/exists", {{"login", "abc"}}).status, 200);
    }
};

// Runs the slots with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(AccountsTest)
#include "test_accounts.moc"
