// Entry point: prepares the data folder and the saved scale before any GUI object exists
// (Qt honours a scale factor only when it is set before the application is created), then
// creates the application and its top-level window.

#include "app/config.h"
#include "app/termination_signals.h"
#include "core/accounts/account_manager.h"
#include "core/net/http_client.h"
#include "ui/app_window/app_window.h"
#include "ui/qt_translations.h"
#include "ui/styles/styles.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QStyleFactory>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace tavrin;

int main(int argc, char* argv[]) {
    // "tavrin --version" names the build and does nothing else (no data folder, no display).
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Tavrin %s\n", config::APP_VERSION);
        return 0;
    }
    // Taken before the saved scale is added to it: a restart hands this on, so that the new
    // process reads the scale afresh.
    const QStringList launch_environment = QProcessEnvironment::systemEnvironment().toStringList();
    QString data_error;
    const bool data_ok = config::initialize_default(&data_error);

    const double scale = config::_load_saved_ui_scale();
    if (scale != 1.0) qputenv("QT_SCALE_FACTOR", config::shortest_decimal(scale).toUtf8());
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ui::install_qt_translations(&app);
    if (QFileInfo::exists(config::APP_ICON())) QApplication::setWindowIcon(QIcon(config::APP_ICON()));
    ui::apply_palette(app);

    if (!data_ok) {
        // There is no fallback location: without its data folder the program cannot keep a
        // login, a cache or settings, so it says so and stops instead of half-working.
        std::fprintf(stderr, "Tavrin: %s\n", qPrintable(data_error));
        QMessageBox::critical(nullptr, QStringLiteral("Tavrin"),
                              QStringLiteral("Не удалось создать папку данных:\n%1\n\n"
                                             "Переместите программу в папку, доступную для записи.")
                                  .arg(QDir::toNativeSeparators(config::DATA_DIR())));
        return 1;
    }

    // The one configuration value of the process; everything below gets it from here.
    AppConfig app_config = config::app_config();
    app_config.launch_environment = launch_environment;
    net::set_client_version(app_config.app_version);
    AccountManager::Options account_options;
    account_options.server = tavrin_server(app_config.server_url);
    account_options.login_file = app_config.login_file;
    // A script or a test that names its server keeps it, whatever the saved login names.
    account_options.server_fixed = !qEnvironmentVariableIsEmpty("TAVRIN_SERVER_URL");
    account_options.local_record_dir = app_config.player_data_dir;
    auto accounts = std::make_shared<AccountManager>(account_options);

    // The top-level window signs in with the saved login behind its splash.
    ui::AppWindow::Options window_options;
    window_options.main_window = app_config;
    ui::AppWindow window(accounts, window_options);

    // A session that ends (SIGTERM) or Ctrl+C in a terminal (SIGINT) closes the window as the
    // user would, so its shutdown runs before the process ends.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &window, [&window](int) {
        window.close();
        QApplication::quit();
    });

    // A new build has been swapped in: the program ends so that the next start runs it.
    QObject::connect(
        &window, &ui::AppWindow::update_installed, &window,
        [&window] {
            window.close();
            QApplication::quit();
        },
        Qt::QueuedConnection);

    window.show();
    return app.exec();
}
