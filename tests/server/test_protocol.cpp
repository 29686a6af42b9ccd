// How the server answers what it does not serve, and how it starts and stops.

#include "server_test_util.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavrin::test;

class ProtocolTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServerProcess> _server;
    std::unique_ptr<httplib::Client> _client;

private slots:
    void initTestCase() {
        _server = std::make_unique<ServerProcess>();
        QVERIFY2(_server->start(), qPrintable(_server->error()));
        _client = make_client(*_server);
    }

    void cleanupTestCase() {
        _client.reset();
        _server->stop();
    }

    void unserved_requests_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("allow");
        QTest::newRow("unknown GET") << "GET"
                                     << "/nowhere" << 404 << "";
        QTest::newRow("root") << "GET"
                              << "/" << 404 << "";
        QTest::newRow("unknown POST") << "POST"
                                      << "/nowhere" << 404 << "";
        QTest::newRow("unknown DELETE") << "DELETE"
                                        << "/nowhere" << 404 << "";
        QTest::newRow("GET of an account route") << "GET"
                                                 << "/auth/verify" << 405 << "POST";
        QTest::newRow("PUT of an account route") << "PUT"
                                                 << "/player/save" << 405 << "POST";
        QTest::newRow("POST of the library") << "POST"
                                             << "/music/library" << 405 << "GET, HEAD";
        QTest::newRow("DELETE of a stream") << "DELETE"
                                            << "/stream/a.mp3" << 405 << "GET, HEAD";
        QTest::newRow("POST of the update check") << "POST"
                                                  << "/app/update_check" << 405 << "GET, HEAD";
    }
    void unserved_requests() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, allow);
        httplib::Request req;
        req.method = method.toStdString();
        req.path = path.toStdString();
        if (method != "GET") {
            req.body = "{}";
            req.set_header("Content-Type", "application/json");
        }
        const Reply r = to_reply(_client->send(req));
        QCOMPARE(r.status, status);
        QVERIFY2(r.is_json_error(), r.raw.c_str());
        QCOMPARE(QString::fromStdString(r.header("Allow")), allow);
    }

    void stops_cleanly_on_sigterm_and_sigint_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void stops_cleanly_on_sigterm_and_sigint() {
        QFETCH(int, signal);
        QTemporaryDir music, data;
        QProcess p;
        p.start(server_binary(), {"--music-dir", music.path(), "--data-dir", data.path(), "--port", "0"});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains('\n'), 15000);
        // Exactly one line, and the address it names accepts requests.
        static const QRegularExpression line(
            QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)\\n$"));
        const auto m = line.match(QString::fromUtf8(out));
        QVERIFY2(m.hasMatch(), out.constData());
        httplib::Client client("127.0.0.1", m.captured(1).toInt());
        const auto res = client.Get("/music/library");
        QVERIFY(res);
        QCOMPARE(res->status, 200);

        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }

    void refuses_overlapping_music_and_data_folders_data() {
        QTest::addColumn<QString>("music");
        QTest::addColumn<QString>("data");
        QTest::newRow("the same folder") << "shared"
                                         << "shared";
        QTest::newRow("the same folder, spelled through a link") << "shared"
                                                                 << "link-to-shared";
        QTest::newRow("data inside the music") << "shared"
                                               << "shared/server-data";
        QTest::newRow("music inside the data") << "shared/music"
                                               << "shared";
    }
    void refuses_overlapping_music_and_data_folders() {
        QFETCH(QString, music);
        QFETCH(QString, data);
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath("shared/music"));
        QVERIFY(QDir(root.path()).mkpath("shared/server-data"));
        QVERIFY(QFile::link(root.filePath("shared"), root.filePath("link-to-shared")));
        const QFileDevice::Permissions before = QFileInfo(root.filePath(music)).permissions();
        QProcess p;
        p.start(server_binary(),
                {"--music-dir", root.filePath(music), "--data-dir", root.filePath(data), "--port", "0"});
        QVERIFY(p.waitForFinished(15000));
        QVERIFY(p.exitCode() != 0);
        QVERIFY(!p.readAllStandardOutput().contains("listening"));
        QVERIFY(p.readAllStandardError().contains("folder"));
        // Nothing was created or changed in the music folder.
        QVERIFY(!QFile::exists(root.filePath(music) + "/accounts.sqlite3"));
        QCOMPARE(QFileInfo(root.filePath(music)).permissions(), before);
    }

    void refuses_to_start_without_its_folders() {
        QTemporaryDir data;
        QProcess p;
        p.start(server_binary(),
                {"--music-dir", data.filePath("missing"), "--data-dir", data.path(), "--port", "0"});
        QVERIFY(p.waitForFinished(15000));
        QVERIFY(p.exitCode() != 0);
        QVERIFY(!p.readAllStandardOutput().contains("listening"));
        QVERIFY(p.readAllStandardError().contains("missing"));

        p.start(server_binary(), {"--music-dir", data.path()});
        QVERIFY(p.waitForFinished(15000));
        QVERIFY(p.exitCode() != 0);
        QVERIFY(QDir(data.path()).mkpath("music"));
        p.start(server_binary(), {"--music-dir", data.filePath("music"), "--data-dir", data.filePath("data"),
                                  "--port", "70000"});
        QVERIFY(p.waitForFinished(15000));
        QVERIFY(p.exitCode() != 0);
    }
};

QTEST_GUILESS_MAIN(ProtocolTest)
#include "test_protocol.moc"
