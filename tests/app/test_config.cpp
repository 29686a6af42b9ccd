// Configuration: the folders prepared at start, the saved interface scale read before the GUI
// exists, the scale's text for QT_SCALE_FACTOR, the icon choice and the server URL override.

#include "app/config.h"
#include "support/files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavrin;
using namespace tavrin::test;

namespace {

QStringList files_below(const QString& dir) {
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

class TestConfig : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void saved_ui_scale_data();
    void saved_ui_scale();
    void shortest_decimal_data();
    void shortest_decimal();

    void creates_folders_and_no_file();
    void existing_folders_are_no_error();
    void deletes_legacy_player_data_file();
    void app_icon_data();
    void app_icon();
    void data_folder_that_cannot_be_created_data();
    void data_folder_that_cannot_be_created();
    void installed_layout_data();
    void installed_layout();
    void server_url_from_environment();
    void server_url_values_data();
    void server_url_values();
};

void TestConfig::initTestCase() {
    // Read once, at the first call: set before anything asks for it.
    qputenv("TAVRIN_SERVER_URL", "  http://127.0.0.1:6061//  ");
    qputenv("TAVRIN_DISCORD_CLIENT_ID", " 123456789012345678 ");
}

void TestConfig::saved_ui_scale_data() {
    QTest::addColumn<QString>("kind"); // "file": settings hold `content`; "missing"; "folder"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<double>("expected");

    QTest::newRow("below range") << "file" << QByteArray(R"({"ui_scale": 0.4})") << 1.0;
    QTest::newRow("lower bound") << "file" << QByteArray(R"({"ui_scale": 0.5})") << 0.5;
    QTest::newRow("upper bound") << "file" << QByteArray(R"({"ui_scale": 3.0})") << 3.0;
    QTest::newRow("above range") << "file" << QByteArray(R"({"ui_scale": 3.5})") << 1.0;
    QTest::newRow("fraction") << "file" << QByteArray(R"({"theme": "dark", "ui_scale": 1.25})") << 1.25;
    QTest::newRow("integer") << "file" << QByteArray(R"({"ui_scale": 2})") << 2.0;
    QTest::newRow("number as text") << "file" << QByteArray(R"({"ui_scale": "1.5"})") << 1.5;
    QTest::newRow("text with spaces") << "file" << QByteArray(R"({"ui_scale": " 1.75 "})") << 1.75;
    QTest::newRow("text out of range") << "file" << QByteArray(R"({"ui_scale": "4"})") << 1.0;
    QTest::newRow("text not a number") << "file" << QByteArray(R"({"ui_scale": "large"})") << 1.0;
    QTest::newRow("text with trailing junk") << "file" << QByteArray(R"({"ui_scale": "1.5x"})") << 1.0;
    QTest::newRow("text nan") << "file" << QByteArray(R"({"ui_scale": "nan"})") << 1.0;
    QTest::newRow("null") << "file" << QByteArray(R"({"ui_scale": null})") << 1.0;
    QTest::newRow("object value") << "file" << QByteArray(R"({"ui_scale": {"value": 1.5}})") << 1.0;
    QTest::newRow("key absent") << "file" << QByteArray(R"({"theme": "light"})") << 1.0;
    QTest::newRow("top-level list") << "file" << QByteArray(R"([{"ui_scale": 1.5}])") << 1.0;
    QTest::newRow("invalid json") << "file" << QByteArray(R"({"ui_scale": 1.5)") << 1.0;
    QTest::newRow("empty file") << "file" << QByteArray() << 1.0;
    QTest::newRow("missing file") << "missing" << QByteArray() << 1.0;
    QTest::newRow("settings path is a folder") << "folder" << QByteArray() << 1.0;
}

void TestConfig::saved_ui_scale() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(double, expected);

    QTemporaryDir app;
    QVERIFY(config::initialize(app.path(), app.path()));
    if (kind == QLatin1String("file"))
        QVERIFY(write_file(config::APP_SETTINGS_FILE(), content));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(config::APP_SETTINGS_FILE()));

    QCOMPARE(config::_load_saved_ui_scale(), expected);
}

void TestConfig::shortest_decimal_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("0.75") << 0.75 << "0.75";
    QTest::newRow("1.25") << 1.25 << "1.25";
    QTest::newRow("1.5") << 1.5 << "1.5";
    QTest::newRow("0.5") << 0.5 << "0.5";
    QTest::newRow("whole number") << 2.0 << "2";
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << "0.30000000000000004";
}

void TestConfig::shortest_decimal() {
    QFETCH(double, value);
    QFETCH(QString, expected);

    const QString text = config::shortest_decimal(value);
    QCOMPARE(text, expected);
    // Qt reads QT_SCALE_FACTOR back as a number: it must be the same number.
    bool ok = false;
    QCOMPARE(text.toDouble(&ok), value);
    QVERIFY(ok);
}

void TestConfig::creates_folders_and_no_file() {
    QTemporaryDir app;
    QString error;
    QVERIFY2(config::initialize(app.path(), app.path(), &error), qPrintable(error));

    const QDir root(app.path());
    QCOMPARE(config::DATA_DIR(), root.filePath("data"));
    QCOMPARE(config::CACHE_DIR(), root.filePath("data/cache"));
    QCOMPARE(config::COVER_CACHE_DIR(), root.filePath("data/cache/covers"));
    QCOMPARE(config::PLAYER_DATA_CACHE_DIR(), root.filePath("data/player_data_cache"));
    for (const QString& dir : {config::DATA_DIR(), config::CACHE_DIR(), config::COVER_CACHE_DIR(),
                               config::PLAYER_DATA_CACHE_DIR()})
        QVERIFY2(QFileInfo(dir).isDir(), qPrintable(dir));

    // Files appear only when a part of the program has something to keep.
    QCOMPARE(files_below(app.path()), QStringList());
    for (const QString& file : {config::LOGIN_FILE(), config::APP_SETTINGS_FILE(),
                                config::LIBRARY_CACHE_FILE(), config::UPDATE_LOG_FILE()})
        QVERIFY(file.startsWith(config::DATA_DIR() + QLatin1Char('/')));
}

// Where the assets are decides the layout: beside the executable (a development build, an
// unpacked archive) or in PREFIX/share/tavrin (installed from a package, the data then in the
// user's data folder).
void TestConfig::installed_layout_data() {
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("installed");
    QTest::newRow("assets beside the executable") << QStringList{"bin/assets"} << false;
    QTest::newRow("installed") << QStringList{"share/tavrin/assets"} << true;
    QTest::newRow("both: the folder beside wins")
        << QStringList{"bin/assets", "share/tavrin/assets"} << false;
    QTest::newRow("no assets anywhere") << QStringList{} << false;
}

void TestConfig::installed_layout() {
    QFETCH(QStringList, folders);
    QFETCH(bool, installed);
    QTemporaryDir prefix;
    const QDir root(prefix.path());
    QVERIFY(root.mkpath("bin"));
    for (const QString& folder : folders)
        QVERIFY(root.mkpath(folder));
    const QString share = config::installed_share_dir(root.filePath("bin"));
    QCOMPARE(share, installed ? QDir::cleanPath(root.filePath("share/tavrin")) : QString());

    if (!installed) return;
    const QString data = root.filePath("home/.local/share/tavrin");
    QVERIFY(config::initialize_installed(share, data));
    QVERIFY(config::is_packaged());
    QCOMPARE(config::DATA_DIR(), data);
    QCOMPARE(config::PLAYER_WARMUP_SOUND(), root.filePath("share/tavrin/assets/sounds/tavrin.wav"));
    QVERIFY(QFileInfo(config::COVER_CACHE_DIR()).isDir());
    QVERIFY(config::initialize(root.filePath("bin"), root.filePath("bin")));
    QVERIFY(!config::is_packaged());
}

void TestConfig::existing_folders_are_no_error() {
    QTemporaryDir app;
    QVERIFY(config::initialize(app.path(), app.path()));
    const QString kept = QDir(config::COVER_CACHE_DIR()).filePath("kept.png");
    QVERIFY(write_file(kept, "png"));

    QString error;
    QVERIFY2(config::initialize(app.path(), app.path(), &error), qPrintable(error));
    QVERIFY(QFileInfo::exists(kept)); // a second start leaves the caches alone
}

void TestConfig::deletes_legacy_player_data_file() {
    QTemporaryDir app;
    QVERIFY(QDir(app.path()).mkpath("data"));
    const QString legacy = QDir(app.path()).filePath("data/player_data_cache.json");
    QVERIFY(write_file(legacy, R"({"liked_tracks": []})"));

    QVERIFY(config::initialize(app.path(), app.path()));
    QCOMPARE(config::LEGACY_PLAYER_DATA_FILE(), legacy);
    QVERIFY(!QFileInfo::exists(legacy));
    QVERIFY(QFileInfo(config::PLAYER_DATA_CACHE_DIR()).isDir());
}

void TestConfig::app_icon_data() {
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("expected");

    QTest::newRow("only ico") << QStringList{"tavrin.ico"} << "tavrin.ico";
    QTest::newRow("png and ico") << QStringList{"tavrin.ico", "tavrin.png"} << "tavrin.png";
    QTest::newRow("only png") << QStringList{"tavrin.png"} << "tavrin.png";
    // No icon at all: the ICO's path, which every user tests for existence before loading.
    QTest::newRow("none") << QStringList{} << "tavrin.ico";
}

void TestConfig::app_icon() {
    QFETCH(QStringList, present);
    QFETCH(QString, expected);

    // Assets come from the resource folder, data goes to the application folder.
    QTemporaryDir app, base;
    const QString icons = QDir(base.path()).filePath("assets/icons");
    QVERIFY(QDir().mkpath(icons));
    for (const QString& name : present)
        QVERIFY(write_file(QDir(icons).filePath(name), "icon"));

    QVERIFY(config::initialize(app.path(), base.path()));
    QCOMPARE(config::ICONS_DIR(), icons);
    QCOMPARE(config::APP_ICON(), QDir(icons).filePath(expected));
    QCOMPARE(config::PLAYER_WARMUP_SOUND(), QDir(base.path()).filePath("assets/sounds/tavrin.wav"));
    QVERIFY(config::DATA_DIR().startsWith(app.path()));
    QVERIFY(!QFileInfo::exists(QDir(base.path()).filePath("data")));
}

void TestConfig::data_folder_that_cannot_be_created_data() {
    // A regular file where a folder must go, below the application folder "app".
    QTest::addColumn<QString>("blocker");

    QTest::newRow("application folder is a file") << "app";
    QTest::newRow("data is a file") << "app/data";
    QTest::newRow("cache is a file") << "app/data/cache";
}

void TestConfig::data_folder_that_cannot_be_created() {
    QFETCH(QString, blocker);

    QTemporaryDir tmp;
    const QDir root(tmp.path());
    QVERIFY(root.mkpath(QFileInfo(root.filePath(blocker)).path()));
    QVERIFY(write_file(root.filePath(blocker), "not a folder"));

    QString error;
    const QString app = root.filePath("app");
    QVERIFY(!config::initialize(app, app, &error));
    QVERIFY(!error.isEmpty());
    // The paths are set even so: the entry point names the folder it could not create.
    QCOMPARE(config::DATA_DIR(), root.filePath("app/data"));
    // Reading the scale from a folder that is not there must not fail either.
    QCOMPARE(config::_load_saved_ui_scale(), 1.0);
}

void TestConfig::server_url_from_environment() {
    // Surrounding spaces and trailing slashes go: paths are appended with their own "/".
    QCOMPARE(config::SERVER_URL(), QStringLiteral("http://127.0.0.1:6061"));
    // The Discord application id of the build gives way to the environment's.
    QCOMPARE(config::app_config().discord_client_id, QStringLiteral("123456789012345678"));
}

void TestConfig::server_url_values_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unset") << QString() << QStringLiteral("http://127.0.0.1:5050");
    QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("http://127.0.0.1:5050");
    QTest::newRow("only slashes") << QStringLiteral(" // ") << QStringLiteral("http://127.0.0.1:5050");
    QTest::newRow("trailing slashes")
        << QStringLiteral("http://music.example:5050//") << QStringLiteral("http://music.example:5050");
    QTest::newRow("as it is") << QStringLiteral("http://10.0.0.5:5050")
                              << QStringLiteral("http://10.0.0.5:5050");
}

void TestConfig::server_url_values() {
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(config::server_url_from(value), expected);
}

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
