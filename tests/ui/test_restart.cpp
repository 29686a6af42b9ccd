// The restart that a theme or scale change offers: the question, answered Yes, starts a real
// new process of the program's executable with the same arguments and the environment the
// program was started with, then closes the window through its shutdown; No leaves it running.
//
// The executable here is this test itself: started with TAVRIN_RESTART_PROBE set it does not
// run the tests but writes what it was started with into that file and ends, which is how the
// test sees the new process.

#include "core/settings/settings_store.h"
#include "support/json_compare.h"
#include "support/window_config.h"
#include "ui/main_window/music_app.h"
#include "ui/pages/settings_page.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

const char* const PROBE = "TAVRIN_RESTART_PROBE";

// The new process: its arguments, its process id, the probe's marker and QT_SCALE_FACTOR.
int write_probe(int argc, char** argv) {
    Json args = Json::array();
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    const char* scale = std::getenv("QT_SCALE_FACTOR");
    const Json report{
        {"arguments", args},
        {"pid", ::getpid()},
        {"marker", std::getenv("TAVRIN_RESTART_MARKER") ? std::getenv("TAVRIN_RESTART_MARKER") : ""},
        {"scale", scale ? Json(scale) : Json(nullptr)}};
    // Written under another name and renamed, so the test never reads half a file.
    const std::string path = std::getenv(PROBE);
    const std::string partial = path + ".partial";
    FILE* file = std::fopen(partial.c_str(), "w");
    if (!file) return 1;
    const std::string text = report.dump();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return std::rename(partial.c_str(), path.c_str()) == 0 ? 0 : 1;
}

} // namespace

class TestRestart : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _probe;

    std::unique_ptr<MusicApp> window(AppConfig config = {}) {
        const QString folder = _dir.filePath(QStringLiteral("w"));
        QDir().mkpath(folder);
        AppConfig c = window_config(folder + "/app_settings.json", {}, QStringLiteral("http://127.0.0.1:9"));
        c.launch_environment = config.launch_environment;
        auto app = std::make_unique<MusicApp>(c);
        app->show();
        return app;
    }

private slots:
    void init() {
        _probe = _dir.filePath(QStringLiteral("probe.json"));
        QFile::remove(_probe);
        qputenv(PROBE, _probe.toUtf8());
        qputenv("TAVRIN_RESTART_MARKER", "inherited");
    }
    void cleanup() {
        qunsetenv(PROBE);
        qunsetenv("TAVRIN_RESTART_MARKER");
        qunsetenv("QT_SCALE_FACTOR");
    }

    // Yes: the theme is stored before the new process starts, the new process gets this one's
    // arguments and environment, and this window closes through its shutdown.
    void yes_restarts_into_a_new_process() {
        auto app = window();
        QTest::mouseClick(app->settings_page()->theme_buttons.at("light"), Qt::LeftButton);
        QMessageBox* question = app->restart_question();
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), QStringLiteral("Перезапуск"));
        QCOMPARE(question->text(),
                 QStringLiteral("Изменения применятся после перезапуска приложения. Перезапустить сейчас?"));
        QCOMPARE(question->defaultButton(), question->button(QMessageBox::Yes));
        QTest::mouseClick(question->button(QMessageBox::Yes), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(_probe), 20000);
        const Json report = read_json_file(_probe);
        Json expected = Json::array();
        for (const QString& arg : QCoreApplication::arguments().mid(1))
            expected.push_back(arg.toStdString());
        QVERIFY(expected.size() >= 2);
        COMPARE_JSON(report["arguments"], expected);
        QVERIFY(report["pid"].get<qint64>() != QCoreApplication::applicationPid());
        COMPARE_JSON(report["marker"], "inherited");
        QTRY_VERIFY(app->closing());
        QVERIFY(!app->isVisible());
        COMPARE_JSON(read_json_file(_dir.filePath("w/app_settings.json"))["theme"], "light");
    }

    // The environment handed on is the one the program started with: a scale factor this process
    // added for itself does not follow the new process, which reads the new scale afresh.
    void the_environment_is_the_one_the_program_started_with() {
        const QStringList started_with = QProcessEnvironment::systemEnvironment().toStringList();
        qputenv("QT_SCALE_FACTOR", "1.25");
        AppConfig config;
        config.launch_environment = started_with;
        auto app = window(config);
        emit app->settings_page()->scale_changed(1.0);
        QVERIFY(app->restart_question());
        QTest::mouseClick(app->restart_question()->button(QMessageBox::Yes), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(_probe), 20000);
        const Json report = read_json_file(_probe);
        COMPARE_JSON(report["scale"], nullptr);
        COMPARE_JSON(report["marker"], "inherited");
        COMPARE_JSON(read_json_file(_dir.filePath("w/app_settings.json"))["ui_scale"], 1.0);
        QTRY_VERIFY(app->closing());
    }

    // No keeps the program running with the value stored; a program that cannot be started
    // leaves it running too.
    void no_keeps_running() {
        auto app = window();
        emit app->settings_page()->theme_changed(QStringLiteral("light"));
        QMessageBox* question = app->restart_question();
        QVERIFY(question);
        QTest::mouseClick(question->button(QMessageBox::No), Qt::LeftButton);
        QTRY_VERIFY(!app->restart_question());
        QVERIFY(!app->closing());
        QVERIFY(app->isVisible());
        QCOMPARE(app->settings_store()->text("theme"), QStringLiteral("light"));
        QVERIFY(!QFile::exists(_probe));
        app->close();
    }
};

int main(int argc, char** argv) {
    if (std::getenv(PROBE)) return write_probe(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Arguments of our own (a test option that changes nothing), so that "the same arguments"
    // is more than an empty list.
    std::vector<char*> args{argv[0], const_cast<char*>("-maxwarnings"), const_cast<char*>("0")};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    args.push_back(nullptr);
    QApplication app(count, args.data());
    TestRestart test;
    return QTest::qExec(&test, count, args.data());
}

#include "test_restart.moc"
