// Cover loaders against real HTTP servers on 127.0.0.1: the reference server for real covers
// under awkward paths, and a small test server for error statuses, empty and broken bodies and
// slow answers.

#include "support/http_test_server.h"
#include "support/server_process.h"
#include "ui/images/cover_cache.h"
#include "workers/image_loader.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <vector>

using namespace tavrin;
using tavrin::test::HttpTestServer;
using tavrin::test::ServerProcess;

namespace {

QByteArray png_bytes(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Delivery {
    QString url;
    QImage image;
    int size;
    int radius;
};

// What one test server saw, guarded for its handler threads.
struct Log {
    std::mutex mutex;
    std::vector<std::string> targets;
    std::vector<qint64> times_ms;
    std::vector<std::string> agents;
    QElapsedTimer clock;

    void note(const httplib::Request& req) {
        std::lock_guard lock(mutex);
        targets.push_back(req.target);
        times_ms.push_back(clock.elapsed());
        agents.push_back(req.get_header_value("User-Agent"));
    }
    int count(const std::string& target) {
        std::lock_guard lock(mutex);
        return int(std::count(targets.begin(), targets.end(), target));
    }
};

} // namespace

class TestImageLoader : public QObject {
    Q_OBJECT

    HttpTestServer _server;
    Log _log;
    std::atomic<int> _flaky_calls{0};
    std::atomic<bool> _slow_arrived{false};
    std::atomic<bool> _slow_release{false};
    QByteArray _png;

    // Runs a worker on this thread and returns what it delivered.
    std::vector<Delivery> run_here(const QStringList& urls, int size = 0, int radius = 0) {
        ImageLoaderWorker worker(urls, size, radius, LoaderTimeout(2.0));
        std::vector<Delivery> got;
        connect(&worker, &ImageLoaderWorker::image_loaded, this,
                [&got](const QString& url, const QImage& image, int s, int r) {
                    got.push_back({url, image, s, r});
                });
        QSignalSpy finished(&worker, &ImageLoaderWorker::finished);
        worker.run();
        [&] { QCOMPARE(finished.count(), 1); }();
        return got;
    }

private slots:
    void initTestCase() {
        _png = png_bytes({60, 40}, Qt::red);
        _log.clock.start();
        auto& s = _server.server();
        s.Get(R"(/img/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            _log.note(req);
            res.set_content(_png.toStdString(), "image/png");
        });
        s.Get("/flaky", [this](const httplib::Request& req, httplib::Response& res) {
            _log.note(req);
            if (++_flaky_calls <= 2) {
                res.status = 404;
                return;
            }
            res.set_content(_png.toStdString(), "image/png");
        });
        s.Get("/empty", [this](const httplib::Request& req, httplib::Response& res) {
            _log.note(req);
            res.status = 200;
        });
        s.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) {
            _log.note(req);
            res.status = 404;
        });
        s.Get("/junk", [this](const httplib::Request& req, httplib::Response& res) {
            _log.note(req);
            res.set_content("this is no picture", "image/png");
        });
        s.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
            _log.note(req);
            _slow_arrived = true;
            for (int i = 0; i < 300 && !_slow_release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content(_png.toStdString(), "image/png");
        });
        QVERIFY(_server.start());
    }

    void encodes_urls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("wire");
        QTest::newRow("space") << "http://h/a b.png"
                               << "http://h/a%20b.png";
        QTest::newRow("cyrillic") << "http://h/Ёлка.png"
                                  << "http://h/%D0%81%D0%BB%D0%BA%D0%B0.png";
        QTest::newRow("escape kept") << "http://h/a%20b"
                                     << "http://h/a%20b";
        QTest::newRow("reserved kept") << "http://h/a?x=1&y=(2)#f"
                                       << "http://h/a?x=1&y=(2)#f";
        QTest::newRow("unreserved escapes decoded") << "http://h/%7e%41%2D"
                                                    << "http://h/~A-";
        QTest::newRow("other escape kept as written") << "http://h/a%2fb"
                                                      << "http://h/a%2fb";
        QTest::newRow("lone percent kept") << "http://h/100%"
                                           << "http://h/100%";
        QTest::newRow("broken escape: all encoded") << "http://h/a%zz b"
                                                    << "http://h/a%25zz%20b";
        QTest::newRow("broken by letters") << "http://h/%я1"
                                           << "http://h/%25%D1%8F1";
    }
    void encodes_urls() {
        QFETCH(QString, url);
        QFETCH(QString, wire);
        QCOMPARE(_encode_url(url), wire);
    }

    // A unit on its own thread: the empty URL skipped, the rest delivered in list order to the
    // interface thread, cut and rounded, with the unit's size and radius.
    void delivers_in_order_on_the_interface_thread() {
        QObject receiver;
        RunnerList runners;
        std::vector<Delivery> got;
        const QString a = _server.url() + "/img/a", b = _server.url() + "/img/b";
        _start_image_loader(
            {QString(), a, b}, 40, 8, &receiver,
            [&](const QString& url, const QImage& image, int size, int radius) {
                QCOMPARE(QThread::currentThread(), qApp->thread());
                got.push_back({url, image, size, radius});
            },
            runners);
        QCOMPARE(runners.size(), 1);
        QTRY_VERIFY(runners.isEmpty()); // the entry leaves the list when its thread ends
        QCOMPARE(got.size(), size_t(2));
        QCOMPARE(got[0].url, a);
        QCOMPARE(got[1].url, b);
        for (const Delivery& d : got) {
            QCOMPARE(d.size, 40);
            QCOMPARE(d.radius, 8);
            QCOMPARE(d.image.size(), QSize(40, 40));
            QCOMPARE(qAlpha(d.image.pixel(0, 0)), 0); // rounded corner
            QCOMPARE(d.image.pixelColor(20, 20), QColor(Qt::red));
        }
        QVERIFY(
            std::all_of(_log.agents.begin(), _log.agents.end(), [](auto& ua) { return ua == "Tavrin/1.0"; }));
    }

    // Error statuses and empty bodies are retried, 0.12 s and then 0.24 s apart; a body that
    // does not decode is not, and nothing of it is delivered.
    void retries_statuses_and_empty_bodies() {
        const auto before = _log.times_ms.size();
        auto got = run_here({_server.url() + "/flaky"});
        QCOMPARE(got.size(), size_t(1));
        QCOMPARE(_log.count("/flaky"), 3);
        std::vector<qint64> t(_log.times_ms.begin() + qsizetype(before), _log.times_ms.end());
        QVERIFY2(t[1] - t[0] >= 110, qPrintable(QString::number(t[1] - t[0])));
        QVERIFY2(t[2] - t[1] >= 230, qPrintable(QString::number(t[2] - t[1])));

        got = run_here({_server.url() + "/empty", _server.url() + "/missing", _server.url() + "/junk"});
        QVERIFY(got.empty());
        QCOMPARE(_log.count("/empty"), 3);
        QCOMPARE(_log.count("/missing"), 3);
        QCOMPARE(_log.count("/junk"), 1);
    }

    // With the cover cache, a cover already on its disk level is read on the unit's thread and
    // never fetched; the others still come from the server.
    void disk_hits_skip_the_network() {
        QTemporaryDir dir;
        ui::CoverCache cache({dir.path(), 50, qint64(1) << 30, 2000});
        const QString cached = _server.url() + "/img/cached", fresh = _server.url() + "/img/fresh";
        QPixmap blue(40, 40);
        blue.fill(Qt::blue);
        cache.set(ui::cache_key(cached, 40, 8), blue);

        QObject receiver;
        RunnerList runners;
        std::vector<Delivery> got;
        _start_image_loader(
            {cached, fresh}, 40, 8, &receiver,
            [&](const QString& url, const QImage& image, int size, int radius) {
                got.push_back({url, image, size, radius});
            },
            runners, &cache);
        QTRY_VERIFY(runners.isEmpty());
        QCOMPARE(got.size(), size_t(2));
        QCOMPARE(got[0].url, cached);
        QCOMPARE(got[0].image.pixelColor(20, 20), QColor(Qt::blue));
        QCOMPARE(got[1].image.pixelColor(20, 20), QColor(Qt::red));
        QCOMPARE(_log.count("/img/cached"), 0);
        QCOMPARE(_log.count("/img/fresh"), 1);
    }

    // A transport failure ends that URL at once, without retries; the next URL still loads.
    void no_retry_after_a_transport_failure() {
        QTcpServer closer; // takes each connection and closes it without a word
        QVERIFY(closer.listen(QHostAddress::LocalHost, 0));
        int connections = 0;
        connect(&closer, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* s = closer.nextPendingConnection()) {
                ++connections;
                s->abort();
                s->deleteLater();
            }
        });
        QTcpServer probe; // a port nobody listens on: connections are refused
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 refused_port = probe.serverPort();
        probe.close();

        QObject receiver;
        RunnerList runners;
        QStringList got;
        const QString good = _server.url() + "/img/after-failures";
        _start_image_loader(
            {QStringLiteral("http://127.0.0.1:%1/c.png").arg(closer.serverPort()),
             QStringLiteral("http://127.0.0.1:%1/c.png").arg(refused_port), good},
            0, 0, &receiver, [&](const QString& url, const QImage&, int, int) { got << url; }, runners);
        QTRY_VERIFY(runners.isEmpty());
        QCOMPARE(connections, 1);
        QCOMPARE(got, QStringList{good});
    }

    // Stopped while it waits for an answer: the answer is dropped, the rest of the list is not
    // fetched, and the unit still finishes.
    void stop_while_waiting() {
        QObject receiver;
        RunnerList runners;
        int delivered = 0;
        const RunnerEntry entry = _start_image_loader(
            {_server.url() + "/slow", _server.url() + "/img/never"}, 0, 0, &receiver,
            [&](const QString&, const QImage&, int, int) { ++delivered; }, runners);
        int finished = 0;
        connect(entry.worker, &ImageLoaderWorker::finished, this, [&] { ++finished; });
        QTRY_VERIFY(_slow_arrived.load());
        _stop_runners(runners);
        QVERIFY(runners.isEmpty());
        QCOMPARE(_dying_threads().size(), 1);
        _slow_release = true;
        QTRY_VERIFY(entry.thread.isNull()); // finished, then deleted
        QCOMPARE(finished, 1);
        QCOMPARE(delivered, 0);
        QCOMPARE(_log.count("/img/never"), 0);
        QTRY_VERIFY(_dying_threads().isEmpty());
    }

    // _stop_runners_and_wait gives a thread blocked in a request only its time to finish.
    void stop_and_wait_returns() {
        _slow_arrived = false;
        _slow_release = false;
        QObject receiver;
        RunnerList runners;
        _start_image_loader(
            {_server.url() + "/slow"}, 0, 0, &receiver, [](auto&&...) {}, runners);
        QTRY_VERIFY(_slow_arrived.load());
        _stop_runners_and_wait(runners, 50);
        QVERIFY(runners.isEmpty());
        _slow_release = true;
        QTRY_VERIFY(_dying_threads().isEmpty());
    }

    // A real cover from the reference server, at a path with spaces and Cyrillic letters,
    // reported under the URL exactly as it was asked for.
    void real_cover_from_the_server() {
        ServerProcess server;
        QVERIFY(server.write_manifest("[]"));
        QVERIFY(QDir(server.music_dir()).mkpath(QStringLiteral("Ёлка на крыше/Старый двор")));
        QFile file(server.music_dir() + QStringLiteral("/Ёлка на крыше/Старый двор/cover 1.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png_bytes({300, 200}, Qt::blue));
        file.close();
        QVERIFY2(server.start(), qPrintable(server.error()));

        const QString url = server.url() + QStringLiteral("/cover/Ёлка на крыше/Старый двор/cover 1.png");
        const auto got = run_here({url}, 150, 14);
        QCOMPARE(got.size(), size_t(1));
        QCOMPARE(got[0].url, url);
        QCOMPARE(got[0].image.size(), QSize(150, 150));
    }

    void cleanupTestCase() { _server.stop(); }
};

QTEST_MAIN(TestImageLoader)
#include "test_image_loader.moc"
