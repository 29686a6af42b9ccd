// The duration prober against the real tavrin-server on 127.0.0.1: real streams of generated
// tracks, a stream that is not there, and a server that accepts and never answers.

#include "core/player/track_duration_worker.h"
#include "support/audio_fixture.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <nlohmann/json.hpp>

#include <vector>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// Accepts connections on 127.0.0.1 and never answers: no real server behaves so on purpose, so
// the test stands one up itself.
class SilentServer : public QTcpServer {
public:
    SilentServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection())
                _held.push_back(s);
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

private:
    std::vector<QTcpSocket*> _held;
};

// Long enough for a real probe on a busy machine (the first one also starts the media backend),
// short enough that the URL that never answers does not drag the test out.
constexpr int SHORT_TIMEOUT_MS = 8000;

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
        SilentServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QStringList urls{url_of(0), silent.url(QStringLiteral("/stream/never.wav")),
                               _server.url() + QStringLiteral("/stream/Fixture/Album/missing.wav"),
                               url_of(1)};
        TrackDurationWorker worker(urls, nullptr, SHORT_TIMEOUT_MS);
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
        QTest::qWait(300);
        QCOMPARE(finished.size(), 1);
    }

    void empty_list_finishes_at_once() {
        TrackDurationWorker worker({});
        QSignalSpy finished(&worker, &TrackDurationWorker::finished);
        worker.start();
        QCOMPARE(finished.size(), 1);
    }

    void stop_is_silent() {
        // Stopped in the middle of a URL, and again while a reply is on its way.
        for (int delay_ms : {0, 5}) {
            TrackDurationWorker worker({url_of(0), url_of(1)});
            QSignalSpy ready(&worker, &TrackDurationWorker::duration_ready);
            QSignalSpy finished(&worker, &TrackDurationWorker::finished);
            worker.start();
            QTest::qWait(delay_ms);
            worker.stop();
            QTest::qWait(1500);
            QCOMPARE(ready.size(), 0);
            QCOMPARE(finished.size(), 0);
            QVERIFY(worker.is_stopped());
        }
    }
};

QTEST_GUILESS_MAIN(TestTrackDurationWorker)
#include "test_track_duration_worker.moc"
