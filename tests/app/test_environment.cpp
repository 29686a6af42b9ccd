// The services that the client's tests rely on, checked on their own so that a broken
// environment shows up here by name rather than as odd failures elsewhere: the Secret Service
// behind QtKeychain (gnome-keyring on a private session bus) and PulseAudio's two null sinks
// behind Qt Multimedia.
//
// The test command sets TAVRIN_TEST_ENV=1 after starting the services; then a missing service
// is a failure. Run by hand without them, these tests skip.

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDataStream>
#include <QEventLoop>
#include <QFile>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtTest>

#include <qt6keychain/keychain.h>

#include <cmath>
#include <cstdlib>

namespace {

bool environment_required() {
    return qEnvironmentVariable("TAVRIN_TEST_ENV") == QLatin1String("1");
}

// Fails when the test command promised the service, skips otherwise.
#define REQUIRE_SERVICE(condition, message)                                                                  \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            const QByteArray _msg = QString(message).toUtf8();                                               \
            if (environment_required()) QFAIL(_msg.constData());                                             \
            QSKIP(_msg.constData());                                                                         \
        }                                                                                                    \
    } while (false)

// Runs a keychain job to its end. False when it did not finish in time (a locked collection
// would wait for a password prompt that nobody answers).
bool run_job(QKeychain::Job& job, int timeout_ms = 20000) {
    job.setAutoDelete(false);
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    job.start();
    if (!finished) loop.exec();
    return finished;
}

QString job_failure(const QKeychain::Job& job) {
    return QStringLiteral("error %1: %2").arg(int(job.error())).arg(job.errorString());
}

// A short 16-bit stereo sine tone as a WAV file.
QByteArray sine_wav(double seconds, int rate = 44100, double frequency = 440.0) {
    const int channels = 2;
    const int frames = int(seconds * rate);
    QByteArray pcm;
    pcm.reserve(frames * channels * 2);
    for (int i = 0; i < frames; ++i) {
        const auto sample = qint16(std::lround(16000.0 * std::sin(2.0 * M_PI * frequency * i / rate)));
        for (int c = 0; c < channels; ++c) {
            pcm.append(char(sample & 0xff));
            pcm.append(char((sample >> 8) & 0xff));
        }
    }
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + pcm.size());
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(channels) << quint32(rate) << quint32(rate * channels * 2)
        << quint16(channels * 2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(pcm.size());
    out.writeRawData(pcm.constData(), int(pcm.size()));
    return wav;
}

QAudioDevice find_output(const QString& name) {
    for (const QAudioDevice& d : QMediaDevices::audioOutputs()) {
        if (QString::fromUtf8(d.id()) == name || d.description() == name) return d;
    }
    return {};
}

QString describe_outputs() {
    QStringList names;
    for (const QAudioDevice& d : QMediaDevices::audioOutputs())
        names << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(d.id()), d.description());
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

// Largest absolute sample of raw signed 16-bit little-endian audio.
int peak_of(const QByteArray& pcm) {
    int peak = 0;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        const auto sample = qint16(quint8(pcm[i]) | (quint8(pcm[i + 1]) << 8));
        peak = std::max(peak, std::abs(int(sample)));
    }
    return peak;
}

} // namespace

class TestEnvironment : public QObject {
    Q_OBJECT

private slots:
    void keychain_round_trip();
    void null_sinks_are_audio_outputs();
    void plays_to_a_null_sink_data();
    void plays_to_a_null_sink();
};

void TestEnvironment::keychain_round_trip() {
    // A key of its own, so parallel runs and leftovers of a crashed run never collide.
    const QString service = QStringLiteral("tavrin-environment-test");
    const QString key = QStringLiteral("user-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString password = QStringLiteral("пароль ") + QUuid::createUuid().toString(QUuid::WithoutBraces);

    QKeychain::WritePasswordJob write(service);
    write.setKey(key);
    write.setTextData(password);
    write.setInsecureFallback(false); // only the real store counts, never a plain file
    REQUIRE_SERVICE(run_job(write), QStringLiteral("the Secret Service did not answer a write"));
    REQUIRE_SERVICE(write.error() == QKeychain::NoError,
                    QStringLiteral("the Secret Service refused a write: ") + job_failure(write));

    // The entry is in gnome-keyring itself: another Secret Service client finds it.
    const QString secret_tool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
    if (!secret_tool.isEmpty()) {
        QProcess lookup;
        lookup.start(secret_tool, {QStringLiteral("lookup"), QStringLiteral("server"), service,
                                   QStringLiteral("user"), key});
        QVERIFY(lookup.waitForFinished(20000));
        QCOMPARE(QString::fromUtf8(lookup.readAllStandardOutput()).trimmed(), password);
    } else {
        REQUIRE_SERVICE(false, QStringLiteral("secret-tool is not installed"));
    }

    QKeychain::ReadPasswordJob read(service);
    read.setKey(key);
    QVERIFY(run_job(read));
    QVERIFY2(read.error() == QKeychain::NoError, qPrintable(job_failure(read)));
    QCOMPARE(read.textData(), password);

    QKeychain::DeletePasswordJob remove(service);
    remove.setKey(key);
    QVERIFY(run_job(remove));
    QVERIFY2(remove.error() == QKeychain::NoError, qPrintable(job_failure(remove)));

    QKeychain::ReadPasswordJob read_again(service);
    read_again.setKey(key);
    QVERIFY(run_job(read_again));
    QCOMPARE(read_again.error(), QKeychain::EntryNotFound);
}

void TestEnvironment::null_sinks_are_audio_outputs() {
    for (const QString& name : {QStringLiteral("tavrin_sink_a"), QStringLiteral("tavrin_sink_b")}) {
        REQUIRE_SERVICE(!find_output(name).isNull(),
                        QStringLiteral("no audio output %1; outputs: %2").arg(name, describe_outputs()));
    }
    // Tests that do not choose an output play to the first sink.
    QCOMPARE(QString::fromUtf8(QMediaDevices::defaultAudioOutput().id()), QStringLiteral("tavrin_sink_a"));
}

void TestEnvironment::plays_to_a_null_sink_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("sink");
    QTest::newRow("wav") << QStringLiteral("wav") << QStringLiteral("tavrin_sink_b");
    // The demo library and most real libraries are MP3: the decoder must be installed.
    QTest::newRow("mp3") << QStringLiteral("mp3") << QStringLiteral("tavrin_sink_b");
}

void TestEnvironment::plays_to_a_null_sink() {
    QFETCH(QString, format);
    QFETCH(QString, sink);

    const QAudioDevice device = find_output(sink);
    REQUIRE_SERVICE(!device.isNull(),
                    QStringLiteral("no audio output %1; outputs: %2").arg(sink, describe_outputs()));

    // Listen on the sink's monitor: proof that the sound reached PulseAudio, not just that
    // the player said so. A null sink's monitor starts in blocks of seconds, so the recorder
    // starts first and connects while the tone is prepared.
    const QString parec = QStandardPaths::findExecutable(QStringLiteral("parec"));
    REQUIRE_SERVICE(!parec.isEmpty(), QStringLiteral("parec is not installed"));
    QProcess recorder;
    recorder.start(parec, {QStringLiteral("--device=") + sink + QStringLiteral(".monitor"),
                           QStringLiteral("--format=s16le"), QStringLiteral("--rate=8000"),
                           QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    QVERIFY(recorder.waitForStarted(10000));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString file = dir.filePath(QStringLiteral("tone.wav"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(sine_wav(0.8));
    }
    if (format == QLatin1String("mp3")) {
        const QString lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
        REQUIRE_SERVICE(!lame.isEmpty(), QStringLiteral("lame is not installed"));
        const QString mp3 = dir.filePath(QStringLiteral("tone.mp3"));
        QProcess encode;
        encode.start(lame, {QStringLiteral("--quiet"), file, mp3});
        QVERIFY(encode.waitForFinished(30000));
        QCOMPARE(encode.exitCode(), 0);
        file = mp3;
    }

    QMediaPlayer player;
    QAudioOutput output(device);
    player.setAudioOutput(&output);

    // A monitor delivers silence while nothing plays: the first bytes say the recording runs.
    QVERIFY2(recorder.waitForReadyRead(10000),
             qPrintable(QStringLiteral("parec did not record: ") + recorder.readAllStandardError()));
    QByteArray recorded = recorder.readAllStandardOutput();

    bool saw_playing = false;
    QString error;
    QEventLoop loop;
    connect(&player, &QMediaPlayer::playbackStateChanged, this, [&](QMediaPlayer::PlaybackState state) {
        if (state == QMediaPlayer::PlayingState) saw_playing = true;
    });
    connect(&player, &QMediaPlayer::mediaStatusChanged, this, [&](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia) loop.quit();
    });
    connect(&player, &QMediaPlayer::errorOccurred, this, [&](QMediaPlayer::Error, const QString& text) {
        error = text;
        loop.quit();
    });
    connect(&recorder, &QProcess::readyReadStandardOutput, this,
            [&] { recorded += recorder.readAllStandardOutput(); });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);

    player.setSource(QUrl::fromLocalFile(file));
    player.play();
    loop.exec();

    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(saw_playing);
    QCOMPARE(player.mediaStatus(), QMediaPlayer::EndOfMedia);
    QCOMPARE(output.device().id(), device.id());

    // Let the tail of the tone leave PulseAudio's buffers before the recording stops.
    QTest::qWait(300);
    recorder.terminate();
    recorder.waitForFinished(5000);
    recorded += recorder.readAllStandardOutput();
    // The tone's amplitude is 16000; anything near silence means the sound went elsewhere.
    QVERIFY2(peak_of(recorded) > 4000, qPrintable(QStringLiteral("%1 carried no sound (peak %2 in %3 bytes)")
                                                      .arg(sink)
                                                      .arg(peak_of(recorded))
                                                      .arg(recorded.size())));
}

QTEST_GUILESS_MAIN(TestEnvironment)
#include "test_environment.moc"
