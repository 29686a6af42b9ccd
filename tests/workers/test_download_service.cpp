// The download service against a small server whose "/hang" never answers: runs report under
// their own ids, a cancelled run ends while it waits for the server, and each run's thread and
// worker go once the thread has ended. Shutting down while every run waits on that server ends
// them all within the deadline, leaves no download thread and reports nothing afterwards. The
// progress bar's rule is checked from a table.

#include "support/files.h"
#include "support/gate.h"
#include "support/http_test_server.h"
#include "support/threads.h"
#include "workers/download_service.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>

using namespace tavrin;
using namespace tavrin::test;

namespace {

const QStringList DOWNLOAD_THREAD = {QStringLiteral("download")};

// Lets every event posted before this call be handled.
void settle() {
    bool passed = false;
    QTimer::singleShot(0, [&] { passed = true; });
    QVERIFY(QTest::qWaitFor([&] { return passed; }));
}

} // namespace

class TestDownloadService : public QObject {
    Q_OBJECT

    HttpTestServer _http;
    std::atomic<int> _hanging{0};
    Gate _release; // after the server: its stalled answers end on any way out

    DownloadTask task(const QString& path, const QTemporaryDir& dir, const QString& name) const {
        DownloadTask t;
        t.url = _http.url() + path;
        t.path = dir.filePath(name);
        return t;
    }

private slots:
    void initTestCase() {
        _http.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(50000, 'x'), "audio/mpeg");
        });
        _http.server().Get("/hang",
                           [this, stall = _release.waiter()](const httplib::Request&, httplib::Response&) {
                               ++_hanging;
                               stall();
                           });
        QVERIFY(_http.start());
    }

    void percent_data() {
        QTest::addColumn<int>("file_num");
        QTest::addColumn<int>("file_count");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        QTest::newRow("half of the second of two") << 2 << 2 << qint64(50) << qint64(100) << 75;
        QTest::newRow("the end stays below 100") << 1 << 1 << qint64(100) << qint64(100) << 99;
        QTest::newRow("start of the last of three") << 3 << 3 << qint64(0) << qint64(10) << 66;
        QTest::newRow("unknown length") << 1 << 4 << qint64(10) << qint64(0) << -1;
        QTest::newRow("no files") << 1 << 0 << qint64(10) << qint64(10) << -1;
    }
    void percent() {
        QFETCH(int, file_num);
        QFETCH(int, file_count);
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        QCOMPARE(download_percent(file_num, file_count, received, total), percent);
    }

    void runs_report_under_their_ids_and_go_with_their_threads() {
        QTemporaryDir dir;
        DownloadService service;
        QSignalSpy finished(&service, &DownloadService::finished);
        QSignalSpy progress(&service, &DownloadService::progress);
        QCOMPARE(service.start({}), DownloadService::RunId(0));

        const int hanging = _hanging;
        const auto held = service.start({task("/hang", dir, "held.mp3"), task("/ok", dir, "never.mp3")});
        const auto done = service.start({task("/ok", dir, "done.mp3")});
        QVERIFY(held != 0 && done != 0 && held != done);
        QCOMPARE(service.running(), 2);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first(), (QList<QVariant>{done, 1, 0, false}));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().first().toULongLong(), done);
        QVERIFY(QTest::qWaitFor([&] { return service.running() == 1; }, 10000));

        // Cancelled while it waits for the server: it ends at once and starts no other file.
        QVERIFY(QTest::qWaitFor([&] { return _hanging > hanging; }, 10000));
        service.cancel(held);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.last(), (QList<QVariant>{held, 0, 0, true}));
        QVERIFY(QTest::qWaitFor([&] { return service.running() == 0; }, 10000));
        service.cancel(held); // ended: nothing to do
        QCOMPARE(threads_left_after(DOWNLOAD_THREAD), QStringList());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"done.mp3"});
    }

    void shutdown_while_the_server_never_answers() {
        QTemporaryDir dir;
        auto service = std::make_unique<DownloadService>();
        QSignalSpy finished(service.get(), &DownloadService::finished);
        const int hanging = _hanging;
        service->start({task("/hang", dir, "a.mp3")});
        service->start({task("/hang", dir, "b.mp3")});
        QVERIFY(QTest::qWaitFor([&] { return _hanging >= hanging + 2; }, 10000));

        QVERIFY(service->shutdown(QDeadlineTimer(5000)));
        QCOMPARE(service->running(), 0);
        QCOMPARE(threads_left_after(DOWNLOAD_THREAD), QStringList());
        settle();
        QCOMPARE(finished.count(), 0);
        QCOMPARE(service->start({task("/ok", dir, "late.mp3")}), DownloadService::RunId(0));
        service.reset();
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDownloadService)
#include "test_download_service.moc"
