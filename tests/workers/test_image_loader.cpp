// Cover loaders and the cover provider against real HTTP servers on 127.0.0.1: the reference
// server for real covers under awkward paths, and a small test server for error statuses, empty
// and broken bodies and answers that do not come.

#include "core/net/http_client.h"
#include "images/cover_cache.h"
#include "support/http_test_server.h"
#include "support/server_process.h"
#include "workers/cover_provider.h"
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

    // A unit on a thread of the provider's: the empty URL skipped, the rest delivered in list
    // order to the interface thread, cut and rounded, and put in the cache.
    void delivers_in_order_on_the_interface_thread() {
        CoverProvider covers(CoverProvider::Options(_server.url()));
        QObject receiver;
        std::vector<Delivery> got;
        const QString a = _server.url() + "/img/a", b = _server.url() + "/img/b";
        QSignalSpy idle(&covers, &CoverProvider::idle);
        bool done = false;
        covers.request(
            &receiver, {QString(), a, b}, 40, 8,
            [&](const QString& url, const QPixmap& picture) {
                QCOMPARE(QThread::currentThread(), qApp->thread());
                got.push_back({url, picture.toImage(), 40, 8});
            },
            [&] { done = true; });
        QCOMPARE(covers.units(&receiver), 1);
        QVERIFY(idle.wait(10000));
        QVERIFY(done);
        QCOMPARE(covers.units(&receiver), 0);
        QCOMPARE(covers.threads(), 0);
        QCOMPARE(got.size(), size_t(2));
        QCOMPARE(got[0].url, a);
        QCOMPARE(got[1].url, b);
        for (const Delivery& d : got) {
            QCOMPARE(d.image.size(), QSize(40, 40));
            QCOMPARE(qAlpha(d.image.pixel(0, 0)), 0); // rounded corner
            QCOMPARE(d.image.pixelColor(20, 20), QColor(Qt::red));
        }
        QVERIFY(covers.peek(a, 40, 8).has_value());
        QVERIFY(std::all_of(_log.agents.begin(), _log.agents.end(),
                            [](auto& ua) { return ua == net::user_agent(); }));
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

    // A cover already on the cache's disk level is read on the unit's thread and never
    // fetched; the others still come from the server.
    void disk_hits_skip_the_network() {
        QTemporaryDir dir;
        CoverProvider covers(
            CoverProvider::Options(_server.url(), CoverCacheLimits{dir.path(), 50, qint64(1) << 30, 2000}));
        const QString cached = _server.url() + "/img/cached", fresh = _server.url() + "/img/fresh";
        QPixmap blue(40, 40);
        blue.fill(Qt::blue);
        covers.cache().set(cache_key(cached, 40, 8), blue);
        covers.cache().clear(); // memory emptied: only the file is left

        QObject receiver;
        std::vector<Delivery> got;
        QSignalSpy idle(&covers, &CoverProvider::idle);
        covers.request(&receiver, {cached, fresh}, 40, 8, [&](const QString& url, const QPixmap& picture) {
            got.push_back({url, picture.toImage(), 40, 8});
        });
        QVERIFY(idle.wait(10000));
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

        CoverProvider covers(CoverProvider::Options(_server.url()));
        QObject receiver;
        QStringList got;
        const QString good = _server.url() + "/img/after-failures";
        QSignalSpy idle(&covers, &CoverProvider::idle);
        covers.request(&receiver,
                       {QStringLiteral("http://127.0.0.1:%1/c.png").arg(closer.serverPort()),
                        QStringLiteral("http://127.0.0.1:%1/c.png").arg(refused_port), good},
                       0, 0, [&](const QString& url, const QPixmap&) { got << url; });
        QVERIFY(idle.wait(10000));
        QCOMPARE(connections, 1);
        QCOMPARE(got, QStringList{good});
    }

    // Cancelled while it waits for an answer that does not come: the request is cut off, the
    // thread ends without waiting for the server, the rest of the list is not fetched and
    // nothing is delivered. The same when the requester is destroyed.
    void cancel_while_waiting() {
        QFETCH(bool, destroy_requester);
        _slow_arrived = false;
        _slow_release = false;
        CoverProvider covers(CoverProvider::Options(_server.url()));
        auto receiver = std::make_unique<QObject>();
        const QObject* key = receiver.get();
        int delivered = 0;
        bool done = false;
        covers.request(
            receiver.get(), {_server.url() + "/slow", _server.url() + "/img/never"}, 0, 0,
            [&](const QString&, const QPixmap&) { ++delivered; }, [&] { done = true; });
        QTRY_VERIFY(_slow_arrived.load());
        QCOMPARE(covers.threads(), 1);
        if (destroy_requester)
            receiver.reset();
        else
            covers.cancel(receiver.get());
        QCOMPARE(covers.units(key), 0);
        // The server still holds the answer: only the cancellation can end the thread now.
        QSignalSpy idle(&covers, &CoverProvider::idle);
        QTRY_COMPARE(covers.threads(), 0);
        QVERIFY(!_slow_release.load());
        _slow_release = true;
        QCOMPARE(delivered, 0);
        QVERIFY(!done);
        QCOMPARE(_log.count("/img/never"), 0);
    }
    void cancel_while_waiting_data() {
        QTest::addColumn<bool>("destroy_requester");
        QTest::newRow("cancelled") << false;
        QTest::newRow("requester destroyed") << true;
    }

    // The pool runs at most its size of units; the rest wait in the queue, and shutdown ends
    // every one of them within its deadline although the server answers none.
    void bounded_pool_and_shutdown() {
        _slow_arrived = false;
        _slow_release = false;
        CoverProvider::Options options(_server.url());
        options.max_units = 2;
        CoverProvider covers(options);
        QObject receiver;
        int delivered = 0;
        for (int i = 0; i < 5; ++i)
            covers.request(&receiver, {_server.url() + "/slow"}, 0, 0,
                           [&](const QString&, const QPixmap&) { ++delivered; });
        QTRY_VERIFY(_slow_arrived.load());
        QCOMPARE(covers.threads(), 2);
        QCOMPARE(covers.units(&receiver), 5);
        QVERIFY(covers.shutdown(QDeadlineTimer(2000)));
        QVERIFY(!_slow_release.load());
        QCOMPARE(covers.threads(), 0);
        QCOMPARE(covers.units(&receiver), 0);
        // Refused after shutdown.
        covers.request(&receiver, {_server.url() + "/img/late"}, 0, 0, [](auto&&...) {});
        QCOMPARE(covers.units(&receiver), 0);
        _slow_release = true;
        QCOMPARE(delivered, 0);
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
