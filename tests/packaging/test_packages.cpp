// The Debian packages as people install them. Both packages are built with CPack from this
// build and must pass lintian without errors. The server package of an earlier version is
// installed into a throw-away root with dpkg (its maintainer scripts run against that root), its
// server is run as the service user the scripts created, on a tagged music folder, and an
// account is registered; the current version is then installed over it, which must keep the
// configuration, the accounts and the tag cache. The upgraded server then serves the demo
// library, and the installed client is started against it the way a user starts it: it signs
// in with the saved login, reads the library, and keeps its data in the XDG data folder, never
// beside its executable.

#include "core/accounts/account_manager.h"
#include "support/accounts.h"
#include "support/audio_fixtures.h"
#include "support/demo_library.h"
#include "support/files.h"
#include "support/server_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::test;

namespace {

struct Result {
    int code = -1;
    QString output;
};

Result run(const QString& program, const QStringList& args, int timeout_ms = 300000,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
        return {-1, QStringLiteral("timed out: ") + QString::fromUtf8(p.readAll())};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

QString field_of(const QString& passwd_file, const QString& user, int field) {
    for (const QString& line : QString::fromUtf8(read_file(passwd_file)).split(u'\n')) {
        const QStringList parts = line.split(u':');
        if (parts.size() > field && parts[0] == user) return parts[field];
    }
    return {};
}

QString sqlite_count(const QString& db, const QString& table) {
    const Result r =
        run(QStringLiteral("sqlite3"), {db, QStringLiteral("SELECT count(*) FROM %1").arg(table)});
    return r.code == 0 ? r.output.trimmed() : QStringLiteral("error: ") + r.output;
}

} // namespace

class TestPackages : public QObject {
    Q_OBJECT

    QTemporaryDir _work;
    QString _root, _new_dir, _old_dir;

    QString package(const QString& dir, const QString& name) const {
        const QStringList found =
            QDir(dir).entryList({name + QStringLiteral("_*.deb")}, QDir::Files, QDir::Name);
        return found.isEmpty() ? QString() : QDir(dir).filePath(found.first());
    }

    Result dpkg_install(const QString& deb) const {
        // Dependencies are the host's own libraries, which the throw-away root does not hold.
        return run(QStringLiteral("dpkg"),
                   {QStringLiteral("--root=") + _root, QStringLiteral("--force-script-chrootless"),
                    QStringLiteral("--force-depends"), QStringLiteral("--log=/dev/null"),
                    QStringLiteral("-i"), deb});
    }

    QStringList as_service_user() const {
        const QString passwd = _root + QStringLiteral("/etc/passwd");
        return {QStringLiteral("setpriv"),
                QStringLiteral("--reuid=") + field_of(passwd, QStringLiteral("tavrin-server"), 2),
                QStringLiteral("--regid=") + field_of(passwd, QStringLiteral("tavrin-server"), 3),
                QStringLiteral("--clear-groups")};
    }

private slots:
    void initTestCase() {
        for (const char* tool : {"cpack", "dpkg", "lintian", "setpriv", "useradd", "sqlite3"}) {
            if (!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) continue;
            if (qEnvironmentVariableIsSet("TAVRIN_TEST_ENV")) QFAIL(tool);
            QSKIP("packaging tools are missing");
        }
        if (::geteuid() != 0) QSKIP("installing packages into a root needs root");
        QVERIFY(_work.isValid());
        // The service user must reach everything below the work folder.
        QVERIFY(::chmod(_work.path().toLocal8Bit().constData(), 0755) == 0);
        _root = _work.filePath(QStringLiteral("root"));
        _new_dir = _work.filePath(QStringLiteral("new"));
        _old_dir = _work.filePath(QStringLiteral("old"));

        const QString config = QStringLiteral(TAVRIN_BUILD_DIR "/CPackConfig.cmake");
        Result r = run(QStringLiteral("cpack"),
                       {QStringLiteral("--config"), config, QStringLiteral("-B"), _new_dir});
        QVERIFY2(r.code == 0, qPrintable(r.output));
        r = run(QStringLiteral("cpack"),
                {QStringLiteral("--config"), config, QStringLiteral("-B"), _old_dir, QStringLiteral("-D"),
                 QStringLiteral("CPACK_PACKAGE_VERSION=0.9.0")});
        QVERIFY2(r.code == 0, qPrintable(r.output));
        QVERIFY(!package(_new_dir, QStringLiteral("tavrin")).isEmpty());
        QVERIFY(!package(_new_dir, QStringLiteral("tavrin-server")).isEmpty());
        QVERIFY(!package(_old_dir, QStringLiteral("tavrin-server")).isEmpty());

        // An empty system for dpkg: its database and the account files the scripts add to.
        for (const char* dir : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "etc"})
            QVERIFY(QDir().mkpath(_root + QLatin1Char('/') + QLatin1String(dir)));
        const std::pair<const char*, const char*> files[] = {
            {"var/lib/dpkg/status", ""},
            {"var/lib/dpkg/available", ""},
            {"etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"},
            {"etc/group", "root:x:0:\n"},
            {"etc/shadow", "root:*:20000:0:99999:7:::\n"},
            {"etc/gshadow", "root:*::\n"}};
        for (const auto& [path, text] : files)
            QVERIFY(write_file(_root + QLatin1Char('/') + QLatin1String(path), QByteArray(text)));
    }

    void packages_pass_lintian() {
        const Result r = run(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error"),
                                                         package(_new_dir, QStringLiteral("tavrin")),
                                                         package(_new_dir, QStringLiteral("tavrin-server"))});
        QVERIFY2(r.code == 0, qPrintable(r.output));
    }

    void upgrade_keeps_the_accounts_and_the_tag_cache() {
        Result r = dpkg_install(package(_old_dir, QStringLiteral("tavrin-server")));
        QVERIFY2(r.code == 0, qPrintable(r.output));
        QVERIFY(
            !field_of(_root + QStringLiteral("/etc/passwd"), QStringLiteral("tavrin-server"), 2).isEmpty());
        const QString data = _root + QStringLiteral("/var/lib/tavrin-server/data");
        QVERIFY(QFileInfo(data).isDir());
        QVERIFY(QFileInfo::exists(_root + QStringLiteral("/lib/systemd/system/tavrin-server.service")));
        // The administrator's setting survives the upgrade.
        const QString conf = _root + QStringLiteral("/etc/tavrin-server/tavrin-server.conf");
        QVERIFY(write_file(conf, read_file(conf) + "TAVRIN_PORT=6060\n"));

        // A tagged music folder, so the scan fills the tag cache.
        QTemporaryDir music;
        QVERIFY(::chmod(music.path().toLocal8Bit().constData(), 0755) == 0);
        AudioTemplates audio;
        for (int i = 1; i <= 3; ++i)
            QVERIFY2(audio.write(music.filePath(QStringLiteral("Artist/Album/%1.mp3").arg(i)),
                                 {QStringLiteral("Song %1").arg(i), QStringLiteral("Artist"),
                                  QStringLiteral("Album"), QString(), QString(), i}),
                     qPrintable(audio.error()));
        run(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), music.path()});

        const QString login = unique_login(), password = QStringLiteral("secret-1");
        {
            ServerProcess server(music.path(), data, account_server_args());
            server.set_binary(_root + QStringLiteral("/usr/bin/tavrin-server"), as_service_user());
            QVERIFY2(server.start(), qPrintable(server.error()));
            AccountManager accounts(
                account_options(server.url(), _work.filePath(QStringLiteral("unused.json"))));
            QVERIFY(accounts.register_account(login, password, false));
            // The scan has put the three files in the tag cache once the library lists them.
            QTRY_VERIFY_WITH_TIMEOUT(sqlite_count(data + QStringLiteral("/accounts.sqlite3"),
                                                  QStringLiteral("library_tags")) == QStringLiteral("3"),
                                     30000);
        }

        r = dpkg_install(package(_new_dir, QStringLiteral("tavrin-server")));
        QVERIFY2(r.code == 0, qPrintable(r.output));
        QVERIFY(read_file(conf).contains("TAVRIN_PORT=6060"));
        QCOMPARE(sqlite_count(data + QStringLiteral("/accounts.sqlite3"), QStringLiteral("library_tags")),
                 QStringLiteral("3"));
        ServerProcess server(music.path(), data, account_server_args());
        server.set_binary(_root + QStringLiteral("/usr/bin/tavrin-server"), as_service_user());
        QVERIFY2(server.start(), qPrintable(server.error()));
        AccountManager accounts(account_options(server.url(), _work.filePath(QStringLiteral("unused.json"))));
        QVERIFY(accounts.login(login, password, false));
    }

    void installed_client_reads_the_library_into_the_xdg_data_folder() {
        Result r = dpkg_install(package(_new_dir, QStringLiteral("tavrin")));
        QVERIFY2(r.code == 0, qPrintable(r.output));
        const QString client = _root + QStringLiteral("/usr/bin/tavrin");
        QVERIFY(QFileInfo(client).isExecutable());
        QVERIFY(
            QFileInfo::exists(_root + QStringLiteral("/usr/share/applications/org.tavrin.Tavrin.desktop")));
        QVERIFY(
            QFileInfo::exists(_root + QStringLiteral("/usr/share/icons/hicolor/256x256/apps/tavrin.png")));

        QString error;
        const QString demo = demo_library_dir(&error);
        QVERIFY2(!demo.isEmpty(), qPrintable(error));
        run(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), demo});
        ServerProcess server(demo, _root + QStringLiteral("/var/lib/tavrin-server/data"),
                             account_server_args());
        server.set_binary(_root + QStringLiteral("/usr/bin/tavrin-server"), as_service_user());
        QVERIFY2(server.start(), qPrintable(server.error()));

        // The saved login, where and how the installed client keeps it: the login file in its
        // XDG data folder, the password in the credential store.
        const QString xdg = _work.filePath(QStringLiteral("xdg-data"));
        const QString data = xdg + QStringLiteral("/tavrin");
        AccountManager::Options options =
            account_options(server.url(), data + QStringLiteral("/login.json"), QStringLiteral("Tavrin"));
        AccountManager accounts(options);
        const QString login = unique_login();
        QVERIFY2(accounts.register_account(login, QStringLiteral("secret-2"), true),
                 qPrintable(accounts.last_error()));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), xdg);
        env.insert(QStringLiteral("TAVRIN_SERVER_URL"), server.url());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(client, {});
        QVERIFY(app.waitForStarted());
        // Signed in with the saved login, the window refreshes the library and caches it.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(data + QStringLiteral("/cache/library_cache.json")) ||
                                     app.state() == QProcess::NotRunning,
                                 60000);
        const QByteArray output = app.readAll();
        QVERIFY2(app.state() == QProcess::Running, output.constData());
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/app_settings.json")) ||
                QFileInfo(data + QStringLiteral("/player_data_cache")).isDir());
        // Nothing is written beside the installed executable.
        QVERIFY(!QFileInfo::exists(_root + QStringLiteral("/usr/bin/data")));
        app.terminate();
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished();
        }
        CredentialStore(QStringLiteral("Tavrin")).remove(login);
    }
};

QTEST_MAIN(TestPackages)
#include "test_packages.moc"
