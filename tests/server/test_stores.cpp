// The server's stores on both of their databases: SQLite in a data folder and a real
// PostgreSQL 15. Each case runs on both, the same code against the same expectations; "two
// servers" are two handles on one database, as two processes would hold.

#include "server/account_store.h"
#include "server/app_passwords.h"
#include "server/database_throttle.h"
#include "server/playlist_store.h"
#include "server/sql_database.h"
#include "server/subsonic_store.h"
#include "support/audio_fixture.h"
#include "support/postgres_server.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace tavrin::server;
using tavrin::test::PostgresServer;
using Result = AccountStore::Result;
using Playlists = PlaylistStore;

// Runs each store test against SQLite and PostgreSQL. Every case with a _data twin runs once per
// row, and the row's tag decides which database fresh_database makes. The class owns one temporary
// folder and at most one PostgreSQL server for the whole run.
class StoresTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Stays null when PostgresServer::available() is false, and fresh_database then gives an empty
    // address for the postgresql row.
    std::unique_ptr<PostgresServer> _pg;
    // Counts the databases made so far, so each case gets its own file or database name.
    // app_passwords reuses the number fresh_database just took to name its key file.
    int _databases = 0;

    // A fresh database of the kind the row names: its address, for as many handles as a case wants.
    QString fresh_database() {
        // The tag is one of the two names both_databases gives its rows: "sqlite" or "postgresql".
        const QString kind = QTest::currentDataTag();
        // Incremented before the kind is known, so a skipped PostgreSQL row still uses up a
        // number; names stay unique either way.
        ++_databases;
        if (kind == "sqlite") return _dir.filePath(QStringLiteral("db%1.sqlite3").arg(_databases));
        // An empty address is the signal that have_database turns into a skip or a failure.
        if (!_pg) return {};
        return _pg->create_database(QStringLiteral("stores%1").arg(_databases));
    }

    // Gives a null pointer on failure and logs the error text, so each caller's QVERIFY(db) fails
    // with the reason already printed.
    static std::unique_ptr<SqlDatabase> open(const QString& where) {
        std::string error;
        auto db = SqlDatabase::open(where.toStdString(), error);
        if (!db) qWarning("%s", error.c_str());
        return db;
    }

    // The column is required by QTest but never read; only the row tag matters to fresh_database.
    static void both_databases() {
        QTest::addColumn<int>("unused");
        QTest::newRow("sqlite") << 0;
        QTest::newRow("postgresql") << 0;
    }

    // Skips the PostgreSQL row where it cannot run.
    bool have_database(const QString& where) {
        // Any non-empty address means a database was made, whichever kind.
        if (!where.isEmpty()) return true;
        // Where tavrin::test::audio_expected() is true, a missing PostgreSQL fails the case
        // instead of skipping it.
        if (tavrin::test::audio_expected()) {
            QTest::qFail("PostgreSQL is not installed (scripts/install.sh installs it)", __FILE__, __LINE__);
            return false;
        }
        QTest::qSkip("PostgreSQL is not installed", __FILE__, __LINE__);
        return false;
    }

private slots:
    // Starts one PostgreSQL server for the whole run; each case then creates its own database
    // inside it.
    void initTestCase() {
        QVERIFY(_dir.isValid());
        if (PostgresServer::available()) {
            _pg = std::make_unique<PostgresServer>();
            QVERIFY2(_pg->start(), qPrintable(_pg->error()));
        }
    }

    void accounts_data() { both_databases(); }
    void accounts() {
        const QString where = fresh_database();
        if (!have_database(where)) return;
        auto db = open(where);
        QVERIFY(db);
        AccountStore store;
        std::string error;
        QVERIFY2(store.open(*db, error), error.c_str());

        // The login keeps the case it was created with, as find shows further down.
        QCOMPARE(store.create("Anna", "first password"), Result::ok);
        // Logins are compared without case, so "anna" collides with "Anna".
        QCOMPARE(store.create("anna", "another one"), Result::login_taken); // without regard to case
        bool ok = false;
        // exists returns the answer, and ok tells whether the query ran, so false with ok set
        // means the login is truly absent.
        QVERIFY(store.exists("ANNA", ok) && ok);
        QVERIFY(!store.exists("boris", ok) && ok);
        QCOMPARE(store.verify("anna", "first password"), Result::ok);
        QCOMPARE(store.verify("anna", "wrong"), Result::bad_credentials);
        // An unknown login and a wrong password give the same result.
        QCOMPARE(store.verify("nobody", "first password"), Result::bad_credentials);

        long long id = 0;
        std::string stored;
        // Looking up in any case gives back the id and the login as first stored, "Anna".
        QCOMPARE(store.find("aNNa", id, stored), Result::ok);
        QCOMPARE(stored, std::string("Anna"));
        QCOMPARE(store.change_password("anna", "first password", "second password"), Result::ok);
        QCOMPARE(store.verify("anna", "first password"), Result::bad_credentials);
        QCOMPARE(store.verify("anna", "second password"), Result::ok);

        // A deleted account's number is never given again.
        QCOMPARE(store.remove("anna", "second password"), Result::ok);
        // A removed account looks the same as one that never existed.
        QCOMPARE(store.find("anna", id, stored), Result::bad_credentials);
        QCOMPARE(store.create("anna", "third password"), Result::ok);
        long long again = 0;
        QCOMPARE(store.find("anna", again, stored), Result::ok);
        // The new account under the same login gets a larger id than the removed one.
        QVERIFY(again > id);

        // Opening again upgrades nothing and loses nothing.
        AccountStore reopened;
        // A second store opened on a database whose tables already exist must accept them as they
        // are.
        QVERIFY2(reopened.open(*db, error), error.c_str());
        QCOMPARE(reopened.verify("anna", "third password"), Result::ok);
    }

    void player_data_revisions_data() { both_databases(); }
    void player_data_revisions() {
        const QString where = fresh_database();
        if (!have_database(where)) return;
        auto db = open(where);
        QVERIFY(db);
        AccountStore store;
        std::string error;
        QVERIFY2(store.open(*db, error), error.c_str());
        QCOMPARE(store.create("vera", "password one"), Result::ok);

        nlohmann::ordered_json record;
        long long revision = -1;
        // A new account's player data exists from the start, at revision 0.
        QCOMPARE(store.load_player_data("vera", "password one", record, revision), Result::ok);
        QCOMPARE(revision, 0LL);
        const nlohmann::ordered_json first = {{"display_name", "Вера"}, {"account_id", 999}};
        // The base revision 0 matches the stored one, so the save lands and the revision becomes
        // 1. The record given back is the stored one, with account_id not taken from the input.
        QCOMPARE(store.save_player_data("vera", "password one", first, 0LL, record, revision), Result::ok);
        QCOMPARE(revision, 1LL);
        QCOMPARE(record["display_name"].get<std::string>(), std::string("Вера"));
        // The stored account_id is not the 999 the client sent.
        QVERIFY(record["account_id"].get<long long>() != 999);

        // A save based on the older record is refused with the stored one given back.
        const nlohmann::ordered_json stale = {{"display_name", "old"}};
        // The base 0 is behind the stored 1. record and revision receive the stored values, which
        // the next two checks read.
        QCOMPARE(store.save_player_data("vera", "password one", stale, 0LL, record, revision),
                 Result::conflict);
        QCOMPARE(revision, 1LL);
        QCOMPARE(record["display_name"].get<std::string>(), std::string("Вера"));
        // Without a base revision the save lands.
        QCOMPARE(store.save_player_data("vera", "password one", stale, std::nullopt, record, revision),
                 Result::ok);
        // An unconditional save still moves the revision on by one, from 1 to 2.
        QCOMPARE(revision, 2LL);
        // The password is checked on every save, also on one without a base revision.
        QCOMPARE(store.save_player_data("vera", "wrong", stale, std::nullopt, record, revision),
                 Result::bad_credentials);
    }

    // Two servers change one record at once: every change lands, none overwrites another.
    void concurrent_changes_from_two_servers_data() { both_databases(); }
    void concurrent_changes_from_two_servers() {
        const QString where = fresh_database();
        if (!have_database(where)) return;
        // Two separate handles on one address stand for two server processes sharing a database.
        auto db_a = open(where), db_b = open(where);
        QVERIFY(db_a && db_b);
        AccountStore a, b;
        std::string error;
        QVERIFY2(a.open(*db_a, error), error.c_str());
        QVERIFY2(b.open(*db_b, error), error.c_str());
        QCOMPARE(a.create("gleb", "password one"), Result::ok);
        long long id = 0;
        std::string stored;
        QCOMPARE(a.find("gleb", id, stored), Result::ok);

        // Six threads of fifteen changes make 90 in all. Even threads go through a and odd ones
        // through b, so both handles write at once.
        constexpr int THREADS = 6, CHANGES = 15;
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                AccountStore& store = t % 2 ? b : a;
                for (int i = 0; i < CHANGES; ++i) {
                    // change_player_data takes an account id instead of a password. The callback
                    // edits the record in place and returns true to have it stored.
                    const Result r = store.change_player_data(id, [&](nlohmann::ordered_json& record) {
                        // Every key is unique per thread and change, so any lost update would show
                        // as fewer than 90 keys.
                        record["app_settings"][std::to_string(t) + "." + std::to_string(i)] = true;
                        return true;
                    });
                    if (r != Result::ok) ++failures;
                }
            });
        for (auto& t : threads)
            t.join();
        QCOMPARE(failures.load(), 0);
        nlohmann::ordered_json record;
        long long revision = 0;
        QCOMPARE(b.load_player_data("gleb", "password one", record, revision), Result::ok);
        // 90 keys means no change overwrote another.
        QCOMPARE(static_cast<int>(record["app_settings"].size()), THREADS * CHANGES);
        // Each change moved the revision on by exactly one from 0: 6 × 15 = 90.
        QCOMPARE(revision, static_cast<long long>(THREADS * CHANGES));
    }

    void app_passwords_data() { both_databases(); }
    void app_passwords() {
        const QString where = fresh_database();
        if (!have_database(where)) return;
        auto db = open(where);
        QVERIFY(db);
        AccountStore accounts;
        AppPasswords passwords;
        std::string error;
        // The key file is named with the number fresh_database just used, so each row has its own
        // key file next to its database.
        const std::string key = _dir.filePath(QStringLiteral("key%1").arg(_databases)).toStdString();
        // The && skips passwords.open when accounts.open fails, so error then holds the first
        // failure.
        QVERIFY2(accounts.open(*db, error) && passwords.open(*db, key, error), error.c_str());
        QCOMPARE(accounts.create("dina", "password one"), Result::ok);
        long long id = 0;
        std::string stored;
        QCOMPARE(accounts.find("dina", id, stored), Result::ok);

        AppPasswords::Created phone, car;
        QCOMPARE(passwords.create(id, "Телефон", phone), Result::ok);
        QCOMPARE(passwords.create(id, "car", car), Result::ok);
        // Each create generates its own password.
        QVERIFY(phone.password != car.password);
        std::vector<AppPasswords::Listed> listed;
        QCOMPARE(passwords.list(id, listed), Result::ok);
        QCOMPARE(listed.size(), size_t(2));
        // The first created password comes first in the list.
        QCOMPARE(listed[0].name, std::string("Телефон"));
        std::vector<std::string> secrets;
        // secrets_of gives one secret for each of the account's two passwords.
        QCOMPARE(passwords.secrets_of(id, secrets), Result::ok);
        QCOMPARE(secrets.size(), size_t(2));
        long long owner = 0;
        // A password resolves to the account that created it.
        QCOMPARE(passwords.account_for_key(car.password, owner), Result::ok);
        QCOMPARE(owner, id);
        // An unknown key gets the same answer as a revoked one.
        QCOMPARE(passwords.account_for_key("not a key", owner), Result::bad_credentials);
        QCOMPARE(passwords.revoke(id, car.id), Result::ok);
        // Revoking an id a second time reports not_found, not ok.
        QCOMPARE(passwords.revoke(id, car.id), Result::not_found);
        QCOMPARE(passwords.account_for_key(car.password, owner), Result::bad_credentials);
        // For an account that is gone, and with the account: its app passwords go too.
        QCOMPARE(passwords.create(id + 100, "ghost", car), Result::bad_credentials);
        // Removing the account must also take its app passwords; the phone key is checked next.
        QCOMPARE(accounts.remove("dina", "password one"), Result::ok);
        QCOMPARE(passwords.account_for_key(phone.password, owner), Result::bad_credentials);
    }

    void plays_history_and_albums_data() { both_databases(); }
    void plays_history_and_albums() {
        const QString where = fresh_database();
        if (!have_database(where)) return;
        auto db = open(where);
        QVERIFY(db);
        AccountStore accounts;
        SubsonicStore store;
        std::string error;
        QVERIFY2(accounts.open(*db, error) && store.open(*db, error), error.c_str());
        QCOMPARE(accounts.create("egor", "password one"), Result::ok);
        long long id = 0;
        std::string stored;
        QCOMPARE(accounts.find("egor", id, stored), Result::ok);

        // Album ids are the library's: any text, quotes and braces included.
        const std::vector<std::string> albums = {"al-1", "al \"2\"", "al\\3,{x}", "альбом"};
        // first_seen records the given time for ids it has not seen and returns each id's first
        // time, so all four get 1000.
        auto seen = store.first_seen(albums, 1000);
        QCOMPARE(seen.size(), albums.size());
        for (const auto& a : albums)
            QCOMPARE(seen[a], 1000LL);
        // "al-1" keeps its earlier 1000, and only the new "al-5" takes 2000.
        seen = store.first_seen({"al-1", "al-5"}, 2000);
        QCOMPARE(seen["al-1"], 1000LL);
        QCOMPARE(seen["al-5"], 2000LL);

        QVERIFY(store.record_play(id, "song-a", 5000));
        QVERIFY(store.record_play(id, "song-b", 6000));
        // A play earlier than the last one counts but does not move last back: song-a ends with
        // count 2 and last 5000.
        QVERIFY(store.record_play(id, "song-a", 4000)); // a late scrobble keeps the last time
        QVERIFY(store.record_play(id, "song-c", 6000));
        auto plays = store.plays(id);
        QCOMPARE(plays["song-a"].count, 2LL);
        QCOMPARE(plays["song-a"].last, 5000LL);
        long long total = 0;
        // total receives all four plays recorded, while at most two come back.
        const auto history = store.history(id, 0, 2, total);
        QCOMPARE(total, 4LL);
        QCOMPARE(history.size(), size_t(2));
        // Newest first; of one moment, the later listen first.
        QCOMPARE(history[0].song, std::string("song-c"));
        QCOMPARE(history[1].song, std::string("song-b"));
        // A play for an account that does not exist is refused, with false.
        QVERIFY(!store.record_play(id + 100, "song-a", 1)); // no such account

        // Nothing has been saved yet, so there is no queue to read.
        QVERIFY(!store.queue(id));
        QVERIFY(store.save_queue(id, {{"current", "song-a"}, {"position", 12}}));
        // A second save replaces the first whole; "position" is not merged in.
        QVERIFY(store.save_queue(id, {{"current", "song-b"}}));
        QCOMPARE(store.queue(id)->value("current", ""), std::string("song-b"));
        QCOMPARE(accounts.remove("egor", "password one"), Result::ok);
        // The account's plays are removed with it.
        QVERIFY(store.plays(id).empty());
    }

    void playlists_data() { both_databases(); }
    void playlists() {
        const QString where = fresh_database();
        if (!have_database(where)) return;
        auto db = open(where);
        QVERIFY(db);
        AccountStore accounts;
        Playlists store;
        std::string error;
        QVERIFY2(accounts.open(*db, error) && store.open(*db, error), error.c_str());
        QCOMPARE(accounts.create("zoya", "password one"), Result::ok);
        QCOMPARE(accounts.create("yuri", "password one"), Result::ok);
        long long zoya = 0, yuri = 0;
        std::string stored;
        QCOMPARE(accounts.find("zoya", zoya, stored), Result::ok);
        QCOMPARE(accounts.find("yuri", yuri, stored), Result::ok);
        // Builds a track numbered i; each lasts 1000 ms, so n tracks sum to n × 1000.
        const auto track = [](int i) {
            return Playlists::Track{"song-" + std::to_string(i),
                                    "/m/" + std::to_string(i) + ".mp3",
                                    "Песня " + std::to_string(i),
                                    "Artist",
                                    "Album",
                                    1000};
        };
        // Collects the song ids of a playlist's entries in their order.
        const auto songs = [](const Playlists::Playlist& p) {
            std::vector<std::string> out;
            for (const auto& e : p.entries)
                out.push_back(e.track.song);
            return out;
        };

        // More tracks than go in one statement, in the order given, each with an id of its own.
        std::vector<Playlists::Track> tracks;
        // 1203 tracks give a duration of 1203 × 1000 = 1203000 ms.
        for (int i = 0; i < 1203; ++i)
            tracks.push_back(track(i));
        Playlists::Playlist long_one;
        // A new playlist starts at revision 1. The "" here and "тихо" below fill the argument
        // after the name.
        QCOMPARE(store.create(zoya, "Долгий", "", tracks, 100, long_one), Playlists::Result::ok);
        QCOMPARE(long_one.entries.size(), tracks.size());
        QCOMPARE(long_one.track_count, 1203LL);
        QCOMPARE(long_one.duration_ms, 1203000LL);
        QCOMPARE(long_one.revision, 1LL);
        for (size_t i = 0; i < tracks.size(); ++i)
            QCOMPARE(long_one.entries[i].track.song, tracks[i].song);
        std::vector<long long> ids;
        for (const auto& e : long_one.entries)
            ids.push_back(e.id);
        // Sorting puts equal ids next to each other, so adjacent_find finding none proves them
        // unique. front() is then the smallest, checked to be positive.
        std::sort(ids.begin(), ids.end());
        QVERIFY(std::adjacent_find(ids.begin(), ids.end()) == ids.end() && ids.front() > 0);

        Playlists::Playlist p;
        QCOMPARE(store.create(zoya, "Вечер", "тихо", {track(1), track(2), track(3)}, 200, p),
                 Playlists::Result::ok);
        const long long id = p.id;
        // The ids of song-1 and song-3, kept to check they survive reordering.
        const long long first = p.entries[0].id, third = p.entries[2].id;
        QCOMPARE(p.track_count, 3LL);

        // Removed, moved and added in one change: the kept entries keep their ids, new ones
        // take ids never given before, the revision moves on.
        QCOMPARE(store.change(
                     zoya, id, 1LL, 300,
                     [&](Playlists::Playlist& pl) {
                         pl.name = "Ночь";
                         // Removes song-2, leaving [1, 3].
                         pl.entries.erase(pl.entries.begin() + 1);
                         // Swapping gives [3, 1].
                         std::swap(pl.entries[0], pl.entries[1]);
                         // An entry with id 0 is new and gets an id when stored, giving [3, 9, 1].
                         pl.entries.insert(pl.entries.begin() + 1, {0, track(9)});
                         return true;
                     },
                     p),
                 Playlists::Result::ok);
        // The base revision 1 matched, so the change lands and moves it to 2.
        QCOMPARE(p.revision, 2LL);
        QCOMPARE(p.name, std::string("Ночь"));
        QCOMPARE(p.changed_ms, 300LL);
        QCOMPARE(songs(p), (std::vector<std::string>{"song-3", "song-9", "song-1"}));
        QCOMPARE(p.entries[0].id, third);
        QCOMPARE(p.entries[2].id, first);
        // The new entry's id exceeds every id handed out so far, including all 1203 of the long
        // playlist.
        QVERIFY(p.entries[1].id > ids.back() && p.entries[1].id > third);

        // A change based on the older revision: refused, the stored playlist given back.
        Playlists::Playlist out;
        // The base 1 is behind the stored 2, so the callback's result is not stored.
        QCOMPARE(store.change(
                     zoya, id, 1LL, 400, [](Playlists::Playlist&) { return true; }, out),
                 Playlists::Result::conflict);
        QCOMPARE(out.revision, 2LL);
        QCOMPARE(songs(out), songs(p));
        // Nothing to change: nothing stored, the revision stays.
        QCOMPARE(store.change(
                     zoya, id, std::nullopt, 400, [](Playlists::Playlist&) { return false; }, out),
                 Playlists::Result::ok);
        // A callback returning false stores nothing, and the revision stays at 2.
        QCOMPARE(out.revision, 2LL);
        QCOMPARE(store.change(
                     zoya, id, std::nullopt, 400,
                     [&](Playlists::Playlist& pl) {
                         // One entry over MAX_TRACKS gives too_many; get then confirms that
                         // nothing was stored.
                         pl.entries.resize(Playlists::MAX_TRACKS + 1, {0, track(0)});
                         return true;
                     },
                     out),
                 Playlists::Result::too_many);
        QCOMPARE(store.get(zoya, id, out), Playlists::Result::ok);
        QCOMPARE(out.revision, 2LL);
        QCOMPARE(out.entries.size(), size_t(3));

        // Another account's playlist is not there for it.
        QCOMPARE(store.get(yuri, id, out), Playlists::Result::not_found);
        // Erasing another account's playlist answers not_found, as reading it does.
        QCOMPARE(store.erase(yuri, id), Playlists::Result::not_found);
        QCOMPARE(store.change(
                     yuri, id, std::nullopt, 500, [](Playlists::Playlist&) { return true; }, out),
                 Playlists::Result::not_found);
        bool ok = false;
        // An account with no playlists gets an empty list with ok set.
        QVERIFY(store.list(yuri, ok).empty() && ok);
        const auto listed = store.list(zoya, ok);
        QVERIFY(ok);
        QCOMPARE(listed.size(), size_t(2));
        // Playlists come in creation order. Listing leaves entries empty but still gives
        // track_count.
        QCOMPARE(listed[0].name, std::string("Долгий"));
        QCOMPARE(listed[0].track_count, 1203LL);
        QVERIFY(listed[0].entries.empty());
        QCOMPARE(listed[1].name, std::string("Ночь"));

        // A deleted playlist's number is not given again; for an account that is gone nothing is made.
        QCOMPARE(store.erase(zoya, id), Playlists::Result::ok);
        // A playlist erased once is not found the second time.
        QCOMPARE(store.erase(zoya, id), Playlists::Result::not_found);
        Playlists::Playlist next;
        QCOMPARE(store.create(yuri, "Утро", "", {track(4)}, 600, next), Playlists::Result::ok);
        // Numbers are not reused, even across accounts: the new playlist and its entry rank above
        // the erased ones.
        QVERIFY(next.id > id);
        QVERIFY(next.entries[0].id > p.entries[1].id);
        // Creating for an account that does not exist gives failed.
        QCOMPARE(store.create(yuri + 100, "Чужой", "", {}, 600, out), Playlists::Result::failed);
        // MAX_TRACKS + 1 default tracks are refused before anything is made.
        QCOMPARE(store.create(zoya, "Много", "", std::vector<Playlists::Track>(Playlists::MAX_TRACKS + 1),
                              600, out),
                 Playlists::Result::too_many);

        // The account's playlists go with it.
        QCOMPARE(accounts.remove("zoya", "password one"), Result::ok);
        // After zoya's removal, her list is empty with ok set.
        QVERIFY(store.list(zoya, ok).empty() && ok);
        // Only yuri's one-entry playlist is left, so the 1203 entries of "Долгий" went with zoya's
        // account.
        QCOMPARE(db->exec("SELECT count(*) FROM playlist_entries").rows.front().integer(0), 1LL);
    }

    // Two servers add to one playlist at once: every addition lands, each moves the revision on.
    void playlist_changes_from_two_servers_data() { both_databases(); }
    void playlist_changes_from_two_servers() {
        const QString where = fresh_database();
        if (!have_database(where)) return;
        auto db_a = open(where), db_b = open(where);
        QVERIFY(db_a && db_b);
        AccountStore accounts;
        Playlists a, b;
        std::string error;
        // The accounts live on db_a alone; the playlist stores sit one on each handle.
        QVERIFY2(accounts.open(*db_a, error) && a.open(*db_a, error) && b.open(*db_b, error), error.c_str());
        QCOMPARE(accounts.create("ilya", "password one"), Result::ok);
        long long account = 0;
        std::string stored;
        QCOMPARE(accounts.find("ilya", account, stored), Result::ok);
        Playlists::Playlist p;
        // An empty playlist starts at revision 1.
        QCOMPARE(a.create(account, "Вместе", "", {}, 1, p), Playlists::Result::ok);

        // 6 × 10 = 60 additions, so the revision must end at 1 + 60 = 61.
        constexpr int THREADS = 6, CHANGES = 10;
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                Playlists& store = t % 2 ? b : a;
                for (int i = 0; i < CHANGES; ++i) {
                    Playlists::Playlist out;
                    const auto r = store.change(
                        account, p.id, std::nullopt, 2,
                        [&](Playlists::Playlist& pl) {
                            const std::string song = std::to_string(t) + "." + std::to_string(i);
                            // Id 0 marks each entry as new, and the song text is unique per thread
                            // and step.
                            pl.entries.push_back({0, {song, song, song, "", "", 1}});
                            return true;
                        },
                        out);
                    if (r != Playlists::Result::ok) ++failures;
                }
            });
        for (auto& t : threads)
            t.join();
        QCOMPARE(failures.load(), 0);
        QCOMPARE(b.get(account, p.id, p), Playlists::Result::ok);
        QCOMPARE(p.entries.size(), size_t(THREADS * CHANGES));
        // Every addition moved the revision on by exactly one from the starting 1.
        QCOMPARE(p.revision, static_cast<long long>(1 + THREADS * CHANGES));
    }

    // A data folder whose playlist tables an earlier server made, before their schema had a
    // version: opened as it is, its playlists kept and changed as any.
    void playlists_of_an_earlier_data_folder() {
        // This case has no rows: it runs once, on an SQLite file of its own.
        const QString where = _dir.filePath(QStringLiteral("earlier.sqlite3"));
        auto db = open(where);
        QVERIFY(db);
        AccountStore accounts;
        std::string error;
        QVERIFY2(accounts.open(*db, error), error.c_str());
        QCOMPARE(accounts.create("lena", "password one"), Result::ok);
        long long account = 0;
        std::string stored;
        QCOMPARE(accounts.find("lena", account, stored), Result::ok);
        // The playlist statements are run directly rather than through upgrade_schema, so their
        // tables exist with no version row.
        for (const auto& statement : Playlists::schema(SqlDialect::sqlite)) {
            db->with_connection([&](SqlConnection& c) { QVERIFY2(statement(c, error), error.c_str()); });
        }
        // ?1 binds the account id. Revision 4 is the base the change below must match.
        QVERIFY(db->exec("INSERT INTO playlists (id, account_id, name, created_ms, changed_ms, revision)"
                         " VALUES (7, ?1, 'Старый', 1, 1, 4)",
                         {account})
                    .ok());
        QVERIFY(db->exec("INSERT INTO playlist_entries (id, playlist_id, position, song, url, title, artist,"
                         " album, duration_ms) VALUES (40, 7, 0, 's', '/s.mp3', 'S', 'A', 'B', 5)")
                    .ok());
        // No version is recorded for the playlists yet.
        QVERIFY(db->exec("SELECT version FROM schema_versions WHERE part = 'playlists'").rows.empty());

        Playlists store;
        // Opening must adopt the unversioned tables with their rows intact.
        QVERIFY2(store.open(*db, error), error.c_str());
        Playlists::Playlist p;
        // Base 4 matches the stored revision, so the change lands at 5.
        QCOMPARE(store.change(
                     account, 7, 4LL, 10,
                     [](Playlists::Playlist& pl) {
                         pl.entries.push_back({0, {"t", "/t.mp3", "T", "A", "B", 6}});
                         return true;
                     },
                     p),
                 Playlists::Result::ok);
        QCOMPARE(p.name, std::string("Старый"));
        QCOMPARE(p.revision, 5LL);
        QCOMPARE(p.entries.size(), size_t(2));
        // The existing entry keeps id 40, and the added one gets an id above it.
        QCOMPARE(p.entries[0].id, 40LL);
        QVERIFY(p.entries[1].id > 40);
    }

    // The throttle counted in the database: guesses spread over two servers lock the login as
    // guesses at one would.
    void throttle_counts_across_servers_data() { both_databases(); }
    void throttle_counts_across_servers() {
        const QString where = fresh_database();
        if (!have_database(where)) return;
        auto db_a = open(where), db_b = open(where);
        QVERIFY(db_a && db_b);
        std::string error;
        // Each handle is prepared the same way before throttles are built on it.
        QVERIFY2(DatabaseThrottle::prepare(*db_a, error), error.c_str());
        QVERIFY2(DatabaseThrottle::prepare(*db_b, error), error.c_str());
        using Outcome = Throttle::Outcome;
        // a and b share the scope "login", so they count together. other_scope uses "address" and
        // counts apart.
        DatabaseThrottle a(*db_a, "login", 4, std::chrono::seconds(900), std::chrono::seconds(60));
        DatabaseThrottle b(*db_b, "login", 4, std::chrono::seconds(900), std::chrono::seconds(60));
        DatabaseThrottle other_scope(*db_b, "address", 4, std::chrono::seconds(900),
                                     std::chrono::seconds(60));

        for (int i = 0; i < 3; ++i) {
            Throttle& t = i % 2 ? b : a;
            // admit gives 0 when the attempt may go ahead, and each admitted attempt is then
            // settled.
            QCOMPARE(t.admit("anna"), 0);
            t.settle("anna", Outcome::failure);
        }
        // A success clears the count; then four failures over both lock the login on both.
        QCOMPARE(b.admit("anna"), 0);
        b.settle("anna", Outcome::success);
        for (int i = 0; i < 4; ++i) {
            Throttle& t = i % 2 ? b : a;
            QCOMPARE(t.admit("anna"), 0);
            t.settle("anna", Outcome::failure);
        }
        // After four failures, split over both handles, both report a value above 1 for the login.
        QVERIFY(a.admit("anna") > 1);
        QVERIFY(b.admit("anna") > 1);
        QCOMPARE(a.admit("boris"), 0); // other keys and scopes are their own
        // Each probe is settled, so no admitted attempt is left open.
        a.settle("boris", Outcome::cancelled);
        QCOMPARE(other_scope.admit("anna"), 0);
        other_scope.settle("anna", Outcome::cancelled);

        // Parallel guesses on both: no more admitted than could still fail.
        std::atomic<int> admitted{0};
        std::vector<std::thread> threads;
        // Eight attempts on "carl" are admitted without being settled. Exactly four get through,
        // so open attempts count against the limit of four even across handles.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                Throttle& th = t % 2 ? b : a;
                if (th.admit("carl") == 0) ++admitted;
            });
        for (auto& t : threads)
            t.join();
        QCOMPARE(admitted.load(), 4);
    }

    void schema_is_versioned_data() { both_databases(); }
    void schema_is_versioned() {
        const QString where = fresh_database();
        if (!have_database(where)) return;
        auto db = open(where);
        QVERIFY(db);
        std::string error;
        // Each step is one schema version, in list order.
        const std::vector<SchemaStep> steps = {
            sql_step({"CREATE TABLE notes (id INTEGER PRIMARY KEY, note TEXT)"}),
            sql_step({"ALTER TABLE notes ADD COLUMN at BIGINT"})};
        // Upgrading first to one step and then to two applies only the second step the second
        // time.
        QVERIFY2(upgrade_schema(*db, "notes", {steps[0]}, error), error.c_str());
        QVERIFY2(upgrade_schema(*db, "notes", steps, error), error.c_str());
        // At version 2 with two steps, there is nothing left to run.
        QVERIFY2(upgrade_schema(*db, "notes", steps, error), error.c_str()); // nothing left to do
        // The column "at" from the second step is present.
        QVERIFY(db->exec("INSERT INTO notes (id, note, at) VALUES (1, 'x', 2)").ok());
        // A failed step leaves the schema and its version as they were.
        const std::vector<SchemaStep> broken = {
            steps[0], steps[1], sql_step({"ALTER TABLE notes ADD COLUMN y BIGINT", "THIS IS NOT SQL"})};
        QVERIFY(!upgrade_schema(*db, "notes", broken, error));
        // The table is still usable as it stood at version 2.
        QVERIFY(db->exec("INSERT INTO notes (id, note, at) VALUES (2, 'y', 3)").ok());
        // Column y from the failed step's first statement is absent, so that step's statements did
        // not stay applied.
        QVERIFY(!db->exec("SELECT y FROM notes").ok());
        // A newer database than this server knows is refused.
        QVERIFY(!upgrade_schema(*db, "notes", {steps[0]}, error));
        QVERIFY(error.find("newer") != std::string::npos);
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(StoresTest)
#include "test_stores.moc"
