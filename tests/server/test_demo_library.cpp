// The demo library that scripts/make-demo-library writes, served by the real server: every
// path it names plays or shows, and it holds the shapes of records the client must handle.

#include "server_test_util.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cstring>
#include <set>

using namespace tavrin::test;
using json = nlohmann::ordered_json;

// Runs the demo-library script into a temporary folder, starts the server on that folder and
// checks the served manifest record by record, then every stream and cover it names, then that a
// second run of the script leaves the manifest byte for byte the same.
class DemoLibraryTest : public QObject {
    Q_OBJECT

private:
    // Both the script's output folder and the server's music folder; QTemporaryDir removes it when
    // the test object is destroyed.
    QTemporaryDir _music;

    // Merges stderr into stdout so a failing QVERIFY2 prints everything the script said; returns
    // true only if bash finished within five minutes, exited normally and returned 0, and output
    // holds whatever was read even on a timeout.
    bool run_script(QString* output) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), {source_dir() + "/scripts/make-demo-library", _music.path()});
        const bool done = p.waitForFinished(5 * 60 * 1000);
        *output = QString::fromUtf8(p.readAll());
        return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // Cuts the prefix by its length without checking that url starts with it, then percent-decodes
    // the rest and joins it under the music folder, e.g. "/stream/A/01%20x.mp3" with "/stream/"
    // gives "<music>/A/01 x.mp3".
    QString file_for(const std::string& url, const char* prefix) const {
        const QString relative =
            QUrl::fromPercentEncoding(QByteArray::fromStdString(url.substr(strlen(prefix))));
        return QDir(_music.path()).filePath(relative);
    }

private slots:
    void generated_library_is_complete_and_served() {
        QString output;
        QVERIFY2(run_script(&output), qPrintable(output));

        ServerProcess server(_music.path());
        QVERIFY2(server.start(), qPrintable(server.error()));
        auto client = make_client(server);
        const Reply r = get(*client, "/music/library");
        QCOMPARE(r.status, 200);
        const json& lib = r.json;
        QVERIFY(lib.is_array());

        // Tallies of record shapes, checked against fixed counts after the walk so one pass over
        // the manifest covers them all.
        int artists = 0, albums = 0, separators = 0, numeric_ids = 0, long_titles = 0, multi_disc = 0;
        int without_duration = 0, artist_names = 0, artists_without_cover = 0, albums_without_cover = 0;
        bool cyrillic = false, escapes = false, leading_index = false, encoded = false;
        std::set<std::string> urls, covers, shared_ids;
        for (const auto& artist : lib) {
            const std::string name = artist.value("artist", "");
            // rfind at position 0 is a starts-with test; separator entries are skipped before any
            // artist counting, so they never count as artists or add albums.
            if (name.rfind("---", 0) == 0) {
                ++separators;
                continue;
            }
            ++artists;
            cyrillic = cyrillic || QString::fromStdString(name).contains(QRegularExpression("[А-Яа-яЁё]"));
            // Flags any artist name that holds the characters "7c".
            escapes = escapes || name.find("7c") != std::string::npos;
            if (artist.contains("cover"))
                covers.insert(artist["cover"].get<std::string>());
            else
                ++artists_without_cover;
            for (const auto& album : artist["albums"]) {
                ++albums;
                const json& id = album["album_id"];
                // Numeric ids are kept as their JSON text, e.g. 42 as "42", so they can later be
                // matched against album ids written as strings.
                if (id.is_number()) {
                    ++numeric_ids;
                    shared_ids.insert(id.dump());
                }
                // The comparison yields a bool that adds as 0 or 1; the same holds for contains()
                // on the next line.
                long_titles += album["title"].get<std::string>().size() > 100;
                multi_disc += album.contains("discs");
                if (album.contains("cover"))
                    covers.insert(album["cover"].get<std::string>());
                else
                    ++albums_without_cover;
                for (const auto& track : album["tracks"]) {
                    const std::string url = track["url"].get<std::string>();
                    urls.insert(url);
                    encoded = encoded || url.find('%') != std::string::npos;
                    leading_index = leading_index || QString::fromStdString(track["title"].get<std::string>())
                                                         .contains(QRegularExpression("^\\d{2}\\s*[-.]\\s"));
                    // Short-circuiting keeps get<long long>() from running on a missing or
                    // non-numeric duration; a zero duration also counts as missing.
                    without_duration += !track.contains("duration") || !track["duration"].is_number() ||
                                        track["duration"].get<long long>() == 0;
                    artist_names += track.contains("artist_name");
                }
            }
        }
        QCOMPARE(separators, 1);
        QCOMPARE(artists, 8);
        QVERIFY(albums >= 15);
        QVERIFY(urls.size() >= 55);
        QVERIFY(cyrillic && escapes && leading_index && encoded);
        QVERIFY(numeric_ids >= 1);
        // The shared album: the same id as a number in one record and as a string in another.
        bool shared_as_text = false;
        // Scans every album again for a string album_id equal to a numeric id's text, e.g. 42 in
        // one record and "42" in another; artists without "albums", such as the separator, yield
        // an empty array.
        for (const auto& artist : lib)
            for (const auto& album : artist.value("albums", json::array()))
                for (const auto& numeric : shared_ids)
                    shared_as_text = shared_as_text || (album["album_id"].is_string() &&
                                                        album["album_id"].get<std::string>() == numeric);
        QVERIFY(shared_as_text);
        QCOMPARE(long_titles, 1);
        QCOMPARE(multi_disc, 1);
        QVERIFY(without_duration >= 2 && artist_names >= 1);
        QVERIFY(artists_without_cover >= 1 && albums_without_cover >= 1);

        // Every track plays as MP3 and its stated length is the file's length.
        for (const auto& artist : lib)
            for (const auto& album : artist.value("albums", json::array()))
                for (const auto& track : album["tracks"]) {
                    const std::string url = track["url"].get<std::string>();
                    // HEAD checks status and type without downloading every track.
                    const auto head = client->Head(url.c_str());
                    QVERIFY2(head && head->status == 200, url.c_str());
                    QCOMPARE(head->get_header_value("Content-Type"), std::string("audio/mpeg"));
                    // Tracks with no usable integer duration are still checked for playing but not
                    // for length; a fractional duration is a number, so it is skipped here without
                    // counting as missing above.
                    if (!track.contains("duration") || !track["duration"].is_number_integer() ||
                        track["duration"].get<long long>() == 0)
                        continue;
                    // encodeName turns the decoded path into the local file-name encoding TagLib
                    // opens, which matters for the Cyrillic names.
                    TagLib::FileRef ref(QFile::encodeName(file_for(url, "/stream/")).constData());
                    QVERIFY2(!ref.isNull() && ref.audioProperties(), url.c_str());
                    const long long measured = ref.audioProperties()->lengthInMilliseconds();
                    // A stated length within 250 ms of TagLib's measurement passes.
                    QVERIFY2(std::llabs(measured - track["duration"].get<long long>()) < 250, url.c_str());
                }

        // Every cover decodes with Qt's image readers, also through its short link.
        for (const auto& cover : covers) {
            const Reply c = get(*client, cover);
            QVERIFY2(c.status == 200, cover.c_str());
            QVERIFY2(!QImage::fromData(to_bytes(c.raw)).isNull(), cover.c_str());
            // The short link's key is the SHA-1 hex of the cover path exactly as the manifest
            // writes it, always with a .png suffix, and must return the same bytes as the full
            // path.
            QCOMPARE(get(*client, "/rpc/c/" + sha1_hex(cover) + ".png").raw, c.raw);
        }

        // A second run changes nothing.
        const QByteArray manifest_before = to_bytes(get(*client, "/music/library").raw);
        // The script reruns over the folder while the server keeps running; the manifest fetched
        // before and after must match byte for byte.
        QVERIFY2(run_script(&output), qPrintable(output));
        QCOMPARE(to_bytes(get(*client, "/music/library").raw), manifest_before);
    }
};

// Runs the tests without a GUI application; QImage decoding still works.
QTEST_GUILESS_MAIN(DemoLibraryTest)
#include "test_demo_library.moc"
