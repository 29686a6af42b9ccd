// The account manager against the reference server (its SQLite account store) and the real
// credential store, and against a scripted server for the answers the reference server never
// gives: the login and password rules, every failure code, the saved login with its earlier
// form, and the player data record.

#include "core/accounts/account_manager.h"
#include "core/text/unicode_text.h"
#include "support/accounts.h"
#include "support/files.h"
#include "support/json_compare.h"
#include "support/server_process.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// Parses with no callback and with exceptions turned off, so a malformed request body gives a
// discarded value that makes the comparison fail instead of throwing out of the test.
Json parse(const std::string& text) {
    return Json::parse(text, nullptr, false);
}

// Reads the whole file through read_file and parses the bytes the same way, so a corrupt login
// file fails the comparison rather than aborting the run.
Json read_json(const QString& path) {
    const QByteArray bytes = read_file(path);
    return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

} // namespace

// The reference server is started once and shared by every test. Each test that needs answers the
// reference server never gives starts its own ScriptedServer. Every manager gets its own login
// file under the temporary directory and its own credential service unless a test passes the same
// ones twice.
class TestAccountManager : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> _server;
    // Holds every login file; the directory and its contents go away when the test object is
    // destroyed.
    QTemporaryDir _dir;
    // Numbers the data directories; the pre-increment makes the first one data1, so no two
    // managers share a file by accident.
    int _files = 0;

    // A login file path of its own for each manager.
    QString fresh_login_file() { return _dir.filePath(QStringLiteral("data%1/login.json").arg(++_files)); }

    // An empty login_file means a new path. The default service is evaluated on each call, so two
    // managers share keyring entries only when the same service is passed explicitly.
    std::unique_ptr<AccountManager> manager(const QString& url, const QString& login_file = {},
                                            const QString& service = unique_credential_service()) {
        return std::make_unique<AccountManager>(
            account_options(url, login_file.isEmpty() ? fresh_login_file() : login_file, service));
    }

private slots:
    // Runs once before every test. A failed start aborts the whole run, with the server's own
    // error text as the message.
    void initTestCase() {
        _server = std::make_unique<ServerProcess>(QString(), QString(), account_server_args());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }

    // The rules run on the trimmed texts before any request: a failing login or password
    // returns false with no failure code and sends nothing.
    void rules_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("valid");
        const QString ok_password = QStringLiteral("secret");
        QTest::newRow("letters and digits") << "Ab12cd" << ok_password << true;
        // Twenty characters is the longest login accepted; the next row shows one more is refused.
        QTest::newRow("20 characters") << QString(20, 'a') << ok_password << true;
        QTest::newRow("21 characters") << QString(21, 'a') << ok_password << false;
        QTest::newRow("10000 characters") << QString(10000, 'a') << ok_password << false;
        QTest::newRow("underscore") << "ab_cd" << ok_password << false;
        QTest::newRow("hyphen") << "ab-cd" << ok_password << false;
        QTest::newRow("inner space") << "ab cd" << ok_password << false;
        // Letters outside ASCII are refused in a login even though they are letters.
        QTest::newRow("cyrillic") << "abвгд" << ok_password << false;
        // The literal is split so the hex escape ends after 01; written as one literal, the escape
        // would also take the hex digits c and d.
        QTest::newRow("control character") << "ab\x01"
                                              "cd"
                                           << ok_password << false;
        QTest::newRow("only spaces") << "   " << ok_password << false;
        // Ideographic space, no-break space, line separator and an ASCII space are all trimmed,
        // leaving "Ab12cd", which passes.
        QTest::newRow("unicode spaces around")
            << QString::fromUtf8("\u3000\u00a0Ab12cd\u2028 ") << ok_password << true;
        // A password that trims to nothing is refused.
        QTest::newRow("password of spaces") << "Ab12cd"
                                            << " \t " << false;
        QTest::newRow("password inner space") << "Ab12cd"
                                              << "a b" << true;
        // Split again because b is a hex digit and would otherwise join the 7f escape. Inner
        // control characters in a password pass, unlike in a login.
        QTest::newRow("password control characters") << "Ab12cd"
                                                     << "a\x01\x7f"
                                                        "b"
                                                     << true;
        // One hundred characters is the longest password accepted.
        QTest::newRow("password 100") << "Ab12cd" << QString(100, '~') << true;
        QTest::newRow("password 101") << "Ab12cd" << QString(101, '~') << false;
        QTest::newRow("password 10000") << "Ab12cd" << QString(10000, 'x') << false;
        // Non-ASCII letters fail the password rule even though spaces and control characters
        // inside the password do not.
        QTest::newRow("password cyrillic") << "Ab12cd"
                                           << "пароль" << false;
    }
    void rules() {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(bool, valid);
        // Both endpoints answer success, so each valid row succeeds on either path and the result
        // depends only on the rules.
        ScriptedServer server;
        server.set("/auth/verify", {200, R"({"ok": true})"});
        server.set("/auth/register", {200, R"({"ok": true})"});
        QVERIFY(server.start());
        // Each row is tried once as a sign-in and once as a registration, each time with a new
        // manager, file and service.
        for (const bool registering : {false, true}) {
            auto accounts = manager(server.url());
            const bool ok = registering ? accounts->register_account(login, password, false)
                                        : accounts->login(login, password, false);
            QCOMPARE(ok, valid);
            // A rule failure leaves last_error empty on both paths, whether or not the row is
            // valid.
            QCOMPARE(accounts->last_error(), QString());
            if (valid) {
                // The active login is the trimmed text; for the unicode-space row it is "Ab12cd".
                QCOMPARE(*accounts->active_login(), strip_unicode_space(login));
                // What went to the server is trimmed.
                const auto sent =
                    parse(server.bodies(registering ? "/auth/register" : "/auth/verify").back());
                QCOMPARE(QString::fromStdString(sent["login"].get<std::string>()),
                         strip_unicode_space(login));
                QCOMPARE(QString::fromStdString(sent["password"].get<std::string>()),
                         strip_unicode_space(password));
            }
        }
        // No request over both passes proves the rules ran before anything was sent.
        if (!valid) QCOMPARE(server.total(), 0);
    }

    // Register, sign in, a wrong password and a taken login, against the reference server;
    // the saved login goes to the file (login only) and the real keyring (the password).
    void register_and_sign_in() {
        // The checks below read and remove real credential store entries.
        TAVRIN_REQUIRE_KEYRING();
        // Spaces and punctuation in the password must survive the round trip through the keyring
        // unchanged.
        const QString login = unique_login(), password = QStringLiteral("pa ss-word!");
        // Fixing the file and service here lets CredentialStore and later managers see the same
        // saved login.
        const QString file = fresh_login_file(), service = unique_credential_service();
        auto accounts = manager(_server->url(), file, service);
        // The padded login is registered and kept in its trimmed form.
        QVERIFY(accounts->register_account(QStringLiteral("  ") + login + QStringLiteral("  "), password));
        QCOMPARE(*accounts->active_login(), login);
        QCOMPARE(accounts->last_error(), QString());

        // The file names the login and never holds the password; the keyring does.
        COMPARE_JSON(read_json(file), Json({{"login", login.toStdString()}}));
        // Checks the raw bytes as well, so the password cannot hide in a member the JSON
        // comparison would miss.
        QVERIFY(!read_file(file).contains(password.toUtf8()));
        const CredentialResult stored = CredentialStore(service).read(login);
        QVERIFY2(stored.ok, qPrintable(stored.error));
        QCOMPARE(stored.password, password);

        // This manager has its own file and service, so its failures touch nothing saved by the
        // first one.
        auto again = manager(_server->url());
        QVERIFY(!again->register_account(login, QStringLiteral("other")));
        QCOMPARE(again->last_error(), QStringLiteral("user_exists"));
        QVERIFY(!again->login(login, QStringLiteral("wrong")));
        QCOMPARE(again->last_error(), QStringLiteral("invalid_credentials"));
        QVERIFY(!again->active_login());
        // The reference server accepts the login in upper case with the right password.
        QVERIFY(again->login(login.toUpper(), password, false));

        // Sign-out removes both halves of the saved login; without a file it still succeeds.
        QVERIFY(accounts->logout());
        // Sign-out deletes the file itself, not just its members.
        QVERIFY(!QFile::exists(file));
        QVERIFY(CredentialStore(service).read(login).not_found);
        QVERIFY(!accounts->active_login());
        // A second sign-out, with nothing saved and nobody signed in, still returns true.
        QVERIFY(accounts->logout());
    }

    // The next start signs in by itself from the file and the keyring; a missing keyring entry
    // signs nobody in.
    void saved_login_activation() {
        TAVRIN_REQUIRE_KEYRING();
        const QString login = unique_login(), password = QStringLiteral("s3cret");
        const QString file = fresh_login_file(), service = unique_credential_service();
        // Called without the third argument, the registration leaves the file and keyring entry
        // that the next manager activates from.
        QVERIFY(manager(_server->url(), file, service)->register_account(login, password));

        // A second manager on the same file and service plays the next start.
        auto next_start = manager(_server->url(), file, service);
        QVERIFY(next_start->activate_saved_login());
        QCOMPARE(*next_start->active_login(), login);
        // Activation itself writes nothing.
        COMPARE_JSON(read_json(file), Json({{"login", login.toStdString()}}));

        // Removes only the keyring half; the file still names the login.
        QVERIFY(CredentialStore(service).remove(login).ok);
        auto without_password = manager(_server->url(), file, service);
        // A file naming a login whose password is gone does not activate.
        QVERIFY(!without_password->activate_saved_login());
        QVERIFY(!without_password->active_login());
    }

    // A login file of the earlier form signs in, its password moves into the keyring and the
    // file keeps only the login.
    void earlier_login_file_is_migrated() {
        TAVRIN_REQUIRE_KEYRING();
        const QString login = unique_login(), password = QStringLiteral("old-form pw");
        // Registered with its own file and service, so the only saved login in play is the one
        // written by hand below.
        QVERIFY(manager(_server->url())->register_account(login, password, false));
        const QString file = fresh_login_file(), service = unique_credential_service();
        // The earlier form puts a padded login and the password together in the file.
        QVERIFY(
            write_file(file, login_file_json(QStringLiteral(" ") + login + QStringLiteral(" "), password)));

        auto accounts = manager(_server->url(), file, service);
        QVERIFY(accounts->activate_saved_login());
        QCOMPARE(*accounts->active_login(), login);
        // After activation the file is rewritten to hold only the trimmed login.
        COMPARE_JSON(read_json(file), Json({{"login", login.toStdString()}}));
        QCOMPARE(CredentialStore(service).read(login).password, password);
        // A third manager activating from the rewritten file shows the migrated form is itself
        // usable.
        QVERIFY(manager(_server->url(), file, service)->activate_saved_login());
    }

    void unusable_login_files_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("corrupt") << QByteArray("{\"login\": \"abc");
        QTest::newRow("list") << QByteArray(R"(["abc", "pw"])");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("number") << QByteArray("42");
        QTest::newRow("login not text") << QByteArray(R"({"login": 42, "password": "pw"})");
        // The login rule applies to file contents too: an underscore makes the file unusable.
        QTest::newRow("login breaks the rule") << QByteArray(R"({"login": "a_b", "password": "pw"})");
        // So does the password rule, even in an earlier-form file.
        QTest::newRow("password breaks the rule") << QByteArray(R"({"login": "abc", "password": "пароль"})");
        QTest::newRow("empty file") << QByteArray();
    }
    void unusable_login_files() {
        QFETCH(QByteArray, content);
        ScriptedServer server;
        server.set("/auth/verify", {200, R"({"ok": true})"});
        QVERIFY(server.start());
        const QString file = fresh_login_file();
        QVERIFY(write_file(file, content));
        auto accounts = manager(server.url(), file);
        // Every row must fail without contacting the server, which would otherwise approve any
        // sign-in.
        QVERIFY(!accounts->activate_saved_login());
        QVERIFY(!accounts->active_login());
        // No request at all, so rejection happens while reading the file.
        QCOMPARE(server.total(), 0);
        // A new path with no file behind it also activates nobody.
        QVERIFY(!manager(server.url())->activate_saved_login()); // no file at all
    }

    // Every answer of /auth/verify that is not a success, and what it leaves in last_error.
    void sign_in_failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        // A 401 maps to invalid_credentials whatever error member the body carries.
        QTest::newRow("401") << 401 << QByteArray(R"({"error": "bad"})") << "invalid_credentials";
        // Other error statuses become "status:" followed by the number, so 500 gives "status:500".
        QTest::newRow("500") << 500 << QByteArray("{}") << "status:500";
        QTest::newRow("429") << 429 << QByteArray("{}") << "status:429";
        // An empty body with 200 counts as a refused sign-in, auth_failed, not as a network
        // failure like the garbage row.
        QTest::newRow("empty body") << 200 << QByteArray() << "auth_failed";
        // When ok is false, the server's error text becomes the code unchanged.
        QTest::newRow("ok false with error")
            << 200 << QByteArray(R"({"ok": false, "error": "locked"})") << "locked";
        // Falsy values of ok, zero or empty text, give auth_failed.
        QTest::newRow("ok zero") << 200 << QByteArray(R"({"ok": 0})") << "auth_failed";
        QTest::newRow("ok empty text") << 200 << QByteArray(R"({"ok": ""})") << "auth_failed";
        // A body that is not JSON, or is JSON but not an object, is reported as network_error.
        QTest::newRow("garbage") << 200 << QByteArray("<html>oops") << "network_error";
        QTest::newRow("json list") << 200 << QByteArray(R"([{"ok": true}])") << "network_error";
        QTest::newRow("json text") << 200 << QByteArray("\"ok\"") << "network_error";
    }
    void sign_in_failures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        ScriptedServer server;
        server.set("/auth/verify", {status, body.toStdString()});
        QVERIFY(server.start());
        auto accounts = manager(server.url());
        QVERIFY(!accounts->login(QStringLiteral("abc"), QStringLiteral("pw"), false));
        QCOMPARE(accounts->last_error(), code);
        QVERIFY(!accounts->active_login());
    }

    // A non-empty text in ok counts as true, in contrast to the empty text and zero rows above.
    void flag_values_count_as_true() {
        ScriptedServer server;
        server.set("/auth/verify", {200, R"({"ok": "yes"})"});
        QVERIFY(server.start());
        QVERIFY(manager(server.url())->login(QStringLiteral("abc"), QStringLiteral("pw"), false));
    }

    void unreachable_and_slow_servers() {
        // Nothing listens at this address; both sign-in and registration report network_error.
        auto down = manager(closed_server_url());
        QVERIFY(!down->login(QStringLiteral("abc"), QStringLiteral("pw"), false));
        QCOMPARE(down->last_error(), QStringLiteral("network_error"));
        QVERIFY(!down->register_account(QStringLiteral("abc"), QStringLiteral("pw"), false));
        QCOMPARE(down->last_error(), QStringLiteral("network_error"));

        // An answer that comes after the 5 s time-out is a failed request.
        ScriptedServer slow;
        // 5600 puts the answer past the 5 s time-out, so even a success body is reported as a
        // network failure.
        slow.set("/auth/verify", {200, R"({"ok": true})", 5600});
        QVERIFY(slow.start());
        auto accounts = manager(slow.url());
        QVERIFY(!accounts->login(QStringLiteral("abc"), QStringLiteral("pw"), false));
        QCOMPARE(accounts->last_error(), QStringLiteral("network_error"));
    }

    // The existence check spares a doomed registration and never decides on its own failure.
    void registration_paths_data() {
        QTest::addColumn<int>("exists_status");
        QTest::addColumn<QByteArray>("exists_body");
        QTest::addColumn<int>("register_status");
        QTest::addColumn<QByteArray>("register_body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("register_requests");
        // An existing login stops registration with user_exists before any register request.
        QTest::newRow("exists") << 200 << QByteArray(R"({"exists": true})") << 200
                                << QByteArray(R"({"ok": true})") << false << "user_exists" << 0;
        // A failed existence check decides nothing; registration goes ahead and succeeds.
        QTest::newRow("check fails, registers")
            << 500 << QByteArray() << 200 << QByteArray(R"({"ok": true})") << true << "" << 1;
        QTest::newRow("check garbage, registers")
            << 200 << QByteArray("garbage") << 200 << QByteArray(R"({"ok": true})") << true << "" << 1;
        // The check says free but register answers 409, which also maps to user_exists.
        QTest::newRow("409") << 200 << QByteArray(R"({"exists": false})") << 409 << QByteArray() << false
                             << "user_exists" << 1;
        // An error member on a failed registration becomes the code as it stands.
        QTest::newRow("error member")
            << 200 << QByteArray("{}") << 200 << QByteArray(R"({"ok": false, "error": "user_exists"})")
            << false << "user_exists" << 1;
        // With no error member, a failed registration reports register_failed.
        QTest::newRow("no error member") << 200 << QByteArray("{}") << 200 << QByteArray(R"({"ok": null})")
                                         << false << "register_failed" << 1;
        // Error statuses from register follow the "status:" form used for sign-in.
        QTest::newRow("503") << 200 << QByteArray("{}") << 503 << QByteArray() << false << "status:503" << 1;
    }
    void registration_paths() {
        QFETCH(int, exists_status);
        QFETCH(QByteArray, exists_body);
        QFETCH(int, register_status);
        QFETCH(QByteArray, register_body);
        QFETCH(bool, ok);
        QFETCH(QString, code);
        QFETCH(int, register_requests);
        ScriptedServer server;
        server.set("/auth/exists", {exists_status, exists_body.toStdString()});
        server.set("/auth/register", {register_status, register_body.toStdString()});
        QVERIFY(server.start());
        auto accounts = manager(server.url());
        QCOMPARE(accounts->register_account(QStringLiteral("abc"), QStringLiteral("pw"), false), ok);
        QCOMPARE(accounts->last_error(), code);
        // The count shows whether the existence check spared the registration request.
        QCOMPARE(server.count("/auth/register"), register_requests);
    }

    // Password change and deletion against the reference server.
    void change_password_and_delete() {
        const QString login = unique_login();
        auto accounts = manager(_server->url());
        // Without an active login both calls fail with no_active_login.
        QVERIFY(!accounts->change_password(QStringLiteral("a"), QStringLiteral("b"), false));
        QCOMPARE(accounts->last_error(), QStringLiteral("no_active_login"));
        QVERIFY(!accounts->delete_account());
        QCOMPARE(accounts->last_error(), QStringLiteral("no_active_login"));

        QVERIFY(accounts->register_account(login, QStringLiteral("first"), false));
        // Unlike sign-in and registration, a new password that breaks the rule is reported as
        // invalid_password.
        QVERIFY(!accounts->change_password(QStringLiteral("first"), QStringLiteral("второй"), false));
        QCOMPARE(accounts->last_error(), QStringLiteral("invalid_password"));
        QVERIFY(!accounts->change_password(QStringLiteral("wrong"), QStringLiteral("second"), false));
        QCOMPARE(accounts->last_error(), QStringLiteral("invalid_credentials"));
        // The old password is trimmed before use, so " first " matches.
        QVERIFY(accounts->change_password(QStringLiteral(" first "), QStringLiteral("second"), false));
        // The new password is the one every later request carries.
        QCOMPARE(int(accounts->fetch_player_data().size()), 10);
        QVERIFY(manager(_server->url())->login(login, QStringLiteral("second"), false));

        // Deletion also signs the manager out.
        QVERIFY(accounts->delete_account());
        QVERIFY(!accounts->active_login());
        auto after = manager(_server->url());
        // The deleted account no longer signs in.
        QVERIFY(!after->login(login, QStringLiteral("second"), false));
        QCOMPARE(after->last_error(), QStringLiteral("invalid_credentials"));
    }

    // Player data round trip with the reference server: saved lists come back, the record has
    // its ten keys, and the credentials can never be replaced by an update.
    void player_data_round_trip() {
        const QString login = unique_login();
        auto accounts = manager(_server->url());
        // Signed out, the defaults come back and no request is made.
        COMPARE_JSON(accounts->fetch_player_data(),
                     DEFAULT_PLAYER_DATA()); // signed out: defaults, no request
        // Saving while signed out fails.
        QVERIFY(!accounts->save_player_data(Json{{"subscriptions", Json::array()}}));
        QVERIFY(accounts->register_account(login, QStringLiteral("pw"), false));

        const Json liked = Json::array({Json{{"title", "Песня"}, {"artist", "Ёлка"}}});
        // Updates that are not an object are refused even when signed in.
        QVERIFY(!accounts->save_player_data(Json::array()));
        // The login member in the updates must be ignored; the last check shows no "intruder"
        // account came of it.
        QVERIFY(accounts->save_player_data(
            Json{{"login", "intruder"}, {"liked_tracks", liked}, {"subscriptions", Json::array({"Ёлка"})}}));
        const Json record = accounts->fetch_player_data();
        COMPARE_JSON(record["liked_tracks"], liked);
        COMPARE_JSON(record["subscriptions"], Json::array({"Ёлка"}));
        // Collects the keys in iteration order, so the comparison checks both the set of keys and
        // their order.
        std::vector<std::string> keys;
        for (auto it = record.begin(); it != record.end(); ++it)
            keys.push_back(it.key());
        QCOMPARE(keys, std::vector<std::string>(std::begin(PLAYER_DATA_KEYS), std::end(PLAYER_DATA_KEYS)));
        // No account named "intruder" exists, so the login member in the save never replaced the
        // credentials.
        QVERIFY(!manager(_server->url())->login(QStringLiteral("intruder"), QStringLiteral("pw"), false));
    }

    // What the manager makes of the load and save answers the reference server never gives.
    void player_data_answers() {
        ScriptedServer server;
        server.set("/auth/verify", {200, R"({"ok": true})"});
        server.set(
            "/player/load",
            {200, R"({"theme": "light", "subscriptions": ["A"], "display_name": null, "account_id": 7})"});
        server.set("/player/save", {200, R"({"ok": true, "liked_tracks": [1], "login": "x"})"});
        QVERIFY(server.start());
        auto accounts = manager(server.url());
        QVERIFY(accounts->login(QStringLiteral("abc"), QStringLiteral("pw"), false));

        // The expected record is the defaults with the known members of the answer laid over them.
        Json expected = DEFAULT_PLAYER_DATA();
        expected["subscriptions"] = Json::array({"A"});
        // The unknown "theme" is dropped and the null display_name keeps its default.
        expected["account_id"] = 7;
        COMPARE_JSON(accounts->fetch_player_data(), expected); // "theme" dropped, "follow_order" []

        // A save sends the active login, not the member of the updates.
        QVERIFY(accounts->save_player_data(
            Json{{"login", "other"}, {"password", "x"}, {"liked_tracks", Json::array()}}));
        // The body carries the active login and its password; "other" and "x" from the updates are
        // replaced.
        const Json sent = parse(server.bodies("/player/save").back());
        COMPARE_JSON(sent, Json({{"login", "abc"}, {"password", "pw"}, {"liked_tracks", Json::array()}}));

        // A failed load returns the last record the server gave (here the save's).
        server.set("/player/load", {500, ""});
        Json saved = DEFAULT_PLAYER_DATA();
        saved["liked_tracks"] = Json::array({1});
        COMPARE_JSON(accounts->fetch_player_data(), saved);

        // Three failed saves: ok false, a 500 despite ok true, and a body that is not an object.
        server.set("/player/save", {200, R"({"ok": false})"});
        QVERIFY(!accounts->save_player_data(Json{{"liked_tracks", Json::array()}}));
        server.set("/player/save", {500, R"({"ok": true})"});
        QVERIFY(!accounts->save_player_data(Json{{"liked_tracks", Json::array()}}));
        server.set("/player/save", {200, "[]"});
        QVERIFY(!accounts->save_player_data(Json{{"liked_tracks", Json::array()}}));
        // None of these failures touches last_error.
        QCOMPARE(accounts->last_error(), QString()); // loads and saves leave it alone

        // Before any load or save succeeded in a sign-in, a failed load gives an empty record.
        QVERIFY(accounts->login(QStringLiteral("abc"), QStringLiteral("pw"), false));
        server.set("/player/load", {200, "garbage"});
        // A failed load with no record remembered gives an empty object rather than the defaults.
        COMPARE_JSON(accounts->fetch_player_data(), Json::object());
    }
};

// Runs the tests with a non-GUI application object. The moc include is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestAccountManager)
#include "test_account_manager.moc"
