// Listens: when a play counts (a table over pauses, seeks, skips and lengths), what the history
// follower says for a track, the queue on disk and what it makes of junk, and the sender against
// the real server with the demo library: listens stored in order, a server away for a while and
// the queue sent after, a sender that ends with listens waiting and the next one sending them.

#include "core/accounts/account_manager.h"
#include "core/history/listen_queue.h"
#include "core/history/listen_submitter.h"
#include "core/history/listening_history.h"
#include "core/history/play_counter.h"
#include "core/net/http_client.h"
#include "core/player/now_playing.h"
#include "support/accounts.h"
#include "support/demo_library.h"
#include "support/files.h"
#include "support/server_process.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

using namespace tavrin;
using namespace tavrin::test;

Q_DECLARE_METATYPE(std::vector<qint64>)

namespace {

Listen listen_of(const std::string& url, qint64 at) {
    return Listen{QString::fromStdString(url),
                  QStringLiteral("Title"),
                  QStringLiteral("Artist"),
                  QStringLiteral("Album"),
                  200000,
                  at};
}

} // namespace

class TestListeningHistory : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<ServerProcess> _server;
    std::vector<std::string> _tracks;

    std::shared_ptr<AccountManager> signed_in(const QString& url, const QString& login, bool create) {
        auto manager = std::make_shared<AccountManager>(account_options(url, {}));
        const bool ok = create ? manager->register_account(login, QStringLiteral("pw"), false)
                               : manager->login(login, QStringLiteral("pw"), false);
        return ok ? manager : nullptr;
    }

    // The addresses of the account's listens as the server keeps them, oldest first.
    static QStringList stored(AccountManager& manager) {
        QStringList urls;
        const auto answer = manager.ask_signed_in("/history/list", {{"limit", 500}}, 5.0);
        if (!answer || answer->status != 200) return {QStringLiteral("no answer")};
        for (const Json& listen : answer->body["listens"])
            urls.prepend(QString::fromStdString(listen.value("url", "")));
        return urls;
    }

private slots:
    void initTestCase() {
        QString error;
        const QString music = demo_library_dir(&error);
        QVERIFY2(!music.isEmpty(), qPrintable(error));
        _server = std::make_unique<ServerProcess>(music, _dir.filePath(QStringLiteral("server")),
                                                  account_server_args());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
        const auto library = net::get(_server->url() + QStringLiteral("/music/library"));
        QVERIFY(library.answered());
        for (const Json& artist : Json::parse(library.body))
            for (const Json& album : artist.value("albums", Json::array()))
                for (const Json& track : album.value("tracks", Json::array()))
                    if (_tracks.size() < 4 && track.contains("url")) _tracks.push_back(track["url"]);
        QCOMPARE(int(_tracks.size()), 4);
    }

    // The position reports of a play, and the report (by its index) at which the play counts;
    // -1: it never does.
    void when_a_play_counts() {
        QFETCH(qint64, duration);
        QFETCH(std::vector<qint64>, positions);
        QFETCH(int, counts_at);
        PlayCounter counter;
        counter.start(duration);
        int counted = -1;
        for (size_t i = 0; i < positions.size(); ++i)
            if (counter.position(positions[i])) {
                QCOMPARE(counted, -1); // once only
                counted = int(i);
            }
        QCOMPARE(counted, counts_at);
    }
    void when_a_play_counts_data() {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<std::vector<qint64>>("positions");
        QTest::addColumn<int>("counts_at");
        // Reports every second.
        const auto steady = [](qint64 from, qint64 to) {
            std::vector<qint64> out;
            for (qint64 p = from; p <= to; p += 1000)
                out.push_back(p);
            return out;
        };
        QTest::newRow("half of a 3-minute track") << qint64(180000) << steady(1000, 100000) << 89;
        QTest::newRow("four minutes of a long one") << qint64(3600000) << steady(1000, 300000) << 239;
        QTest::newRow("shorter than 30 s never") << qint64(29000) << steady(1000, 29000) << -1;
        QTest::newRow("exactly 30 s at half") << qint64(30000) << steady(1000, 30000) << 14;
        QTest::newRow("unknown length at four minutes") << qint64(0) << steady(1000, 250000) << 239;
        QTest::newRow("skipped early") << qint64(180000) << steady(1000, 20000) << -1;
        std::vector<qint64> seek = steady(1000, 10000);
        for (qint64 p = 150000; p <= 180000; p += 1000)
            seek.push_back(p);
        QTest::newRow("a seek forward is not heard") << qint64(180000) << seek << -1;
        // Paused: the same position reported again and again adds nothing.
        std::vector<qint64> paused = steady(1000, 60000);
        paused.insert(paused.end(), 500, 60000);
        for (qint64 p = 61000; p <= 100000; p += 1000)
            paused.push_back(p);
        QTest::newRow("paused time is not heard") << qint64(180000) << paused << 89 + 500;
        // Back to the start: what is heard again counts again.
        std::vector<qint64> again = steady(1000, 60000);
        for (qint64 p = 0; p <= 40000; p += 1000)
            again.push_back(p);
        QTest::newRow("heard again after a seek back") << qint64(180000) << again << 60 + 30;
    }

    // The follower: "now playing" at the start with the track's words, the listen once it
    // counts, nothing for a stop.
    void the_follower_says_what_plays() {
        ListeningHistory history(nullptr, nullptr);
        QSignalSpy now(&history, &ListeningHistory::now_playing);
        QSignalSpy heard(&history, &ListeningHistory::listened);
        PlayingTrack playing;
        playing.track = track_from_json({{"title", "Первый"}, {"url", _tracks[0]}});
        playing.artist_name = QStringLiteral("Северный Ветер");
        playing.album_title = QStringLiteral("Первый снег");
        history.track_started(playing, 1700000000000);
        QCOMPARE(now.count(), 1);
        history.duration_known(60000);
        for (qint64 p = 500; p <= 40000; p += 500)
            history.position(p);
        QCOMPARE(heard.count(), 1);
        const Listen listen = heard.first().first().value<Listen>();
        QCOMPARE(listen.title, QStringLiteral("Первый"));
        QCOMPARE(listen.artist, QStringLiteral("Северный Ветер"));
        QCOMPARE(listen.album, QStringLiteral("Первый снег"));
        QCOMPARE(listen.duration_ms, qint64(60000));
        QCOMPARE(listen.played_at_ms, qint64(1700000000000));
        history.track_started(PlayingTrack{}, 1700000100000);
        for (qint64 p = 40500; p <= 90000; p += 500)
            history.position(p);
        QCOMPARE(heard.count(), 1);
    }

    // The queue on disk: in order across a reload; junk entries dropped; a file of junk is empty.
    void the_queue_on_disk() {
        const QString file = _dir.filePath(QStringLiteral("queue.json"));
        {
            ListenQueue queue(file);
            queue.push(listen_of("/a", 1));
            queue.push(listen_of("/b", 2));
            queue.push(listen_of("/c", 3));
            queue.pop(1);
        }
        ListenQueue reloaded(file);
        QCOMPARE(int(reloaded.size()), 2);
        QCOMPARE(reloaded.front(5).front(), listen_of("/b", 2));
        QVERIFY(write_file(file, R"([{"title": "T", "played_at": 5}, 1, {"title": ""}, {"played_at": 3}])"));
        QCOMPARE(int(ListenQueue(file).size()), 1);
        QVERIFY(write_file(file, "{not json"));
        QVERIFY(ListenQueue(file).empty());
    }

    // The sender: listens reach the server in order; with the server away they wait and are
    // tried again until it answers; a sender that ends with listens waiting leaves them in its
    // file, and the next one sends them.
    void listens_reach_the_server_and_none_is_lost() {
        const QString login = unique_login();
        auto manager = signed_in(_server->url(), login, true);
        QVERIFY(manager);
        const QString file = _dir.filePath(QStringLiteral("listens-") + login + ".json");
        {
            ListenSubmitter sender(QStringLiteral("history send"), server_history_submit(manager), {}, 1000,
                                   file);
            sender.set_retry_delays(100, 400);
            QSignalSpy sent(&sender, &ListenSubmitter::sent);
            sender.add(listen_of(_tracks[0], 1000));
            sender.add(listen_of(_tracks[1], 2000));
            QTRY_VERIFY_WITH_TIMEOUT(sender.waiting() == 0 && !sender.sending(), 10000);
            QCOMPARE(stored(*manager),
                     QStringList({QString::fromStdString(_tracks[0]), QString::fromStdString(_tracks[1])}));

            _server->stop();
            QSignalSpy failed(&sender, &ListenSubmitter::failed);
            sender.add(listen_of(_tracks[2], 3000));
            QVERIFY(failed.wait(10000));
            QCOMPARE(int(sender.waiting()), 1);
            QVERIFY2(_server->start_again(), qPrintable(_server->error()));
            QTRY_VERIFY_WITH_TIMEOUT(sender.waiting() == 0 && !sender.sending(), 15000);

            _server->stop();
            sender.add(listen_of(_tracks[3], 4000));
            QVERIFY(failed.wait(10000));
            QVERIFY(!sender.drain(QDeadlineTimer(500)));
        }
        QCOMPARE(int(ListenQueue(file).size()), 1);
        QVERIFY2(_server->start_again(), qPrintable(_server->error()));
        ListenSubmitter next(QStringLiteral("history send"),
                             server_history_submit(signed_in(_server->url(), login, false)), {}, 1000, file);
        next.send();
        QTRY_VERIFY_WITH_TIMEOUT(next.waiting() == 0 && !next.sending(), 10000);
        QCOMPARE(stored(*manager).size(), 4);
        QCOMPARE(stored(*manager).last(), QString::fromStdString(_tracks[3]));
    }
};

QTEST_MAIN(TestListeningHistory)
#include "test_listening_history.moc"
