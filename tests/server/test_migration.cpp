// `tavrin-server migrate`: a data folder's SQLite database copied into a real PostgreSQL 15, run
// as the real binary; then served from PostgreSQL by the real server.

#include "server/account_store.h"
#include "server/app_passwords.h"
#include "server/playlist_store.h"
#include "server/sql_database.h"
#include "server/subsonic_store.h"
#include "server_test_util.h"
#include "support/audio_fixture.h"
#include "support/postgres_server.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

using namespace tavrin::server;
using namespace tavrin::test;
using Result = AccountStore::Result;
using json = nlohmann::ordered_json;

namespace {

constexpr long long LISTENS = 100000;

struct Run {
    int code = -1;
    QString out;
};

Run migrate(const QString& data_dir, const QString& url) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(server_binary(), {"migrate", "--from", data_dir, "--to", url});
    Run run;
    if (!p.waitForFinished(300000)) return run;
    run.out = QString::fromUtf8(p.readAll());
    run.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

} // namespace

class MigrationTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PostgresServer> _pg;
    QTemporaryDir _data;
    std::string _app_password;
    long long _gone_id = 0;       // the number of a deleted account, never to be given again
    long long _gone_playlist = 0; // and of a deleted playlist

private slots:
    void initTestCase() {
        if (!PostgresServer::available()) {
            if (audio_expected()) QFAIL("PostgreSQL is not installed (scripts/install.sh installs it)");
            QSKIP("PostgreSQL is not installed");
        }
        _pg = std::make_unique<PostgresServer>();
        QVERIFY2(_pg->start(), qPrintable(_pg->error()));

        // A data folder as a server of the last version leaves it.
        std::string error;
        auto db = SqlDatabase::open(_data.filePath("accounts.sqlite3").toStdString(), error);
        QVERIFY2(db, error.c_str());
        AccountStore accounts;
        AppPasswords passwords;
        SubsonicStore store;
        QVERIFY2(accounts.open(*db, error) &&
                     passwords.open(*db, _data.filePath("app-passwords.key").toStdString(), error) &&
                     store.open(*db, error),
                 error.c_str());
        for (const char* login : {"Anna", "boris", "vera", "gone"})
            QCOMPARE(accounts.create(login, "password one"), Result::ok);
        json record;
        long long revision = 0;
        QCOMPARE(accounts.save_player_data("Anna", "password one",
                                           {{"display_name", "Анна"}, {"liked_tracks", {"/a.mp3"}}},
                                           std::nullopt, record, revision),
                 Result::ok);
        QCOMPARE(accounts.save_player_data("Anna", "password one", {{"display_name", "Анна К."}}, revision,
                                           record, revision),
                 Result::ok);
        long long anna = 0;
        std::string stored;
        QCOMPARE(accounts.find("anna", anna, stored), Result::ok);
        QCOMPARE(accounts.find("gone", _gone_id, stored), Result::ok);
        QCOMPARE(accounts.remove("gone", "password one"), Result::ok);
        AppPasswords::Created created;
        QCOMPARE(passwords.create(anna, "Телефон", created), Result::ok);
        _app_password = created.password;
        store.first_seen({"album-1", "album \"2\""}, 1700000000);
        QVERIFY(store.save_queue(anna, {{"current", "song-1"}}));
        PlaylistStore playlists;
        QVERIFY2(playlists.open(*db, error), error.c_str());
        PlaylistStore::Playlist playlist;
        const std::vector<PlaylistStore::Track> tracks = {
            {"song-1", "/A/1.mp3", "Первая", "Артист", "Альбом", 1000},
            {"song-2", "/A/2.mp3", "Вторая", "Артист", "Альбом", 2000}};
        QCOMPARE(playlists.create(anna, "Вечер", "тихо", tracks, 1700000000000LL, playlist),
                 PlaylistStore::Result::ok);
        QCOMPARE(playlists.create(anna, "Пустой", "", {}, 1700000000000LL, playlist),
                 PlaylistStore::Result::ok);
        QCOMPARE(playlists.create(anna, "Ушедший", "", tracks, 1700000000000LL, playlist),
                 PlaylistStore::Result::ok);
        _gone_playlist = playlist.id;
        QCOMPARE(playlists.erase(anna, _gone_playlist), PlaylistStore::Result::ok);
        // A long listening history: enough rows that a migration can be stopped half way.
        QVERIFY(db->transaction([&](SqlConnection& c) {
            for (long long i = 0; i < LISTENS; ++i)
                if (!c.exec("INSERT INTO play_history (account_id, song, played_ms) VALUES (?1, ?2, ?3)",
                            {anna, "song-" + std::to_string(i % 500), 1700000000000LL + i})
                         .ok())
                    return false;
            return c
                .exec("INSERT INTO plays (account_id, song, count, last_ms) VALUES (?1, 'song-1', 200, 5)",
                      {anna})
                .ok();
        }));
    }

    void migrates_everything_and_again_adds_nothing() {
        const QString url = _pg->create_database("whole");
        QVERIFY(!url.isEmpty());
        Run run = migrate(_data.path(), url);
        QVERIFY2(run.code == 0, qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("play_history: %1 rows copied").arg(LISTENS)),
                 qPrintable(run.out));
        QCOMPARE(run.out.count("(same in the target)"), 8);
        QVERIFY2(run.out.contains("playlist_entries: 2 rows copied"), qPrintable(run.out));

        // Again: nothing to add, everything still the same.
        run = migrate(_data.path(), url);
        QVERIFY2(run.code == 0, qPrintable(run.out));
        QCOMPARE(run.out.count(" 0 rows copied"), 8);

        // The real server on PostgreSQL, with the data folder's key: the accounts, their
        // records and revisions, their listening and their app passwords are all there.
        QTemporaryDir server_data;
        QVERIFY(QFile::copy(_data.filePath("app-passwords.key"), server_data.filePath("app-passwords.key")));
        ServerProcess server(QString(), server_data.path(), {"--database", url});
        QVERIFY2(server.start(), qPrintable(server.error()));
        auto client = make_client(server);
        const json anna = {{"login", "anna"}, {"password", "password one"}};
        Reply r = post(*client, "/player/load", anna);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["display_name"], json("Анна К."));
        QCOMPARE(r.json["revision"], json(2));
        r = get(*client, "/rest/ping.view?f=json&v=1.16.1&c=test&u=anna&p=" + _app_password);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["subsonic-response"]["status"], json("ok"));
        // A new account takes a number after every one given before, the deleted one's too.
        QCOMPARE(post(*client, "/auth/register", {{"login", "dmitri"}, {"password", "password two"}}).status,
                 200);
        QVERIFY(_pg->psql("whole", "SELECT id FROM accounts WHERE login = 'dmitri'").toLongLong() > _gone_id);
        QCOMPARE(_pg->psql("whole", "SELECT count(*) FROM play_history"), QString::number(LISTENS));
        // The playlists with their tracks in order; a new one numbered after the deleted one.
        r = post(*client, "/playlists/list", anna);
        QCOMPARE(r.status, 200);
        QVERIFY2(r.json.dump().find("Пустой") != std::string::npos, r.json.dump().c_str());
        const long long evening =
            _pg->psql("whole", "SELECT id FROM playlists WHERE name = 'Вечер'").toLongLong();
        json request = anna;
        request["id"] = evening;
        r = post(*client, "/playlists/get", request);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["name"], json("Вечер"));
        QCOMPARE(r.json["tracks"].size(), size_t(2));
        QCOMPARE(r.json["tracks"][1]["title"], json("Вторая"));
        request = anna;
        request["name"] = "Новый";
        request["tracks"] = json::array();
        r = post(*client, "/playlists/create", request);
        QCOMPARE(r.status, 200);
        QVERIFY(r.json["id"].get<long long>() > _gone_playlist);
        client.reset();
        server.stop();

        // A row changed on PostgreSQL since is kept, and the difference said.
        _pg->psql("whole", "UPDATE accounts SET player_data = '{}' WHERE login = 'vera'");
        run = migrate(_data.path(), url);
        QCOMPARE(run.code, 1);
        QVERIFY2(run.out.contains("accounts differs in the target"), qPrintable(run.out));
        QCOMPARE(_pg->psql("whole", "SELECT player_data FROM accounts WHERE login = 'vera'"), QString("{}"));
    }

    void an_interrupted_migration_runs_again() {
        const QString url = _pg->create_database("interrupted");
        QVERIFY(!url.isEmpty());
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(server_binary(), {"migrate", "--from", _data.path(), "--to", url});
        QByteArray out;
        // Stopped as a machine going down would stop it: after the accounts, amid the history.
        QVERIFY(QTest::qWaitFor(
            [&] {
                p.waitForReadyRead(100);
                out += p.readAll();
                return out.contains("app_passwords: ") || p.state() == QProcess::NotRunning;
            },
            120000));
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        p.waitForFinished(10000);
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QVERIFY2(!out.contains("play_queues"), out.constData());
        // Nothing landed half way.
        QCOMPARE(_pg->psql("interrupted", "SELECT count(*) FROM accounts"), QString("0"));

        const Run run = migrate(_data.path(), url);
        QVERIFY2(run.code == 0, qPrintable(run.out));
        QCOMPARE(run.out.count("(same in the target)"), 8);
    }

    void refuses_what_it_cannot_migrate() {
        QTemporaryDir empty;
        Run run = migrate(empty.path(), _pg->create_database("nothing"));
        QCOMPARE(run.code, 1);
        QVERIFY(run.out.contains("no account database"));
        run = migrate(_data.path(), "/tmp/not-a-server.sqlite3");
        QCOMPARE(run.code, 2);
        // A server nobody listens on: said so, with no password in the message.
        run = migrate(_data.path(), "postgresql://tavrin:secret@127.0.0.1:1/none");
        QCOMPARE(run.code, 1);
        QVERIFY2(run.out.contains("cannot connect") && !run.out.contains("secret"), qPrintable(run.out));
    }
};

QTEST_GUILESS_MAIN(MigrationTest)
#include "test_migration.moc"
