// The download worker on its own thread against the reference server: files arrive byte for byte
// with progress per chunk, a missing file in the middle of a list fails alone, a task without URL
// fails with its message, cancelling stops the file under way and starts no other, and no failure
// (a server killed mid-file, a full disk, a read-only folder, an error status) leaves anything
// under the destination name or a temporary file beside it, while a file already there survives.
// A server that stops sending is cut off at once by a cancel, and an answer without a length
// reports 0 as its total.

#include "support/files.h"
#include "support/full_disk.h"
#include "support/gate.h"
#include "support/http_test_server.h"
#include "support/private_mounts.h"
#include "support/server_process.h"
#include "workers/download_worker.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>

using namespace tavrin;
using namespace tavrin::test;

namespace {

QByteArray random_bytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator{quint32(size)};
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Hands the worker's end to the test's thread, where a spy can wait for it.
class Relay : public QObject {
    Q_OBJECT
signals:
    void finished(int succeeded, int failed, bool cancelled);
};

// Everything a run reported, in order, on the test's thread.
struct Run {
    Relay relay;
    std::unique_ptr<QThread> thread = std::make_unique<QThread>();
    DownloadWorker* worker = nullptr;
    QStringList events;            // "finished <path> <label>", "failed <path> <error>"
    QList<QList<qint64>> progress; // file_num, file_count, received, total
    QStringList labels;
    std::unique_ptr<QSignalSpy> finished;

    // `on_progress` runs on the worker's thread, after every chunk.
    explicit Run(DownloadTasks tasks,
                 std::function<void(DownloadWorker*, int file_num, qint64 received)> on_progress = {}) {
        worker = new DownloadWorker(std::move(tasks));
        worker->moveToThread(thread.get());
        QObject::connect(thread.get(), &QThread::started, worker, &DownloadWorker::run);
        QObject::connect(worker, &DownloadWorker::finished, thread.get(), &QThread::quit);
        QObject::connect(thread.get(), &QThread::finished, worker, &QObject::deleteLater);
        QObject::connect(worker, &DownloadWorker::file_finished, thread.get(),
                         [this](const QString& path, const QString& label) {
                             events << QStringLiteral("finished %1 %2").arg(path, label);
                         });
        QObject::connect(worker, &DownloadWorker::file_failed, thread.get(),
                         [this](const QString& path, const QString& error) {
                             events << QStringLiteral("failed %1 %2").arg(path, error);
                         });
        QObject::connect(worker, &DownloadWorker::progress, thread.get(),
                         [this](int n, int count, qint64 received, qint64 total, const QString& label) {
                             progress << QList<qint64>{n, count, received, total};
                             labels << label;
                         });
        if (on_progress)
            QObject::connect(
                worker, &DownloadWorker::progress, worker,
                [w = worker, on_progress](int n, int, qint64 received, qint64, const QString&) {
                    on_progress(w, n, received);
                },
                Qt::DirectConnection);
        QObject::connect(worker, &DownloadWorker::finished, &relay, &Relay::finished);
        finished = std::make_unique<QSignalSpy>(&relay, &Relay::finished);
    }
    ~Run() {
        thread->quit();
        thread->wait();
    }
    // The one `finished` of the run: succeeded, failed, cancelled.
    QList<QVariant> wait() {
        thread->start();
        if (finished->isEmpty() && !finished->wait(30000)) return {};
        thread->wait(5000);
        return finished->first();
    }
};

QList<QVariant> counts(int succeeded, int failed, bool cancelled) {
    return {succeeded, failed, cancelled};
}

DownloadTask task(const QString& url, const QString& path, const QString& label = {}) {
    DownloadTask t;
    t.url = url;
    t.path = path;
    if (!label.isNull()) t.label = label;
    return t;
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

class TestDownloadWorker : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> _server;
    QByteArray _small, _large, _old;
    PrivateMounts _mounts;
    std::unique_ptr<QTemporaryDir> _scratch; // per test, gone after what is mounted in it

    QString stream(const QString& name) const { return _server->url() + QStringLiteral("/stream/") + name; }

private slots:
    void initTestCase() {
        // Mounts made on this thread reach the worker threads it starts later.
        _mounts.enter();
        _server = std::make_unique<ServerProcess>();
        _small = random_bytes(300 * 1024 + 17);
        _large = random_bytes(48 * 1024 * 1024);
        _old = QByteArrayLiteral("the file that was there before");
        QVERIFY(write_file(QDir(_server->music_dir()).filePath(QStringLiteral("one.mp3")), _small));
        QVERIFY(write_file(QDir(_server->music_dir()).filePath(QStringLiteral("two.mp3")), _small + "2"));
        QVERIFY(write_file(QDir(_server->music_dir()).filePath(QStringLiteral("large.mp3")), _large));
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }
    void init() { _scratch = std::make_unique<QTemporaryDir>(); }
    void cleanup() {
        _mounts.unmount_all();
        _scratch.reset();
    }
    void cleanupTestCase() { _server.reset(); }

    void an_empty_list_only_finishes() {
        Run run({});
        QCOMPARE(run.wait(), counts(0, 0, false));
        QVERIFY(run.events.isEmpty());
        QVERIFY(run.progress.isEmpty());
    }

    void a_missing_file_in_the_middle_fails_alone() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Артист/Альбом"));
        const QString first = folder + QStringLiteral("/01 - Один.mp3");
        const QString second = folder + QStringLiteral("/02 - Нет.mp3");
        const QString third = folder + QStringLiteral("/03 - Два.mp3");
        Run run({task(stream(QStringLiteral("one.mp3")), first, QStringLiteral("01 - Один.mp3")),
                 task(stream(QStringLiteral("missing.mp3")), second),
                 task(stream(QStringLiteral("two.mp3")), third)});
        QCOMPARE(run.wait(), counts(2, 1, false));
        QCOMPARE(run.events.size(), 3);
        QCOMPARE(run.events[0], QStringLiteral("finished %1 01 - Один.mp3").arg(first));
        QVERIFY2(run.events[1].startsWith(QStringLiteral("failed %1 ").arg(second)),
                 qPrintable(run.events[1]));
        QVERIFY2(run.events[1].contains(QStringLiteral("404")), qPrintable(run.events[1]));
        // Without a label the path stands in.
        QCOMPARE(run.events[2], QStringLiteral("finished %1 %1").arg(third));
        QCOMPARE(read_file(first), _small);
        QCOMPARE(read_file(third), _small + "2");
        QCOMPARE(entries(folder),
                 (QStringList{QStringLiteral("01 - Один.mp3"), QStringLiteral("03 - Два.mp3")}));

        // Progress counts each file's body against its length, chunk by chunk.
        const QList<qint64> last_of_first{1, 3, _small.size(), _small.size()};
        QVERIFY(run.progress.contains(last_of_first));
        QVERIFY(run.progress.first()[2] > 0 && run.progress.first()[2] <= DownloadWorker::DEFAULT_CHUNK_SIZE);
        QVERIFY(run.progress.size() >= 2 * _small.size() / DownloadWorker::DEFAULT_CHUNK_SIZE);
        QCOMPARE(run.progress.last(), (QList<qint64>{3, 3, _small.size() + 1, _small.size() + 1}));
        for (const auto& p : std::as_const(run.progress))
            QVERIFY(p[0] != 2);
        QCOMPARE(run.labels.first(), QStringLiteral("01 - Один.mp3"));
        QCOMPARE(run.labels.last(), QStringLiteral("03 - Два.mp3")); // the file name of the path
    }

    void a_task_without_url_or_path_fails_and_the_next_runs() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("ok.mp3"));
        Run run({task({}, dir.filePath(QStringLiteral("no-url.mp3"))),
                 task(stream(QStringLiteral("one.mp3")), {}),
                 task(stream(QStringLiteral("one.mp3")), target)});
        QCOMPARE(run.wait(), counts(1, 2, false));
        QCOMPARE(run.events[0], QStringLiteral("failed %1 %2")
                                    .arg(dir.filePath(QStringLiteral("no-url.mp3")),
                                         DownloadWorker::invalid_task_message()));
        QCOMPARE(run.events[1], QStringLiteral("failed  %1").arg(DownloadWorker::invalid_task_message()));
        QCOMPARE(read_file(target), _small);
    }

    void cancelling_stops_the_file_under_way_and_starts_no_other() {
        QFETCH(int, cancel_in);
        QTemporaryDir dir;
        DownloadTasks tasks;
        for (const QString name : {QStringLiteral("1.mp3"), QStringLiteral("2.mp3"), QStringLiteral("3.mp3")})
            tasks << task(stream(QStringLiteral("large.mp3")), dir.filePath(name));
        Run run(tasks, [cancel_in](DownloadWorker* worker, int n, qint64 received) {
            if (n == cancel_in && received >= 1024 * 1024) worker->cancel();
        });
        QCOMPARE(run.wait(), counts(cancel_in - 1, 0, true));
        QStringList done;
        for (int i = 1; i < cancel_in; ++i)
            done << QStringLiteral("%1.mp3").arg(i);
        QCOMPARE(entries(dir.path()), done);
        for (const QString& name : done)
            QCOMPARE(read_file(dir.filePath(name)), _large);
        for (const auto& p : std::as_const(run.progress))
            QVERIFY(p[0] <= cancel_in);
    }
    void cancelling_stops_the_file_under_way_and_starts_no_other_data() {
        QTest::addColumn<int>("cancel_in");
        QTest::newRow("first file") << 1;
        QTest::newRow("second file") << 2;
        QTest::newRow("last file") << 3;
    }

    // Nothing under the destination name, no temporary file, and a file that was there stays.
    void a_failed_file_leaves_the_folder_as_it_was() {
        QFETCH(QString, fault);
        const QString folder = _scratch->filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(folder));
        const QString kept = QDir(folder).filePath(QStringLiteral("kept.mp3"));
        const QString fresh = QDir(folder).filePath(QStringLiteral("fresh.mp3"));
        QString url = stream(QStringLiteral("large.mp3"));
        std::unique_ptr<ServerProcess> doomed;
        std::unique_ptr<FullDisk> full;
        std::function<void(DownloadWorker*, int, qint64)> on_progress;
        QString expected;
        if (fault == "error status") {
            url = stream(QStringLiteral("nothing-here.mp3"));
            expected = QStringLiteral("HTTP 404");
        } else if (fault == "server killed mid-file") {
            doomed = std::make_unique<ServerProcess>(_server->music_dir());
            QVERIFY2(doomed->start(), qPrintable(doomed->error()));
            url = doomed->url() + QStringLiteral("/stream/large.mp3");
            const qint64 pid = doomed->pid();
            on_progress = [pid, killed = std::make_shared<std::atomic_bool>(false)](DownloadWorker*, int,
                                                                                    qint64) {
                if (!killed->exchange(true)) ::kill(pid_t(pid), SIGKILL);
            };
            expected = QStringLiteral("Не удалось скачать");
        } else if (fault == "full disk") {
            expected = QStringLiteral("Не удалось записать файл");
        } else if (fault == "read-only folder") {
            if (!_mounts.mount_tmpfs(folder, "size=1m")) QSKIP("needs a mount namespace (root)");
            QVERIFY(write_file(kept, _old));
            QVERIFY(_mounts.remount_read_only(folder));
            expected = QStringLiteral("Не удалось создать файл в папке");
        }
        if (fault != "read-only folder") QVERIFY(write_file(kept, _old));
        if (fault == "full disk") full = std::make_unique<FullDisk>(1024 * 1024);

        Run run({task(url, kept), task(url, fresh)}, on_progress);
        const QList<QVariant> result = run.wait();
        full.reset();
        QCOMPARE(result, counts(0, 2, false));
        QVERIFY2(run.events[0].startsWith(QStringLiteral("failed ") + kept), qPrintable(run.events[0]));
        QVERIFY2(run.events[0].contains(expected), qPrintable(run.events[0]));
        QCOMPARE(entries(folder), QStringList{QStringLiteral("kept.mp3")});
        QCOMPARE(read_file(kept), _old);
    }
    void a_failed_file_leaves_the_folder_as_it_was_data() {
        QTest::addColumn<QString>("fault");
        for (const char* fault : {"error status", "server killed mid-file", "full disk", "read-only folder"})
            QTest::newRow(fault) << QString::fromLatin1(fault);
    }

    void a_complete_file_replaces_the_old_one_or_keeps_it_when_asked() {
        QTemporaryDir dir;
        const QString replaced = dir.filePath(QStringLiteral("replaced.mp3"));
        const QString kept = dir.filePath(QStringLiteral("kept.mp3"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
        const QString link = dir.filePath(QStringLiteral("link.mp3"));
        QVERIFY(write_file(replaced, _old));
        QVERIFY(write_file(kept, _old));
        QVERIFY(write_file(elsewhere, _old));
        QVERIFY(QFile::link(elsewhere, link));
        DownloadTask keep = task(stream(QStringLiteral("one.mp3")), kept);
        keep.keep_existing = true;
        DownloadTask keep_again = keep;
        Run run({task(stream(QStringLiteral("one.mp3")), replaced), keep, keep_again,
                 task(stream(QStringLiteral("one.mp3")), link)});
        QCOMPARE(run.wait(), counts(4, 0, false));
        QCOMPARE(read_file(replaced), _small);
        QCOMPARE(read_file(kept), _old);
        const QString second = dir.filePath(QStringLiteral("kept (2).mp3"));
        const QString third = dir.filePath(QStringLiteral("kept (3).mp3"));
        QCOMPARE(run.events[1], QStringLiteral("finished %1 %1").arg(second));
        QCOMPARE(run.events[2], QStringLiteral("finished %1 %1").arg(third));
        QCOMPARE(read_file(second), _small);
        QCOMPARE(read_file(third), _small);
        // A link at the destination is replaced itself; what it pointed to is left alone.
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(read_file(link), _small);
        QCOMPARE(read_file(elsewhere), _old);
    }

    void a_cancel_cuts_off_a_server_that_stopped_sending_and_an_unknown_length_counts_as_zero() {
        HttpTestServer stalling;
        const Gate release; // after the server: it lets the stalled answer go on any way out
        stalling.server().Get("/slow.mp3", [stall = release.waiter()](const httplib::Request&,
                                                                      httplib::Response& res) {
            res.set_chunked_content_provider("audio/mpeg", [stall](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    const std::string part(20000, 'x');
                    return sink.write(part.data(), part.size());
                }
                // Sends nothing more until the test ends.
                stall();
                sink.done();
                return true;
            });
        });
        QVERIFY(stalling.start());
        QTemporaryDir dir;
        Run run(
            {task(stalling.url() + QStringLiteral("/slow.mp3"), dir.filePath(QStringLiteral("slow.mp3")))},
            [](DownloadWorker* worker, int, qint64 received) {
                if (received > 0) worker->cancel();
            });
        // The worker's own time-out is 30 s; the cancel ends the wait for data at once.
        QCOMPARE(run.wait(), counts(0, 0, true));
        release.open();
        QVERIFY(!run.progress.isEmpty());
        for (const auto& p : std::as_const(run.progress))
            QCOMPARE(p[3], 0);
        QCOMPARE(entries(dir.path()), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestDownloadWorker)
#include "test_download_worker.moc"
