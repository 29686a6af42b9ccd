// Search as you type over the search thread with its library from a cache file (the server
// down): a burst of typing sends one numbered query when it pauses, a blank text is no query,
// only the newest query's answer or failure comes out, and nothing goes out once stopped.

#include "core/library/library_manager.h"
#include "support/server_process.h"
#include "workers/search_controller.h"
#include "workers/search_service.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrin;

namespace {

const QByteArray CACHE = R"([
  {"artist": "Северный Ветер", "albums": [
    {"title": "Первый снег", "tracks": [{"title": "01 - Утро", "url": "/stream/1.mp3"}]}]},
  {"artist": "Oskar Lind", "albums": [{"title": "Harbour", "tracks": [{"title": "Fog", "url": "/stream/3.mp3"}]}]}
])";

} // namespace

class TestSearchController : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    LibraryManager::Options options() const {
        return {tavrin_server(test::closed_server_url()),
                _dir.filePath(QStringLiteral("library_cache.json")),
                {}};
    }

private slots:
    void initTestCase() {
        QFile f(_dir.filePath(QStringLiteral("library_cache.json")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(CACHE);
    }

    void init() { LibraryManager::clear_cache(); }

    void typing_sends_one_query_and_only_the_newest_answer_comes_out() {
        SearchService service(options());
        SearchController search(&service);
        QSignalSpy started(&search, &SearchController::started);
        QSignalSpy answered(&search, &SearchController::answered);
        QSignalSpy failed(&search, &SearchController::failed);
        QSignalSpy cleared(&search, &SearchController::cleared);
        for (const char* text : {"o", "os", "osk", "  oskar "})
            search.set_text(QString::fromUtf8(text));
        QVERIFY(search.pending());
        QVERIFY(started.wait(5000));
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.first().first().toString(), QStringLiteral("oskar"));
        QCOMPARE(search.generation(), 1);
        QVERIFY(answered.wait(10000));
        const auto results = answered.first().first().value<SearchResults>();
        QVERIFY(!results.empty());
        QCOMPARE(results.front().artist_obj->artist, QStringLiteral("Oskar Lind"));

        // Late answers and failures of an older query change nothing.
        search.set_text(QStringLiteral("снег"));
        search.send();
        QCOMPARE(search.generation(), 2);
        emit service.finished({}, 1);
        emit service.error(QStringLiteral("stale"), 1);
        QCOMPARE(answered.count(), 1);
        QCOMPARE(failed.count(), 0);
        emit service.error(QStringLiteral("broken"), 2);
        QCOMPARE(failed.count(), 1);

        // Blanks are no query; they say so at once.
        search.set_text(QStringLiteral("   "));
        QVERIFY(!search.pending());
        QCOMPARE(cleared.count(), 1);
        search.send();
        QCOMPARE(search.generation(), 2);
    }

    void nothing_goes_out_once_stopped() {
        SearchService service(options());
        SearchController search(&service);
        QSignalSpy started(&search, &SearchController::started);
        QSignalSpy answered(&search, &SearchController::answered);
        search.set_text(QStringLiteral("fog"));
        search.send();
        search.stop();
        QVERIFY(!search.pending());
        search.set_text(QStringLiteral("harbour"));
        QVERIFY(!search.pending());
        search.send();
        QCOMPARE(started.count(), 1);
        // The answer to the query sent before the stop still comes from the thread; it goes
        // nowhere. The service's own signal, connected after the controller's, marks its arrival.
        QSignalSpy finished(&service, &SearchService::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(answered.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSearchController)
#include "test_search_controller.moc"
