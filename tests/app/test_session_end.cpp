// The end of a session: SIGTERM (a desktop session ending) and SIGINT (Ctrl+C in a terminal) sent
// to a real client process, signed in against the reference server. The client runs the same
// shutdown as closing its window: it writes its settings and exits normally.

#include "core/accounts/account_manager.h"
#include "support/accounts.h"
#include "support/files.h"
#include "support/server_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <csignal>
#include <functional>
#include <memory>

#include <signal.h>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// The name the client gives its entries in the credential store.
const QString CLIENT_SERVICE = QStringLiteral("Tavrin");

bool wait_for(const std::function<bool()>& condition, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(20);
    }
    return true;
}

} // namespace

class TestSessionEnd : public QObject {
    Q_OBJECT
    std::unique_ptr<ServerProcess> _server;

private slots:
    void initTestCase() {
        _server = std::make_unique<ServerProcess>(QString(), QString(), account_server_args());
        QVERIFY(
            _server->write_manifest(R"([{"artist": "Kite & Compass", "albums": [{"title": "Maps & Legends",
            "tracks": [{"title": "North", "url": "/stream/north.mp3", "duration": 1000}]}]}])"));
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }

    void signal_runs_the_window_shutdown_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void signal_runs_the_window_shutdown() {
        QFETCH(int, signal);
        TAVRIN_REQUIRE_KEYRING();
        // The client keeps its data beside its executable: a copy of its own, in a folder of
        // this test's.
        QTemporaryDir dir;
        const QString client = dir.filePath(QStringLiteral("tavrin"));
        QVERIFY(QFile::copy(QStringLiteral(TAVRIN_CLIENT_BINARY), client));
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString settings_file = data + QStringLiteral("/app_settings.json");
        QVERIFY(write_file(settings_file, R"({"theme_marker": "kept"})"));

        // A saved login, so that the client signs in and builds its main window.
        AccountManager accounts(
            account_options(_server->url(), data + QStringLiteral("/login.json"), CLIENT_SERVICE));
        QVERIFY(accounts.register_account(unique_login(), QStringLiteral("session pw")));
        auto forget = qScopeGuard([&] { accounts.logout(); });

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVRIN_SERVER_URL"), _server->url());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(client, {});
        QVERIFY(process.waitForStarted(10000));
        auto stop = qScopeGuard([&] {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(5000);
            }
        });
        // The main window is built and has had the library: it wrote its cache.
        const QString cache = data + QStringLiteral("/cache/library_cache.json");
        QVERIFY2(wait_for([&] { return QFileInfo::exists(cache) || process.state() == QProcess::NotRunning; },
                          60000),
                 "the client did not load the library");
        QCOMPARE(process.state(), QProcess::Running);

        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // The close wrote the settings: the record it read, and the machine's output device.
        const nlohmann::json settings =
            nlohmann::json::parse(read_file(settings_file).toStdString(), nullptr, false);
        QVERIFY2(settings.is_object(), read_file(settings_file).constData());
        QCOMPARE(settings.value("theme_marker", ""), "kept");
        QVERIFY(settings.contains("audio_output_device_id"));
    }
};

QTEST_GUILESS_MAIN(TestSessionEnd)
#include "test_session_end.moc"
