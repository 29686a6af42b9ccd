// The self-update end to end, with real packaged builds as scripts/package.sh lays them out: a
// build of this version in a folder of the test's own, a build of the next version signed with
// `tavrin-server sign-release` into the server's releases; the old build starts, checks,
// downloads, verifies, swaps and quits, and the file then starts as the new version. A release
// whose file was changed after signing is refused: the old build stays on disk and keeps running.

#include "support/files.h"
#include "support/releases.h"
#include "support/server_process.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrin::test;

namespace {

bool copy_folder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !copy_folder(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

} // namespace

class TestSelfUpdate : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<ServerProcess> _server;
    QString _key_file, _public_key, _releases;
    int _apps = 0;

    // A packaged build of this version in a folder of its own: the executable and its assets.
    QString install() {
        const QString folder = _dir.filePath(QStringLiteral("Tavrin%1").arg(++_apps));
        if (!QDir().mkpath(folder) || !QFile::copy(TAVRIN_PORTABLE_BINARY, folder + "/Tavrin") ||
            !copy_folder(QFileInfo(TAVRIN_PORTABLE_BINARY).path() + "/assets", folder + "/assets"))
            return {};
        return folder;
    }

    static QString version_of(const QString& exe) {
        QProcess p;
        p.start(exe, {"--version"});
        if (!p.waitForFinished(30000)) return {};
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    void start(QProcess& process, const QString& folder) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TAVRIN_SERVER_URL", _server->url());
        env.insert("TAVRIN_RELEASE_PUBLIC_KEY", _public_key);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(folder + "/Tavrin", {});
    }

    // Waits until the update log holds `text` (the log is watched, not polled); false when the
    // program ends first or it takes a minute.
    static bool wait_for_log(const QString& folder, const QString& text, QProcess& process) {
        const QString log = folder + "/data/update_log.txt";
        QFileSystemWatcher watcher({folder + "/data"});
        QSignalSpy changed(&watcher, &QFileSystemWatcher::directoryChanged);
        QSignalSpy file_changed(&watcher, &QFileSystemWatcher::fileChanged);
        QDeadlineTimer deadline(60000);
        while (!read_file(log).contains(text.toUtf8())) {
            if (process.state() == QProcess::NotRunning || deadline.hasExpired()) return false;
            if (QFileInfo::exists(log) && !watcher.files().contains(log)) watcher.addPath(log);
            if (!QTest::qWaitFor([&] { return changed.count() + file_changed.count() > 0; },
                                 int(std::max<qint64>(1, deadline.remainingTime()))))
                continue;
            changed.clear();
            file_changed.clear();
        }
        return true;
    }

private slots:
    void initTestCase() {
        _key_file = _dir.filePath("keys/release.key");
        QDir().mkpath(_dir.filePath("keys"));
        _public_key = make_release_key(_key_file);
        QVERIFY(!_public_key.isEmpty());
        _server = std::make_unique<ServerProcess>();
        _releases = _server->data_dir() + "/releases";
        QVERIFY(QDir().mkpath(_dir.filePath("next")));
        QVERIFY(QFile::copy(TAVRIN_PORTABLE_NEXT_BINARY, _dir.filePath("next/Tavrin")));
        QCOMPARE(version_of(_dir.filePath("next/Tavrin")), QStringLiteral("Tavrin " TAVRIN_NEXT_VERSION));
        QCOMPARE(
            sign_release(_key_file, _releases, "linux", TAVRIN_NEXT_VERSION, _dir.filePath("next/Tavrin")),
            QString());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }

    void updates_itself_to_the_signed_next_version() {
        const QString folder = install();
        QVERIFY(!folder.isEmpty());
        QCOMPARE(version_of(folder + "/Tavrin"), QStringLiteral("Tavrin " TAVRIN_VERSION));
        QProcess old_build;
        start(old_build, folder);
        QVERIFY(old_build.waitForStarted());
        // It quits by itself once the new build is in place.
        QVERIFY(old_build.waitForFinished(120000));
        QCOMPARE(old_build.exitStatus(), QProcess::NormalExit);
        QCOMPARE(old_build.exitCode(), 0);
        const QString log = QString::fromUtf8(read_file(folder + "/data/update_log.txt"));
        QVERIFY2(log.contains("apply_update_and_exit: linux swap OK"), qPrintable(log));
        QCOMPARE(read_file(folder + "/Tavrin"), read_file(_dir.filePath("next/Tavrin")));
        QVERIFY(QFileInfo(folder + "/Tavrin").isExecutable());
        QVERIFY(!QFileInfo::exists(folder + "/.Tavrin.update"));
        // The next start runs the new build.
        QCOMPARE(version_of(folder + "/Tavrin"), QStringLiteral("Tavrin " TAVRIN_NEXT_VERSION));

        // The new build, started as a user would, finds nothing newer and keeps running.
        QProcess new_build;
        start(new_build, folder);
        QVERIFY(wait_for_log(folder, QStringLiteral("current=" TAVRIN_NEXT_VERSION), new_build));
        QVERIFY(wait_for_log(folder, QStringLiteral("\"update_available\":false"), new_build));
        QCOMPARE(new_build.state(), QProcess::Running);
        new_build.terminate();
        QVERIFY(new_build.waitForFinished(30000));
        QCOMPARE(new_build.exitCode(), 0);
    }

    void a_changed_release_is_refused_and_the_old_build_runs_on() {
        const QString release = _releases + "/linux/" TAVRIN_NEXT_VERSION "/Tavrin";
        const QByteArray genuine = read_file(release);
        QByteArray tampered = genuine;
        tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 0x5a);
        QVERIFY(write_file(release, tampered));
        const QString folder = install();
        QVERIFY(!folder.isEmpty());
        const QByteArray old_bytes = read_file(folder + "/Tavrin");
        QProcess old_build;
        start(old_build, folder);
        QVERIFY(wait_for_log(folder, "apply_update_and_exit: verification FAILED: ", old_build));
        QCOMPARE(old_build.state(), QProcess::Running);
        QCOMPARE(read_file(folder + "/Tavrin"), old_bytes);
        QVERIFY(!QFileInfo::exists(folder + "/.Tavrin.update"));
        QCOMPARE(version_of(folder + "/Tavrin"), QStringLiteral("Tavrin " TAVRIN_VERSION));
        old_build.terminate();
        QVERIFY(old_build.waitForFinished(30000));
        QCOMPARE(old_build.exitCode(), 0);
        QVERIFY(write_file(release, genuine));
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdate)
#include "test_self_update.moc"
