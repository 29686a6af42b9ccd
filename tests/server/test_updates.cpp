// Signed client updates: keys from `gen-key`, releases from `sign-release`, and what
// /app/update_check answers, checked with libsodium the way the client's updater checks it.

#include "server_test_util.h"
#include "support/releases.h"

#include <sodium.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavrin::test;
using json = nlohmann::ordered_json;

namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::vector<unsigned char> from_base64(const std::string& text) {
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(text));
    return {bytes.begin(), bytes.end()};
}

// The signed message, written out here as the client rebuilds it.
std::string signed_message(const std::string& platform, const std::string& version,
                           const std::string& sha256) {
    return "tavrin-release-v1\nplatform=" + platform + "\nversion=" + version + "\nsha256=" + sha256 + "\n";
}

bool verify(const std::string& public_key_b64, const std::string& message, const std::string& signature_b64) {
    const auto pk = from_base64(public_key_b64);
    const auto sig = from_base64(signature_b64);
    if (pk.size() != crypto_sign_PUBLICKEYBYTES || sig.size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), pk.data()) == 0;
}

std::string sha256_hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

} // namespace

class UpdatesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _keys, _data, _builds;
    QString _key_file, _releases;
    std::string _public_key;
    QByteArray _build;
    std::unique_ptr<ServerProcess> _server;
    std::unique_ptr<httplib::Client> _client;

    Reply check(const std::string& version, const std::string& platform) {
        httplib::Params params{{"version", version}, {"platform", platform}};
        return to_reply(_client->Get("/app/update_check", params, httplib::Headers{}));
    }

private slots:
    void initTestCase() {
        QVERIFY(sodium_init() >= 0);
        _key_file = _keys.filePath("release.key");
        _releases = _data.filePath("releases"); // the server's default releases folder
        _build = "Tavrin build 1.2.0 " + QByteArray(5000, 'b');
        QVERIFY(write_file(_builds.filePath("Tavrin"), _build));

        const CliResult gen = run_server_cli({"gen-key", "--out", _key_file});
        QCOMPARE(gen.exit_code, 0);
        _public_key = gen.out.trimmed().toStdString();

        const CliResult sign =
            run_server_cli({"sign-release", "--key", _key_file, "--releases-dir", _releases, "--platform",
                            "linux", "--version", "1.2.0", _builds.filePath("Tavrin")});
        QVERIFY2(sign.exit_code == 0, qPrintable(sign.err));

        _server = std::make_unique<ServerProcess>(QString(), _data.path());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
        _client = make_client(*_server);
    }

    void cleanupTestCase() {
        _client.reset();
        _server->stop();
    }

    void gen_key_files() {
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(_key_file).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(read_all(_key_file + ".pub").trimmed().toStdString(), _public_key);
        QCOMPARE(from_base64(_public_key).size(), size_t(crypto_sign_PUBLICKEYBYTES));
        QCOMPARE(QByteArray::fromBase64(read_all(_key_file).trimmed()).size(),
                 int(crypto_sign_SECRETKEYBYTES));

        // An existing key is never overwritten by mistake.
        const QByteArray before = read_all(_key_file);
        QVERIFY(run_server_cli({"gen-key", "--out", _key_file}).exit_code != 0);
        QCOMPARE(read_all(_key_file), before);
    }

    void gen_key_never_writes_through_a_link() {
        // A link placed at the key's name (or at its temporary name) must not carry the private
        // key into the file it points at, whether that file exists or not.
        const QString victim = _keys.filePath("victim.txt");
        const QString missing = _keys.filePath("created-through-link");
        QVERIFY(write_file(victim, "VICTIM"));
        const QString key = _keys.filePath("linked.key");
        QVERIFY(QFile::link(missing, key));
        QVERIFY(QFile::link(victim, _keys.filePath(".linked.key.tmp")));
        QVERIFY(run_server_cli({"gen-key", "--out", key}).exit_code != 0); // the name is taken
        QVERIFY(!QFile::exists(missing));

        QCOMPARE(run_server_cli({"gen-key", "--out", key, "--force"}).exit_code, 0);
        QVERIFY(!QFile::exists(missing));
        QCOMPARE(read_all(victim), QByteArray("VICTIM"));
        QVERIFY(!QFileInfo(key).isSymLink());
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(key).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    void update_check_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("available");
        QTest::newRow("older") << "1.1.4"
                               << "linux" << 200 << true;
        QTest::newRow("older by a late part") << "1.1.99"
                                              << "linux" << 200 << true;
        QTest::newRow("older, shorter") << "0.9"
                                        << "linux" << 200 << true;
        QTest::newRow("same") << "1.2.0"
                              << "linux" << 200 << false;
        QTest::newRow("same, shorter") << "1.2"
                                       << "linux" << 200 << false;
        QTest::newRow("newer: parts compare as numbers") << "1.10.0"
                                                         << "linux" << 200 << false;
        QTest::newRow("newer major") << "2"
                                     << "linux" << 200 << false;
        QTest::newRow("platform without releases") << "1.0.0"
                                                   << "windows" << 200 << false;
        QTest::newRow("not a version") << "abc"
                                       << "linux" << 400 << false;
        QTest::newRow("empty part") << "1..2"
                                    << "linux" << 400 << false;
        QTest::newRow("no version") << ""
                                    << "linux" << 400 << false;
        QTest::newRow("no platform") << "1.0.0"
                                     << "" << 400 << false;
    }
    void update_check() {
        QFETCH(QString, version);
        QFETCH(QString, platform);
        QFETCH(int, status);
        QFETCH(bool, available);
        const Reply r = check(version.toStdString(), platform.toStdString());
        QCOMPARE(r.status, status);
        if (status != 200) {
            QVERIFY(r.is_json_error());
            return;
        }
        QCOMPARE(r.json["update_available"], json(available));
        QVERIFY(r.json["download_url"].is_string() && r.json["latest_version"].is_string());
        if (platform == "windows") {
            QCOMPARE(r.json["download_url"], json(""));
            QCOMPARE(r.json["latest_version"], json(""));
        } else {
            QCOMPARE(r.json["latest_version"], json("1.2.0"));
        }
    }

    void release_verifies_with_the_public_key() {
        const Reply r = check("1.1.4", "linux");
        QCOMPARE(r.status, 200);
        const std::string url = r.json["download_url"].get<std::string>();
        const std::string digest = r.json["sha256"].get<std::string>();
        const std::string signature = r.json["signature"].get<std::string>();
        QCOMPARE(url, std::string("/releases/linux/1.2.0/Tavrin"));
        QCOMPARE(r.json["size"], json(_build.size()));

        const Reply download = get(*_client, url);
        QCOMPARE(download.status, 200);
        const QByteArray bytes = to_bytes(download.raw);
        QCOMPARE(bytes, _build);
        QCOMPARE(sha256_hex(bytes), digest);
        QVERIFY(verify(_public_key, signed_message("linux", "1.2.0", digest), signature));

        // A changed file no longer matches what was signed.
        QByteArray tampered = bytes;
        tampered[10] = char(tampered[10] ^ 0x01);
        QVERIFY(sha256_hex(tampered) != digest);
        QVERIFY(!verify(_public_key, signed_message("linux", "1.2.0", sha256_hex(tampered)), signature));
        // The signature is bound to its version and platform: it cannot be replayed.
        QVERIFY(!verify(_public_key, signed_message("linux", "1.3.0", digest), signature));
        QVERIFY(!verify(_public_key, signed_message("windows", "1.2.0", digest), signature));
        // Another key does not verify it.
        unsigned char other_pk[crypto_sign_PUBLICKEYBYTES], other_sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(other_pk, other_sk);
        const std::string other =
            QByteArray(reinterpret_cast<const char*>(other_pk), sizeof other_pk).toBase64().toStdString();
        QVERIFY(!verify(other, signed_message("linux", "1.2.0", digest), signature));

        // Downloads resume with byte ranges.
        const Reply part = get(*_client, url, {{"Range", "bytes=100-"}});
        QCOMPARE(part.status, 206);
        QCOMPARE(to_bytes(part.raw), _build.mid(100));
    }

    void only_listed_release_files_are_served() {
        QVERIFY(QFile::exists(_releases + "/releases.json"));
        QVERIFY(write_file(_releases + "/linux/1.2.0/notes.txt", "not a release"));
        for (const std::string path : {"/releases/releases.json", "/releases/linux/1.2.0/notes.txt",
                                       "/releases/linux/1.2.0/../../releases.json", "/releases/"}) {
            const Reply r = get(*_client, path);
            QVERIFY2(r.status == 404 || r.status == 400, path.c_str());
            QVERIFY(r.is_json_error());
        }
    }

    void signing_a_newer_release_replaces_the_entry() {
        const QByteArray build = "Tavrin build 1.3.0";
        QVERIFY(write_file(_builds.filePath("next/Tavrin"), build));
        // Bad tags are refused before anything is written.
        QVERIFY(run_server_cli({"sign-release", "--key", _key_file, "--releases-dir", _releases, "--platform",
                                "linux", "--version", "1.3.0-beta", _builds.filePath("next/Tavrin")})
                    .exit_code != 0);
        QVERIFY(run_server_cli({"sign-release", "--key", _key_file, "--releases-dir", _releases, "--platform",
                                "Linux\nx", "--version", "1.3.0", _builds.filePath("next/Tavrin")})
                    .exit_code != 0);
        QCOMPARE(check("1.2.0", "linux").json["update_available"], json(false));

        const CliResult sign =
            run_server_cli({"sign-release", "--key", _key_file, "--releases-dir", _releases, "--platform",
                            "linux", "--version", "1.3.0", _builds.filePath("next/Tavrin")});
        QVERIFY2(sign.exit_code == 0, qPrintable(sign.err));
        const Reply r = check("1.2.0", "linux");
        QCOMPARE(r.json["update_available"], json(true));
        QCOMPARE(r.json["latest_version"], json("1.3.0"));
        const Reply download = get(*_client, r.json["download_url"].get<std::string>());
        QCOMPARE(to_bytes(download.raw), build);
        QVERIFY(verify(_public_key, signed_message("linux", "1.3.0", sha256_hex(build)),
                       r.json["signature"].get<std::string>()));
        // The replaced release is no longer offered.
        QCOMPARE(get(*_client, "/releases/linux/1.2.0/Tavrin").status, 404);
    }
};

QTEST_GUILESS_MAIN(UpdatesTest)
#include "test_updates.moc"
