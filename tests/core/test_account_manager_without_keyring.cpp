// The account manager on a machine without a credential store (no Secret Service on the session
// bus): signing in works for the session, nothing is remembered, and nothing hangs or crashes.
// A process of its own, since the store's connection is made once per process.

#include "core/accounts/account_manager.h"
#include "support/accounts.h"
#include "support/files.h"
#include "support/server_process.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavrin;
using namespace tavrin::test;

class TestAccountManagerWithoutKeyring : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> _server;
    QTemporaryDir _dir;

private slots:
    void initTestCase() {
        // A session bus that is not there.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + _dir.filePath(QStringLiteral("no-bus")).toUtf8());
        _server = std::make_unique<ServerProcess>(QString(), QString(), account_server_args());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }

    void sign_in_works_but_is_not_remembered() {
        const QString file = _dir.filePath(QStringLiteral("a/login.json"));
        const QString login = unique_login();
        AccountManager accounts(account_options(_server->url(), file));
        QVERIFY(accounts.register_account(login, QStringLiteral("pw")));
        QCOMPARE(*accounts.active_login(), login);
        QVERIFY(!QFile::exists(file));
        QVERIFY(!AccountManager(account_options(_server->url(), file)).activate_saved_login());
        QVERIFY(accounts.logout());

        // A saved login of the current form cannot find its password: nobody is signed in.
        QVERIFY(write_file(file, login_file_json(login)));
        AccountManager next(account_options(_server->url(), file));
        QVERIFY(!next.activate_saved_login());
        QVERIFY(!next.active_login());
    }

    // The earlier form still signs in; its password cannot move, so the file stays as it was.
    void earlier_form_signs_in_and_stays() {
        const QString file = _dir.filePath(QStringLiteral("b/login.json"));
        const QString login = unique_login();
        QVERIFY(AccountManager(account_options(_server->url(), file))
                    .register_account(login, QStringLiteral("pw"), false));
        const QByteArray earlier = login_file_json(login, QStringLiteral("pw"));
        QVERIFY(write_file(file, earlier));
        AccountManager accounts(account_options(_server->url(), file));
        QVERIFY(accounts.activate_saved_login());
        QCOMPARE(read_file(file), earlier);
    }
};

QTEST_GUILESS_MAIN(TestAccountManagerWithoutKeyring)
#include "test_account_manager_without_keyring.moc"
