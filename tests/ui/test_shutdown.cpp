// Closing the main window while the server has stopped answering. A child process signs in,
// builds the window against a server that takes every connection and answers nothing but the
// sign-in, and sets every kind of background work waiting on it: the library refresh, the
// search thread's first load, cover loaders, a player-data load, a save and a download. Then it
// closes the window. The close must end within its bounds, every thread of the window must be
// gone before the window object is, and the process must exit cleanly (Qt aborts a process that
// destroys a running QThread, with "Destroyed while thread is still running").

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_operations.h"
#include "core/accounts/account_manager.h"
#include "core/library/library_manager.h"
#include "core/library/records.h"
#include "support/accounts.h"
#include "support/files.h"
#include "support/http_test_server.h"
#include "support/threads.h"
#include "support/window_config.h"
#include "ui/dialogs/download_dialogs.h"
#include "ui/main_window/music_app.h"
#include "workers/cover_provider.h"
#include "workers/search_controller.h"
#include "workers/search_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// Names the window's threads carry (as the system keeps them: at most 15 characters).
const QStringList WINDOW_THREADS = {"covers",          "search",          "library load", "player data sav",
                                    "player data loa", "player data cop", "download",     "playlists list",
                                    "playlist read",   "playlist edit"};

// The child: signs in, sets everything waiting, says "waiting", closes on "close", reports.
int run_child(const QString& server_url, const QString& folder) {
    int argc = 1;
    char name[] = "test_shutdown";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    AccountManager::Options account_options;
    account_options.server = tavrin_server(server_url);
    account_options.credential_service = unique_credential_service();
    auto accounts = std::make_shared<AccountManager>(account_options);
    if (!accounts->login(QStringLiteral("someone"), QStringLiteral("secret"), false)) return 10;

    const QString cache = folder + QStringLiteral("/library_cache.json");
    Json library = Json::array();
    for (int i = 0; i < 30; ++i)
        library.push_back({{"artist", "Artist " + std::to_string(i)},
                           {"cover", "/cover/" + std::to_string(i) + ".png"},
                           {"albums", Json::array({{{"title", "Album"}, {"tracks", Json::array()}}})}});
    if (!write_file(cache, QByteArray::fromStdString(library.dump()))) return 11;
    AppConfig config = window_config(folder + QStringLiteral("/app_settings.json"), cache, server_url);
    config.player_data_dir = folder + QStringLiteral("/player_data_cache");

    auto window = std::make_unique<ui::MusicApp>(accounts, config);
    window->show();
    QSignalSpy prefilled(window.get(), &ui::MusicApp::library_prefilled);
    if (!prefilled.wait(20000)) return 12;
    window->navigator()->show_all_artists();                 // avatars
    window->search_bar()->setText(QStringLiteral("Artist")); // the search thread's first load
    window->search()->send();
    // The account's record is heard (the first load is answered), so that a change is sent;
    // its save and a second load then wait on the server.
    QSignalSpy loaded(window->account_data(), &AccountDataStore::loaded);
    window->account_data()->fetch();
    if (!loaded.wait(20000)) return 14;
    window->account_data()->change(account_ops::follow(QStringLiteral("Held"), true));
    window->account_data()->fetch();
    auto track = std::make_shared<TrackRecord>();
    track->title = QStringLiteral("Held");
    track->url = QStringLiteral("/stream/held.mp3");
    auto album = std::make_shared<AlbumRecord>();
    album->tracks = {track};
    window->download_dialogs()->download_track(album, nullptr, 0, folder + QStringLiteral("/downloads"));
    std::cout << "waiting" << std::endl;

    std::string line;
    if (!std::getline(std::cin, line) || line != "close") return 13;
    QElapsedTimer clock;
    clock.start();
    window->close();
    const qint64 close_ms = clock.elapsed();
    const QStringList alive_after_close = threads_left_after(WINDOW_THREADS);
    window.reset();
    std::cout << "close_ms " << close_ms << std::endl;
    std::cout << "alive " << alive_after_close.join(',').toStdString() << "|"
              << threads_named(WINDOW_THREADS).join(',').toStdString() << std::endl;
    return 0;
}

} // namespace

class TestShutdown : public QObject {
    Q_OBJECT

private slots:
    void closing_against_a_server_that_never_answers() {
        std::atomic<bool> release{false};
        std::mutex mutex;
        std::map<std::string, int> seen;
        HttpTestServer server;
        const auto hang = [&](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                ++seen[req.path.rfind("/cover/", 0) == 0 ? std::string("/cover/") : req.path];
            }
            for (int i = 0; i < 3000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.status = 503;
        };
        server.server().Post("/auth/verify", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"ok": true})", "application/json");
        });
        std::atomic<int> loads{0};
        server.server().Post("/player/load", [&](const httplib::Request& req, httplib::Response& res) {
            if (loads++ > 0) return hang(req, res);
            res.set_content(R"({"revision": 1})", "application/json");
        });
        server.server().Get(".*", hang);
        server.server().Post(".*", hang);
        server.server().new_task_queue = [] { return new httplib::ThreadPool(32); };
        QVERIFY(server.start());
        const auto count = [&](const std::string& path) {
            std::lock_guard lock(mutex);
            return seen[path];
        };

        QTemporaryDir folder;
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), server.url(), folder.path()});
        QVERIFY(child.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).contains("waiting") ||
                                     child.state() == QProcess::NotRunning,
                                 30000);
        QVERIFY2(child.state() == QProcess::Running, (out + child.readAllStandardError()).constData());
        // Every kind of work is waiting on the server now.
        QTRY_VERIFY_WITH_TIMEOUT(count("/music/library") >= 2 && count("/cover/") >= 1 &&
                                     count("/player/load") >= 1 && count("/player/save") >= 1 &&
                                     count("/stream/held.mp3") >= 1,
                                 20000);

        child.write("close\n");
        QVERIFY(child.waitForFinished(20000));
        release = true;
        out += child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, err.constData());
        QVERIFY2(!err.contains("Destroyed while thread"), err.constData());
        const QStringList lines = QString::fromUtf8(out).split(u'\n');
        qint64 close_ms = -1;
        QString alive = QStringLiteral("?");
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("close_ms "))) close_ms = line.mid(9).toLongLong();
            if (line.startsWith(QLatin1String("alive "))) alive = line.mid(6);
        }
        // The saves get their 2 s, then are cancelled; everything else is cancelled at once.
        QVERIFY2(close_ms >= 0 && close_ms < 4000, qPrintable(QString::number(close_ms)));
        QVERIFY2(alive == QStringLiteral("|"), out.constData());
    }
};

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child")
        return run_child(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QApplication app(argc, argv);
    TestShutdown test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_shutdown.moc"
