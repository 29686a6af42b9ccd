// The duration prober against the real tavrin-server on 127.0.0.1: real streams of generated
// tracks, a stream that is not there, a text that is no URL, and a server that accepts and
// never answers.

#include "core/player/track_duration_worker.h"
#include "support/audio_fixture.h"
#include "support/event_loop.h"

#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// Accepts connections on 127.0.0.1, reads the requests and never answers: no real server
// behaves so on purpose, so the test stands one up itself.
class SilentServer : public QTcpServer {
public:
    SilentServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    const QList<QByteArray> request_line = s->readAll().split('\n').value(0).split(' ');
                    if (request_line.size() >= 2) _paths.insert(QString::fromUtf8(request_line[1]));
                });
            }
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }
    // The paths asked for so far.
    const QSet<QString>& paths() const { return _paths; }

private:
    QSet<QString> _paths;
};

// A URL that never answers waits out the whole time-out, so the tests that meet one shorten it.
constexpr int SHORT_TIMEOUT_MS = 200;

} // namespace

class TestTrackDurationWorker : public QObject {
    Q_OBJECT

    ServerProcess _server;
    FixtureAlbum _fixture;

    QString url_of(int track) const {
        return _server.url() + _fixture.album->tracks[std::size_t(track)]->url;
    }

private slots:
    void initTestCase() {
        TAVRIN_REQUIRE_AUDIO();
        QVERIFY2(_server.start(), qPrintable(_server.error()));
        _fixture = write_fixture_album(_server, {1200, 2600});
    }

    void reports_real_durations_and_skips_what_fails() {
        const QStringList urls{url_of(0), _server.url() + QStringLiteral("/stream/Fixture/Album/missing.wav"),
                               QStringLiteral("not a url at all:"), url_of(1)};
        // The default time-out: every URL here ends in an answer, and a loaded machine may need
        // seconds for the first one (it also starts the media backend).
        TrackDurationWorker worker(urls);
        // The owner writes each length into the shared track record.
        connect(&worker, &TrackDurationWorker::duration_ready, this, [&](const QString& url, int ms) {
            for (const TrackPtr& t : _fixture.album->tracks)
                if (_server.url() + t->url == url) t->duration = ms;
        });
        QSignalSpy ready(&worker, &TrackDurationWorker::duration_ready);
        QSignalSpy finished(&worker, &TrackDurationWorker::finished);
        for (const TrackPtr& t : _fixture.album->tracks)
            t->duration = 0;

        worker.start();
        QVERIFY(finished.wait(40000));
        QStringList reported;
        for (const auto& args : ready)
            reported << args[0].toString();
        QVERIFY2(ready.size() == 2, qPrintable(reported.join(QLatin1Char(' '))));
        QCOMPARE(ready[0][0].toString(), urls[0]);
        QCOMPARE(ready[1][0].toString(), urls[3]);
        QVERIFY(qAbs(_fixture.album->tracks[0]->duration - 1200) <= 50);
        QVERIFY(qAbs(_fixture.album->tracks[1]->duration - 2600) <= 50);
        QVERIFY(run_posted_events());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(ready.size(), 2);
    }

    // Each URL that never answers is given up after the time-out, and the next one is asked.
    void urls_that_never_answer_are_skipped() {
        SilentServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QStringList urls{silent.url(QStringLiteral("/stream/first.wav")),
                               silent.url(QStringLiteral("/stream/second.wav"))};
        TrackDurationWorker worker(urls, nullptr, SHORT_TIMEOUT_MS);
        QSignalSpy ready(&worker, &TrackDurationWorker::duration_ready);
        QSignalSpy finished(&worker, &TrackDurationWorker::finished);
        worker.start();
        QVERIFY(finished.wait(20000));
        QCOMPARE(ready.size(), 0);
        QCOMPARE(silent.paths(),
                 (QSet<QString>{QStringLiteral("/stream/first.wav"), QStringLiteral("/stream/second.wav")}));
    }

    void empty_list_finishes_at_once() {
        TrackDurationWorker worker({});
        QSignalSpy finished(&worker, &TrackDurationWorker::finished);
        worker.start();
        QCOMPARE(finished.size(), 1);
    }

    // Nothing follows a stop. A second prober of the same URLs, started beside it, shows when
    // the stopped one would have reported everything.
    void stop_is_silent_data() {
        QTest::addColumn<bool>("at_once");
        QTest::newRow("stopped while its first URL loads") << true;
        QTest::newRow("stopped once the same URL has an answer") << false;
    }
    void stop_is_silent() {
        QFETCH(bool, at_once);
        const QStringList urls{url_of(0), url_of(1)};
        TrackDurationWorker worker(urls);
        TrackDurationWorker beside(urls);
        QSignalSpy ready(&worker, &TrackDurationWorker::duration_ready);
        QSignalSpy finished(&worker, &TrackDurationWorker::finished);
        QSignalSpy beside_finished(&beside, &TrackDurationWorker::finished);
        qsizetype ready_at_stop = -1;
        worker.start();
        if (at_once) {
            worker.stop();
            ready_at_stop = 0;
        } else {
            connect(&beside, &TrackDurationWorker::duration_ready, this, [&] {
                if (ready_at_stop >= 0) return;
                ready_at_stop = ready.size();
                worker.stop();
            });
        }
        beside.start();
        QVERIFY(beside_finished.wait(40000));
        QVERIFY(run_posted_events());
        QCOMPARE(ready.size(), ready_at_stop);
        QCOMPARE(finished.size(), 0);
        QVERIFY(worker.is_stopped());
    }
};

QTEST_GUILESS_MAIN(TestTrackDurationWorker)
#include "test_track_duration_worker.moc"
