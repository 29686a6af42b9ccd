// Files of the music folder over loopback: content types, byte ranges, refused paths
// (traversal, symbolic links out of the folder) and the short cover links.

#include "server_test_util.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin::test;
using json = nlohmann::ordered_json;

namespace {

// Deterministic test content: the i / 251 term shifts the 256-byte cycle of i * 7 every 251 bytes,
// so a block served from the wrong offset differs, e.g. with seed 1, i = 0 gives 1 and i = 251
// gives 223.
QByteArray pattern_bytes(int size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed + i / 251) % 256);
    return bytes;
}

// The size the whole-file, Content-Length and range checks use for every pattern track.
constexpr int TRACK_SIZE = 100000;
// 3 * 1024 * 1024 + 12345 = 3158073 bytes.
constexpr int BIG_SIZE = 3 * 1024 * 1024 + 12345; // several read blocks, not a multiple of any

} // namespace

// Builds a music folder of media, hidden, non-media, linked and special files beside secrets kept
// outside it, writes a library.json naming some of them, and checks over HTTP what the server
// serves, refuses and maps to short cover links.
class FilesTest : public QObject {
    Q_OBJECT

private:
    // _root holds the music folder, the server's data folder and the secret files that sit outside
    // music.
    QTemporaryDir _root;
    QString _music;
    std::unique_ptr<ServerProcess> _server;
    std::unique_ptr<httplib::Client> _client;
    // Expected contents of the served files, compared byte for byte with the replies.
    QByteArray _track, _big, _cover, _cover_two, _kino_cover;

private slots:
    void initTestCase() {
        QVERIFY(_root.isValid());
        _music = _root.filePath(QStringLiteral("music"));
        _track = pattern_bytes(TRACK_SIZE, 1);
        _big = pattern_bytes(BIG_SIZE, 2);
        // Covers start with the PNG signature and the Kino cover with a JPEG start marker,
        // followed by pattern bytes.
        _cover = QByteArray("\x89PNG\r\n\x1a\n", 8) + pattern_bytes(500, 3);
        _cover_two = QByteArray("\x89PNG\r\n\x1a\n", 8) + pattern_bytes(700, 4);
        _kino_cover = QByteArray("\xff\xd8\xff\xe0", 4) + pattern_bytes(300, 5);
        QVERIFY(write_file(_music + "/A/B/01 - x.mp3", _track));
        QVERIFY(write_file(_music + "/A/B/big.flac", _big));
        QVERIFY(write_file(_music + "/A/B/empty.mp3", QByteArray()));
        QVERIFY(write_file(_music + "/A/B/cover.png", _cover));
        QVERIFY(write_file(_music + "/A/B/cover two.png", _cover_two));
        QVERIFY(write_file(_music + QStringLiteral("/Кино/Группа крови/01 - Песня.mp3"), _track));
        QVERIFY(write_file(_music + QStringLiteral("/Кино/Группа крови/cover.jpg"), _kino_cover));
        // q.png sits at the music root and is named in the manifest with a query string, to test
        // that the short-link key leaves the query out.
        QVERIFY(write_file(_music + "/q.png", _cover));
        // Outside the music folder.
        QVERIFY(write_file(_root.filePath("secret.txt"), "SECRET-OUTSIDE"));
        QVERIFY(write_file(_root.filePath("outside/secret2.txt"), "SECRET-OUTSIDE-2"));
        // escape.mp3 and outdir point outside music; the responses to them must never hold the
        // secret text.
        QVERIFY(QFile::link(_root.filePath("secret.txt"), _music + "/A/escape.mp3"));
        QVERIFY(QFile::link(_root.filePath("outside"), _music + "/A/outdir"));
        // A relative target resolves against the link's own folder A, so it reaches A/B/01 -
        // x.mp3.
        QVERIFY(QFile::link("B/01 - x.mp3", _music + "/A/inside.mp3")); // stays inside: served
        // Hidden files and files of other kinds: served only where the library names them.
        QVERIFY(write_file(_music + "/A/B/.hidden.mp3", _track));
        QVERIFY(write_file(_music + "/A/.private/01.mp3", _track));
        QVERIFY(write_file(_music + "/A/B/notes.txt", "SECRET-NOTES"));
        QVERIFY(write_file(_music + "/A/B/listed.txt", "LISTED"));
        QVERIFY(write_file(_music + "/A/B/.listed-hidden.mp3", _track));
        // A FIFO would block whoever opens it for reading.
        QCOMPARE(::mkfifo(QFile::encodeName(_music + "/A/B/fifo.mp3").constData(), 0600), 0);

        // Covers a percent-encoded path, a query string, a path outside /cover/, a foreign URL and
        // tracks naming a non-media and a hidden file, plus a non-object element the server must
        // put up with.
        const json manifest = json::array({
            {{"artist", "A"},
             {"cover", "/cover/A/B/cover.png"},
             {"albums",
              json::array({{{"title", "B"}, {"cover", "/cover/A/B/cover%20two.png"}},
                           {{"title", "Q"}, {"cover", "/cover/q.png?v=3"}},
                           {{"title", "Not a cover path"}, {"cover", "/stream/A/B/cover.png"}},
                           {{"title", "Elsewhere"}, {"cover", "http://example.org/cover/x.png"}},
                           {{"title", "Listed"},
                            {"tracks", json::array({{{"url", "/stream/A/B/listed.txt"}},
                                                    {{"url", "/stream/A/B/.listed-hidden.mp3?x=1"}}})}}})}},
            {{"artist", "Кино"},
             {"albums",
              json::array({{{"title", "Группа крови"}, {"cover", "/cover/Кино/Группа крови/cover.jpg"}}})}},
            "odd element",
        });
        // Written before the server starts so the server can read it at startup.
        QVERIFY(write_file(_music + "/library.json", to_bytes(manifest.dump())));

        // The data folder lies outside music, and the account database it creates is then
        // hard-linked into music under a media-like name.
        _server = std::make_unique<ServerProcess>(_music, _root.filePath(QStringLiteral("data")));
        QVERIFY2(_server->start(), qPrintable(_server->error()));
        _client = make_client(*_server);
        // The account database reached under another name and case: on a file system that
        // ignores case this is the same file as "accounts.sqlite3"; a hard link is one here.
        QCOMPARE(::link(QFile::encodeName(_root.filePath("data/accounts.sqlite3")).constData(),
                        QFile::encodeName(_music + "/A/B/ACCOUNTS.SQLITE3.mp3").constData()),
                 0);
    }

    // The client is dropped before the server stops.
    void cleanupTestCase() {
        _client.reset();
        _server->stop();
    }

    void whole_files_with_types() {
        // Percent-encoded spaces must decode to the file "01 - x.mp3".
        Reply r = get(*_client, "/stream/A/B/01%20-%20x.mp3");
        QCOMPARE(r.status, 200);
        QCOMPARE(to_bytes(r.raw), _track);
        QCOMPARE(r.header("Content-Type"), std::string("audio/mpeg"));
        QCOMPARE(r.header("Content-Length"), std::to_string(TRACK_SIZE));
        QCOMPARE(r.header("Accept-Ranges"), std::string("bytes"));

        // Large files arrive whole and in order across the server's read blocks.
        r = get(*_client, "/stream/A/B/big.flac");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("Content-Type"), std::string("audio/flac"));
        QVERIFY(to_bytes(r.raw) == _big);

        r = get(*_client, "/cover/A/B/cover.png");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("Content-Type"), std::string("image/png"));
        QCOMPARE(to_bytes(r.raw), _cover);

        // Cyrillic and spaces, percent-encoded as UTF-8.
        r = get(*_client, "/cover/%D0%9A%D0%B8%D0%BD%D0%BE/"
                          "%D0%93%D1%80%D1%83%D0%BF%D0%BF%D0%B0%20%D0%BA%D1%80%D0%BE%D0%B2%D0%B8/cover.jpg");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("Content-Type"), std::string("image/jpeg"));
        QCOMPARE(to_bytes(r.raw), _kino_cover);

        // An empty file is a plain 200 with an empty body, not an error.
        r = get(*_client, "/stream/A/B/empty.mp3");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.raw, std::string());

        // A link that stays inside the music folder is an ordinary file.
        r = get(*_client, "/stream/A/inside.mp3");
        QCOMPARE(r.status, 200);
        QCOMPARE(to_bytes(r.raw), _track);

        // HEAD reports the full length but carries no body.
        const auto head = _client->Head("/stream/A/B/01%20-%20x.mp3");
        QVERIFY(head);
        QCOMPARE(head->status, 200);
        QCOMPARE(head->get_header_value("Content-Length"), std::to_string(TRACK_SIZE));
        QVERIFY(head->body.empty());
    }

    // Each row gives the expected status and the slice of the file the body must equal; 416 rows
    // ignore offset and length.
    void byte_ranges_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("length");
        const QString track = QStringLiteral("/stream/A/B/01%20-%20x.mp3");
        QTest::newRow("first bytes") << track << "bytes=0-9" << 206 << 0 << 10;
        QTest::newRow("middle") << track << "bytes=1000-1999" << 206 << 1000 << 1000;
        // Open end on a 100000-byte file: 99990 to 99999, 10 bytes.
        QTest::newRow("open end") << track << "bytes=99990-" << 206 << 99990 << 10;
        // Suffix of 5: offset 100000 - 5 = 99995.
        QTest::newRow("suffix") << track << "bytes=-5" << 206 << TRACK_SIZE - 5 << 5;
        // A suffix longer than the file gives the whole file, still as 206.
        QTest::newRow("suffix longer than file") << track << "bytes=-200000" << 206 << 0 << TRACK_SIZE;
        QTest::newRow("end past the file is cut")
            << track << "bytes=500-999999999" << 206 << 500 << TRACK_SIZE - 500;
        QTest::newRow("last byte") << track << "bytes=99999-99999" << 206 << 99999 << 1;
        // A start equal to the size lies past the last byte (99999), so 416.
        QTest::newRow("start at the size") << track << "bytes=100000-" << 416 << 0 << 0;
        QTest::newRow("start past the size") << track << "bytes=200000-300000" << 416 << 0 << 0;
        // More than one range is answered with the whole file and 200, not a multipart reply.
        QTest::newRow("several ranges: whole file") << track << "bytes=0-1,5-6" << 200 << 0 << TRACK_SIZE;
        QTest::newRow("empty file") << "/stream/A/B/empty.mp3"
                                    << "bytes=0-" << 416 << 0 << 0;
        QTest::newRow("across read blocks") << "/stream/A/B/big.flac"
                                            << "bytes=65530-2000000" << 206 << 65530 << 2000000 - 65530 + 1;
        QTest::newRow("cover") << "/cover/A/B/cover.png"
                               << "bytes=2-5" << 206 << 2 << 4;
        // Malformed ranges: the whole file, or 416 where the start lies past the end.
        QTest::newRow("another unit") << track << "items=0-9" << 200 << 0 << TRACK_SIZE;
        QTest::newRow("reversed") << track << "bytes=10-5" << 200 << 0 << TRACK_SIZE;
        QTest::newRow("not numbers") << track << "bytes=abc-" << 200 << 0 << TRACK_SIZE;
        QTest::newRow("no dash") << track << "bytes=5" << 200 << 0 << TRACK_SIZE;
        // An end that overflows any integer is cut to the file's end like any end past it; an
        // overflowing start gives 416.
        QTest::newRow("huge end") << track << "bytes=10-99999999999999999999999" << 206 << 10
                                  << TRACK_SIZE - 10;
        QTest::newRow("huge start") << track << "bytes=99999999999999999999999-" << 416 << 0 << 0;
        QTest::newRow("huge suffix") << track << "bytes=-99999999999999999999999" << 206 << 0 << TRACK_SIZE;
        QTest::newRow("many ranges") << track << "bytes=0-0,2-2,4-4,6-6,8-8" << 200 << 0 << TRACK_SIZE;
    }
    // Picks the expected contents by path substring, checking "big" first; any path that names
    // none of these is the 100000-byte track.
    void byte_ranges() {
        QFETCH(QString, path);
        QFETCH(QString, range);
        QFETCH(int, status);
        QFETCH(int, offset);
        QFETCH(int, length);
        const QByteArray whole = path.contains("big")     ? _big
                                 : path.contains("empty") ? QByteArray()
                                 : path.contains("cover") ? _cover
                                                          : _track;
        const Reply r = get(*_client, path.toStdString(), {{"Range", range.toStdString()}});
        QCOMPARE(r.status, status);
        if (status == 416) {
            QVERIFY(r.is_json_error());
            QCOMPARE(r.header("Content-Range"), "bytes */" + std::to_string(whole.size()));
            return;
        }
        QCOMPARE(to_bytes(r.raw), whole.mid(offset, length));
        QCOMPARE(r.header("Content-Length"), std::to_string(length));
        // Content-Range uses an inclusive end, e.g. offset 1000 and length 1000 give "bytes
        // 1000-1999/100000"; a 200 must not send it at all.
        if (status == 206)
            QCOMPARE(r.header("Content-Range"), "bytes " + std::to_string(offset) + "-" +
                                                    std::to_string(offset + length - 1) + "/" +
                                                    std::to_string(whole.size()));
        else
            QVERIFY(r.header("Content-Range").empty());
    }

    // Paths the server must not serve: traversal raw and encoded, absolute paths, an encoded NUL,
    // links leaving the folder, non-files, hidden and non-media files the library does not name,
    // the manifest itself, a FIFO and the account database under another name.
    void refused_paths_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("raw dot-dot") << "/stream/../secret.txt";
        QTest::newRow("dot-dot deeper") << "/stream/A/B/../../../secret.txt";
        QTest::newRow("encoded dot-dot") << "/stream/%2e%2e/secret.txt";
        QTest::newRow("encoded slashes") << "/stream/A%2F..%2F..%2Fsecret.txt";
        QTest::newRow("cover dot-dot") << "/cover/..%2Fsecret.txt";
        QTest::newRow("absolute") << "/stream//etc/passwd";
        QTest::newRow("encoded absolute") << "/stream/%2Fetc%2Fpasswd";
        QTest::newRow("NUL") << "/stream/A/B/01%20-%20x.mp3%00.png";
        QTest::newRow("symlink to a file outside") << "/stream/A/escape.mp3";
        QTest::newRow("symlink to a folder outside") << "/stream/A/outdir/secret2.txt";
        QTest::newRow("directory") << "/stream/A/B";
        QTest::newRow("missing") << "/stream/A/B/none.mp3";
        QTest::newRow("nothing after the prefix") << "/stream/";
        QTest::newRow("hidden file") << "/stream/A/B/.hidden.mp3";
        QTest::newRow("in a hidden folder") << "/stream/A/.private/01.mp3";
        QTest::newRow("not media") << "/stream/A/B/notes.txt";
        QTest::newRow("not media, as a cover") << "/cover/A/B/notes.txt";
        QTest::newRow("library.json itself") << "/stream/library.json";
        QTest::newRow("FIFO") << "/stream/A/B/fifo.mp3";
        QTest::newRow("account database by another name") << "/stream/A/B/ACCOUNTS.SQLITE3.mp3";
    }
    // Either 400 or 404 passes; every outside or unlisted file's text begins with SECRET, so the
    // body must not contain it.
    void refused_paths() {
        QFETCH(QString, path);
        const Reply r = get(*_client, path.toStdString());
        QVERIFY2(r.status == 400 || r.status == 404, qPrintable(QString::number(r.status)));
        QVERIFY(r.is_json_error());
        QVERIFY(r.raw.find("SECRET") == std::string::npos);
    }

    // The manifest names these, so they are served though one is not media and one is hidden; the
    // hidden one was listed with "?x=1" and is fetched without the query.
    void files_the_library_lists_are_served() {
        Reply r = get(*_client, "/stream/A/B/listed.txt");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.raw, std::string("LISTED"));
        r = get(*_client, "/stream/A/B/.listed-hidden.mp3");
        QCOMPARE(r.status, 200);
        QCOMPARE(to_bytes(r.raw), _track);
    }

    // Each row hashes the cover path as written in the library; the server must map only those
    // keys to files.
    void short_cover_links_data() {
        QTest::addColumn<QString>("cover");    // the path as written in the library
        QTest::addColumn<QByteArray>("bytes"); // empty: 404
        QTest::newRow("artist cover") << "/cover/A/B/cover.png" << _cover;
        QTest::newRow("written encoded") << "/cover/A/B/cover%20two.png" << _cover_two;
        QTest::newRow("Cyrillic, written raw")
            << QStringLiteral("/cover/Кино/Группа крови/cover.jpg") << _kino_cover;
        // The manifest wrote "/cover/q.png?v=3", but the key is computed without the query.
        QTest::newRow("query left out of the key") << "/cover/q.png" << _cover;
        // The manifest wrote "cover%20two.png", so the hash of the decoded spelling matches
        // nothing.
        QTest::newRow("decoded form is another key") << "/cover/A/B/cover two.png" << QByteArray();
        // A /stream/ path in a cover field gives no short link.
        QTest::newRow("path outside /cover/") << "/stream/A/B/cover.png" << QByteArray();
        QTest::newRow("not in the library") << "/cover/A/B/01 - x.mp3" << QByteArray();
    }
    // The link always ends in .png whatever the image type.
    void short_cover_links() {
        QFETCH(QString, cover);
        QFETCH(QByteArray, bytes);
        const Reply r = get(*_client, "/rpc/c/" + sha1_hex(cover.toStdString()) + ".png");
        if (bytes.isEmpty()) {
            QCOMPARE(r.status, 404);
            QVERIFY(r.is_json_error());
        } else {
            QCOMPARE(r.status, 200);
            QCOMPARE(to_bytes(r.raw), bytes);
        }
    }

    // A valid key without an extension or with .jpg, a 39-character key, 40 non-hex characters and
    // an empty key all give 404 JSON errors.
    void short_cover_link_shapes() {
        const std::string key = sha1_hex("/cover/A/B/cover.png");
        for (const std::string& path :
             {"/rpc/c/" + key, "/rpc/c/" + key + ".jpg", "/rpc/c/" + key.substr(1) + ".png",
              "/rpc/c/" + std::string(40, 'z') + ".png", std::string("/rpc/c/")}) {
            const Reply r = get(*_client, path);
            QCOMPARE(r.status, 404);
            QVERIFY(r.is_json_error());
        }
    }
};

QTEST_GUILESS_MAIN(FilesTest)
#include "test_files.moc"
