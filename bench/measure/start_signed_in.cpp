// start-signed-in: the time from process start to the main window built behind the splash, with
// a saved login (the login file and its password in the credential store) signed in, off the
// interface thread, against a reference server on 127.0.0.1 that the command starts itself. The splash's
// own 1.7 s is not part of it: the figure ends when the main window is ready to show.
//
//   start_signed_in_ms   process start to the main window built, once the saved login signed in
//
// Each run is a fresh process (this program started again with --child), which prints "ready"
// once its window is built; the time is taken here, from the start of that process to the line.
// Needs the Secret Service: run it through scripts/test.sh.

#include "measure.h"

#include "core/accounts/account_manager.h"
#include "core/accounts/saved_login_check.h"
#include "support/accounts.h"
#include "support/server_process.h"
#include "support/window_config.h"
#include "ui/app_window/app_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

using namespace tavrin;

constexpr int RUNS = 7;
constexpr int CHILD_TIMEOUT_MS = 30000;

// Arguments of a child: login file, credential service, server URL, folder for the window's files.
int run_child(const std::vector<std::string>& args) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "tavrin-measure";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    const QString server_url = QString::fromStdString(args[2]);
    const QString folder = QString::fromStdString(args[3]);
    auto accounts = std::make_shared<AccountManager>(
        test::account_options(server_url, QString::fromStdString(args[0]), QString::fromStdString(args[1])));
    ui::AppWindow::Options options;
    options.main_window = test::window_config(folder + QStringLiteral("/app_settings.json"),
                                              folder + QStringLiteral("/library_cache.json"), server_url);
    ui::AppWindow window(accounts, options);
    window.show();
    // The saved login signs in behind the splash; the window builds the main window as it hears
    // the outcome, before this loop does.
    if (SavedLoginCheck* check = window.login_check(); check && check->running()) {
        QEventLoop loop;
        QObject::connect(check, &SavedLoginCheck::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        loop.exec();
    }
    std::puts(window.main_ready() ? "ready" : "not signed in");
    std::fflush(stdout);
    window.close();
    return window.main_ready() ? 0 : 1;
}

int run(const std::vector<std::string>& args) {
    if (args.size() == 5 && args[0] == "--child") return run_child({args.begin() + 1, args.end()});
    if (!args.empty()) {
        std::cerr << "usage: tavrin-measure start-signed-in\n";
        return 2;
    }
    int argc = 1;
    char name[] = "tavrin-measure";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    test::ServerProcess server(QString(), QString(), test::account_server_args());
    if (!server.start()) {
        std::cerr << "start-signed-in: the server did not start: " << server.error().toStdString() << "\n";
        return 1;
    }
    QTemporaryDir dir;
    const QString login_file = dir.filePath(QStringLiteral("data/login.json"));
    const QString service = test::unique_credential_service();
    const QString login = test::unique_login();
    AccountManager accounts(test::account_options(server.url(), login_file, service));
    if (!accounts.register_account(login, QStringLiteral("measure-password")) || !QFile::exists(login_file)) {
        std::cerr << "start-signed-in: no saved login (is the Secret Service running? use scripts/test.sh)\n";
        return 1;
    }

    std::vector<double> samples;
    for (int i = 0; i < RUNS; ++i) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("start-signed-in"), QStringLiteral("--child"), login_file, service,
                     server.url(), dir.filePath(QStringLiteral("window%1").arg(i))});
        double ms = -1;
        QByteArray output;
        while (ms < 0 && child.waitForReadyRead(CHILD_TIMEOUT_MS)) {
            output += child.readAllStandardOutput();
            if (output.contains("ready\n")) ms = double(clock.nsecsElapsed()) / 1e6;
            if (output.contains("not signed in")) break;
        }
        child.waitForFinished(CHILD_TIMEOUT_MS);
        if (ms < 0) {
            std::cerr << "start-signed-in: run " << i + 1 << " did not sign in: " << output.toStdString()
                      << "\n";
            accounts.logout();
            return 1;
        }
        samples.push_back(ms);
    }
    accounts.logout(); // the saved login and its stored password go
    measure::print_figure("start_signed_in_ms", samples, "ms");
    return 0;
}

} // namespace

TAVRIN_MEASURE_SUBCOMMAND("start-signed-in",
                          "process start to the main window built with a saved login (file and "
                          "credential store) activated against a local server",
                          run);
