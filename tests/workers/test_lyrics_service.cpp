// Lyrics against the real server and a stand-in of LRCLIB's published API on 127.0.0.1
// (GET /api/get; 404 with "TrackNotFound"; 503 with Retry-After): the server first, LRCLIB only
// when allowed, its answers kept on disk so a track is asked for once, "not found" remembered for
// a week, a busy LRCLIB left alone for as long as it says, answers that are not JSON not kept.
// The service answers through its signal, keeps settled answers at hand, and its shutdown ends a
// request that LRCLIB never answers.

#include "support/audio_fixtures.h"
#include "support/gate.h"
#include "support/http_test_server.h"
#include "support/server_process.h"
#include "support/threads.h"
#include "workers/lyrics_service.h"

#include "core/settings/settings_store.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>

using namespace tavrin;
using namespace tavrin::test;

namespace {

struct Asked {
    std::string track, artist, album, duration, user_agent;
};

// "start|text" per line ("-|text" for plain lines), joined by "/".
QString describe(const LyricsPtr& lyrics) {
    // A null pointer reads as "none", which is how the instrumental and not-found rows expect an
    // answer with no lyrics to look.
    if (!lyrics) return QStringLiteral("none");
    QStringList parts;
    // A negative start marks an untimed line, shown as "-"; a blank plain line gives "-|", so
    // "Только текст\n\nбез времени" reads "-|Только текст/-|/-|без времени".
    for (const auto& line : lyrics->lines)
        parts << (line.start_ms < 0 ? QStringLiteral("-") : QString::number(line.start_ms)) + "|" +
                     QString::fromStdString(line.text);
    return parts.join('/');
}

} // namespace

class TestLyricsService : public QObject {
    Q_OBJECT

    QTemporaryDir _music;
    // Held by pointer because it can only be built in initTestCase, after the audio and sidecar
    // files exist in _music.
    std::unique_ptr<ServerProcess> _server;
    HttpTestServer _lrclib;
    std::mutex _mutex;
    std::vector<Asked> _asked;
    // The "Hang" handler blocks on this gate's waiter until the gate is opened.
    Gate _hang; // after _lrclib: opened before the stand-in stops

    size_t asked() {
        std::lock_guard lock(_mutex);
        return _asked.size();
    }
    Asked last_asked() {
        std::lock_guard lock(_mutex);
        return _asked.back();
    }

    // The full URL is the server's address plus the path, and the duration is 245'400 ms. With the
    // default path the tests expect the server to have no lyrics, so the answer falls through to
    // LRCLIB.
    LyricsQuery query(const QString& title, const QString& url = QStringLiteral("/stream/none.ogg")) {
        return {_server->url() + url,           url,    title, QStringLiteral("Кино"),
                QStringLiteral("Группа крови"), 245'400};
    }

    // A fake clock in seconds. Copies of the function share one atomic, so fetch_add in a test
    // moves time for a fetcher that already holds it.
    struct Clock {
        std::shared_ptr<std::atomic<std::int64_t>> now =
            std::make_shared<std::atomic<std::int64_t>>(1'800'000'000);
        std::function<std::int64_t()> fn() const {
            // Captures the shared pointer by value, so the function stays valid after a temporary
            // Clock() has gone, as in the service tests.
            return [now = now] { return now->load(); };
        }
    };

    LyricsFetcher::Options options(const QString& cache_dir, const Clock& clock) {
        LyricsFetcher::Options o;
        o.server = tavrin_server(_server->url());
        o.cache_dir = cache_dir;
        o.lrclib_url = _lrclib.url() + "/";
        o.now = clock.fn();
        return o;
    }

private slots:
    // Only track 01 gets a sidecar .lrc: one line at 00:01.00, which is expected back as "1000|с
    // сервера". Track 02 has none.
    void initTestCase() {
        AudioTemplates audio;
        QVERIFY2(audio.write(_music.filePath("Кино/Группа крови/01 sidecar.ogg")), qPrintable(audio.error()));
        QVERIFY(audio.write(_music.filePath("Кино/Группа крови/02 none.ogg")));
        QFile lrc(_music.filePath("Кино/Группа крови/01 sidecar.lrc"));
        QVERIFY(lrc.open(QIODevice::WriteOnly));
        lrc.write("[00:01.00]с сервера\n");
        lrc.close();
        _server = std::make_unique<ServerProcess>(_music.path());
        QVERIFY2(_server->start(), qPrintable(_server->error()));

        // Each request is recorded before any answer is chosen, so busy, broken and hung answers
        // are counted too.
        _lrclib.server().Get("/api/get", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string track = req.get_param_value("track_name");
            {
                std::lock_guard lock(_mutex);
                _asked.push_back({track, req.get_param_value("artist_name"),
                                  req.get_param_value("album_name"), req.get_param_value("duration"),
                                  req.get_header_value("User-Agent")});
            }
            // Both lyric fields are null by default. The instrumental row keeps them null, and the
            // not-found branch replaces the whole body.
            nlohmann::json body = {{"id", 1},
                                   {"trackName", track},
                                   {"artistName", req.get_param_value("artist_name")},
                                   {"albumName", req.get_param_value("album_name")},
                                   {"duration", 245.0},
                                   {"instrumental", false},
                                   {"plainLyrics", nullptr},
                                   {"syncedLyrics", nullptr}};
            if (track == "Synced") {
                body["plainLyrics"] = "Группа крови\nна рукаве";
                // The timed lines are given out of order (12.30 before 10.00); the expected result
                // is sorted as 10000 then 12300.
                body["syncedLyrics"] = "[00:12.30] Группа крови\n[00:10.00] Тёплое место";
            } else if (track == "Plain") {
                body["plainLyrics"] = "Только текст\n\nбез времени";
            } else if (track == "Instrumental") {
                body["instrumental"] = true;
            } else if (track == "Busy") {
                res.status = 503;
                // 120 seconds, which the busy test steps past with a 121-second advance.
                res.set_header("Retry-After", "120");
                res.set_content("{}", "application/json");
                return;
            } else if (track == "Html") {
                res.set_content("<html><body>Bad gateway</body></html>", "text/html");
                return;
            } else if (track == "Hang") {
                // Blocks this handler thread until cleanupTestCase opens the gate, then returns
                // with no content set.
                _hang.waiter()();
                return;
            } else {
                // Every other title, such as "Missing", gets LRCLIB's not-found answer.
                res.status = 404;
                body = {
                    {"code", 404}, {"name", "TrackNotFound"}, {"message", "Failed to find specified track"}};
            }
            res.set_content(body.dump(), "application/json");
        });
        QVERIFY(_lrclib.start());
    }

    void cleanupTestCase() { _hang.open(); }

    void the_server_comes_first() {
        QTemporaryDir cache;
        Clock clock;
        LyricsFetcher fetcher(options(cache.path(), clock));
        fetcher.set_lrclib_enabled(true);
        const size_t before = asked();
        const auto answer = fetcher.fetch(
            query("Synced",
                  "/stream/%D0%9A%D0%B8%D0%BD%D0%BE/"
                  "%D0%93%D1%80%D1%83%D0%BF%D0%BF%D0%B0%20%D0%BA%D1%80%D0%BE%D0%B2%D0%B8/01%20sidecar.ogg"),
            nullptr);
        QCOMPARE(answer.source, LyricsSource::server);
        QCOMPARE(describe(answer.lyrics), QString("1000|с сервера"));
        QCOMPARE(asked(), before);
    }

    void lrclib_is_not_asked_unless_allowed() {
        QTemporaryDir cache;
        Clock clock;
        LyricsFetcher fetcher(options(cache.path(), clock));
        const size_t before = asked();
        const auto answer = fetcher.fetch(
            query("Synced",
                  "/stream/%D0%9A%D0%B8%D0%BD%D0%BE/"
                  "%D0%93%D1%80%D1%83%D0%BF%D0%BF%D0%B0%20%D0%BA%D1%80%D0%BE%D0%B2%D0%B8/02%20none.ogg"),
            nullptr);
        QCOMPARE(answer.source, LyricsSource::none);
        QVERIFY(!answer.lyrics);
        QVERIFY(answer.settled);
        QCOMPARE(asked(), before);
    }

    void lrclib_answers_are_kept_and_asked_once_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("lines");
        QTest::newRow("synced, sorted") << "Synced"
                                        << "10000|Тёплое место/12300|Группа крови";
        QTest::newRow("plain") << "Plain"
                               << "-|Только текст/-|/-|без времени";
        QTest::newRow("instrumental") << "Instrumental"
                                      << "none";
        QTest::newRow("not found") << "Missing"
                                   << "none";
    }
    // The second run, with a fresh fetcher on the same cache folder, must not ask again: the count
    // stays at before + 1. This holds even for instrumental and not-found answers, which still
    // report LRCLIB as their source.
    void lrclib_answers_are_kept_and_asked_once() {
        QFETCH(QString, title);
        QFETCH(QString, lines);
        QTemporaryDir cache;
        Clock clock;
        const size_t before = asked();
        for (int run = 0; run < 2; ++run) {
            // A new fetcher each time: what keeps the answer is the disk.
            LyricsFetcher fetcher(options(cache.path(), clock));
            fetcher.set_lrclib_enabled(true);
            const auto answer = fetcher.fetch(query(title), nullptr);
            QCOMPARE(answer.source, LyricsSource::lrclib);
            QVERIFY(answer.settled);
            QCOMPARE(describe(answer.lyrics), lines);
            QCOMPARE(asked(), before + 1);
        }
        const Asked a = last_asked();
        QCOMPARE(QString::fromStdString(a.track), title);
        QCOMPARE(QString::fromStdString(a.artist), QString("Кино"));
        QCOMPARE(QString::fromStdString(a.album), QString("Группа крови"));
        // 245'400 ms is sent as whole seconds.
        QCOMPARE(a.duration, std::string("245"));
        QVERIFY2(a.user_agent.rfind("Tavrin/", 0) == 0, a.user_agent.c_str());
    }

    void not_found_is_remembered_for_a_week() {
        QTemporaryDir cache;
        Clock clock;
        LyricsFetcher fetcher(options(cache.path(), clock));
        fetcher.set_lrclib_enabled(true);
        const size_t before = asked();
        QVERIFY(fetcher.fetch(query("Missing"), nullptr).settled);
        clock.now->fetch_add(6 * 24 * 3600);
        QVERIFY(fetcher.fetch(query("Missing"), nullptr).settled);
        QCOMPARE(asked(), before + 1);
        clock.now->fetch_add(2 * 24 * 3600);
        QVERIFY(fetcher.fetch(query("Missing"), nullptr).settled);
        QCOMPARE(asked(), before + 2);
    }

    // A 503 is not settled and leaves no cache file. Until Retry-After has passed, other tracks
    // are not sent either; at 121 seconds "Synced" goes out and is answered.
    void a_busy_lrclib_is_left_alone_for_its_retry_after() {
        QTemporaryDir cache;
        Clock clock;
        LyricsFetcher fetcher(options(cache.path(), clock));
        fetcher.set_lrclib_enabled(true);
        const size_t before = asked();
        const auto busy = fetcher.fetch(query("Busy"), nullptr);
        QVERIFY(!busy.settled);
        QVERIFY(!busy.lyrics);
        QVERIFY(!QFile::exists(fetcher.cache_file(query("Busy").key)));
        // Another track within the two minutes: not sent.
        QVERIFY(!fetcher.fetch(query("Synced"), nullptr).settled);
        QCOMPARE(asked(), before + 1);
        clock.now->fetch_add(121);
        QCOMPARE(describe(fetcher.fetch(query("Synced"), nullptr).lyrics),
                 QString("10000|Тёплое место/12300|Группа крови"));
        QCOMPARE(asked(), before + 2);
    }

    void an_answer_that_is_not_json_is_not_kept() {
        QTemporaryDir cache;
        Clock clock;
        LyricsFetcher fetcher(options(cache.path(), clock));
        fetcher.set_lrclib_enabled(true);
        const size_t before = asked();
        for (int run = 0; run < 2; ++run) {
            const auto answer = fetcher.fetch(query("Html"), nullptr);
            QVERIFY(!answer.settled);
            QVERIFY(!answer.lyrics);
        }
        QCOMPARE(asked(), before + 2);
    }

    // The cache file is overwritten with truncated JSON. The next fetch sends a new request rather
    // than failing, giving two requests in total.
    void a_damaged_cache_file_is_asked_again() {
        QTemporaryDir cache;
        Clock clock;
        LyricsFetcher fetcher(options(cache.path(), clock));
        fetcher.set_lrclib_enabled(true);
        const size_t before = asked();
        QVERIFY(fetcher.fetch(query("Synced"), nullptr).lyrics);
        QFile file(fetcher.cache_file(query("Synced").key));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"key\": ");
        file.close();
        QVERIFY(fetcher.fetch(query("Synced"), nullptr).lyrics);
        QCOMPARE(asked(), before + 2);
    }

    // The empty settings store leaves LRCLIB off, so the first answer has no lyrics but is still
    // held at hand. Enabling the setting drops that held "none", and the next request gets
    // LRCLIB's lyrics.
    void the_service_answers_and_keeps_settled_answers_at_hand() {
        QTemporaryDir cache;
        SettingsStore settings({});
        LyricsService service(options(cache.path(), Clock()), &settings);
        QSignalSpy answered(&service, &LyricsService::answered);
        const LyricsQuery q = query("Synced");
        service.request(q); // LRCLIB not allowed yet
        QVERIFY(answered.wait());
        QVERIFY(!answered.last().at(0).value<LyricsAnswer>().lyrics);
        QVERIFY(service.at_hand(q.key));

        settings.update({{LyricsService::LRCLIB_SETTING, true}});
        QVERIFY(!service.at_hand(q.key)); // "none" was the server's word alone
        service.request(q);
        QVERIFY(answered.wait());
        const auto answer = answered.last().at(0).value<LyricsAnswer>();
        QCOMPARE(answer.key, q.key);
        QCOMPARE(describe(answer.lyrics), QString("10000|Тёплое место/12300|Группа крови"));
        QVERIFY(service.at_hand(q.key)->lyrics);
        QVERIFY(service.shutdown(QDeadlineTimer(5000)));
    }

    void shutdown_ends_a_request_lrclib_never_answers() {
        QTemporaryDir cache;
        auto service = std::make_unique<LyricsService>(options(cache.path(), Clock()), nullptr);
        service->set_lrclib_enabled(true);
        QSignalSpy answered(service.get(), &LyricsService::answered);
        const size_t before = asked();
        service->request(query("Hang"));
        QVERIFY(QTest::qWaitFor([&] { return asked() > before; }));
        QVERIFY(service->shutdown(QDeadlineTimer(5000)));
        service.reset();
        QCOMPARE(threads_left_after({"TavrinLyrics"}), QStringList());
        QCOMPARE(answered.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLyricsService)
#include "test_lyrics_service.moc"
