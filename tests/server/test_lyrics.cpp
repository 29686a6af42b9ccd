// Lyrics on the real server: each source (a sidecar .lrc, ID3v2 USLT and SYLT, Vorbis comments,
// MP4) and their order, the library's mark, the lyrics route's answers and refusals, and the tag
// cache of the layout before lyrics. Fixtures are tagged with eyeD3 and metaflac where those can
// write the frame, and with TagLib for SYLT, which neither can.

#include "server_test_util.h"
#include "support/audio_fixtures.h"

#include "server/sqlite_statement.h"
#include "server/tag_cache.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/synchronizedlyricsframe.h>

#include <map>

using namespace tavrin::test;
using json = nlohmann::ordered_json;
using Sylt = TagLib::ID3v2::SynchronizedLyricsFrame;

namespace {

// Runs an external tagging tool and waits up to 30 seconds; it counts as success only on a normal
// exit with code 0, so a tool that is missing, crashes, times out or reports an error fails the
// fixture, with its standard error logged.
bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << program << args << p.readAllStandardError();
        return false;
    }
    return true;
}

// Adds one UTF-8 SYLT frame of type lyrics, language "eng", with the given time base, keeping the
// lines in the order given so that sorting is left to the server. ID3v2Tag(true) creates the tag
// if the file has none, and only the ID3v2 tag is saved.
bool add_sylt(const QString& path, Sylt::TimestampFormat format,
              const std::vector<std::pair<unsigned, const char*>>& lines) {
    TagLib::MPEG::File file(QFile::encodeName(path).constData());
    auto* frame = new Sylt(TagLib::String::UTF8);
    frame->setTimestampFormat(format);
    frame->setType(Sylt::Lyrics);
    frame->setLanguage("eng");
    Sylt::SynchedTextList list;
    for (const auto& [time, text] : lines)
        list.append(Sylt::SynchedText(time, TagLib::String(text, TagLib::String::UTF8)));
    frame->setSynchedText(list);
    file.ID3v2Tag(true)->addFrame(frame);
    return file.save(TagLib::MPEG::File::ID3v2);
}

// "\251lyr" is the MP4 ©lyr item, written as one plain, unsynced string.
bool add_mp4_lyrics(const QString& path, const char* text) {
    TagLib::MP4::File file(QFile::encodeName(path).constData());
    file.tag()->setItem("\251lyr", TagLib::StringList(TagLib::String(text, TagLib::String::UTF8)));
    return file.save();
}

// "start|text" per line ("-|text" for plain lines), joined by "/".
QString describe(const json& answer) {
    QStringList parts;
    for (const auto& line : answer["lines"])
        parts << (line.contains("start") ? QString::number(line["start"].get<long long>())
                                         : QStringLiteral("-")) +
                     "|" + QString::fromStdString(line["text"].get<std::string>());
    return parts.join('/');
}

// Percent-encodes every character except "/", so spaces and Cyrillic names are escaped per
// segment: "a b/c.mp3" becomes "/lyrics/a%20b/c.mp3".
std::string lyrics_path(const QString& relative) {
    return "/lyrics/" + QUrl::toPercentEncoding(relative, "/").toStdString();
}

} // namespace

// One music folder and one server are shared by every slot. Qt runs the slots in declaration
// order, so the refusals, which expect "08 none.ogg" to have no lyrics, run before
// a_sidecar_added_later_is_marked gives it a sidecar.
class TestLyricsServer : public QObject {
    Q_OBJECT

    QTemporaryDir _music;
    AudioTemplates _audio;
    std::unique_ptr<ServerProcess> _server;
    std::unique_ptr<httplib::Client> _client;

    // Absolute path of a file inside the temporary music folder.
    QString at(const QString& relative) const { return _music.filePath(relative); }

private slots:
    void initTestCase() {
        QVERIFY(_music.isValid());
        // Has a trailing slash, so file names are appended to it directly.
        const QString album = "Кино/Группа крови/";
        const auto tone = [&](const QString& name) {
            AudioTags tags;
            tags.artist = "Кино";
            tags.album = "Группа крови";
            // The title is the file name without its extension, so "01 uslt.mp3" is titled "01
            // uslt", the key that the library and lyrics checks use.
            tags.title = QFileInfo(name).completeBaseName();
            QVERIFY2(_audio.write(at(album + name), tags), qPrintable(_audio.error()));
        };
        for (const char* name : {"01 uslt.mp3", "02 sylt.mp3", "03 sylt frames.mp3", "04 sylt zero base.mp3",
                                 "05 sidecar and tags.mp3", "06 vorbis.flac", "07 mp4.m4a", "08 none.ogg",
                                 "09 sidecar only.ogg"})
            tone(name);

        // Input for eyeD3, whose "::rus" suffix sets the USLT language. It is written at the
        // folder's top, outside the album, and removed once both files are tagged.
        QVERIFY(write_file(at("uslt.txt"), "Группа крови на рукаве\nМой порядковый номер на рукаве\n"));
        QVERIFY(
            run("eyeD3", {"--quiet", "--add-lyrics", at("uslt.txt") + "::rus", at(album + "01 uslt.mp3")}));
        QVERIFY(run("eyeD3", {"--quiet", "--add-lyrics", at("uslt.txt") + "::rus",
                              at(album + "05 sidecar and tags.mp3")}));
        QFile::remove(at("uslt.txt"));
        // Deliberately out of order, and the last text starts with a newline: the expected answer
        // is sorted by time with the newline gone.
        QVERIFY(add_sylt(at(album + "02 sylt.mp3"), Sylt::AbsoluteMilliseconds,
                         {{2000, "second"}, {500, "first"}, {4000, "\nthird"}}));
        // Times counted in MPEG frames: 100 frames × 1152 samples / 44100 Hz ≈ 2612.2 ms, expected
        // as 2612.
        QVERIFY(add_sylt(at(album + "03 sylt frames.mp3"), Sylt::AbsoluteMpegFrames, {{0, "a"}, {100, "b"}}));
        // No time base and every time 0, so the answer is expected to be plain, unsynced lines.
        QVERIFY(add_sylt(at(album + "04 sylt zero base.mp3"), Sylt::Unknown, {{0, "no"}, {0, "times"}}));
        // LRC text in a Vorbis LYRICS comment; its [la:rus] header is what the expected language
        // "rus" comes from.
        QVERIFY(run("metaflac", {"--set-tag=LYRICS=[la:rus]\n[00:01.00]Закрой\n[00:02.00]за мной дверь",
                                 at(album + "06 vorbis.flac")}));
        QVERIFY(add_mp4_lyrics(at(album + "07 mp4.m4a"), "Звезда по имени Солнце"));
        // Windows-1251 without a mark: "Сидит" / "Лежит".
        QVERIFY(write_file(at(album + "05 sidecar and tags.lrc"),
                           "[00:03.00]\xCB\xE5\xE6\xE8\xF2\n[00:01.00]\xD1\xE8\xE4\xE8\xF2"));
        // UTF-16 with a mark, the extension in capitals.
        QVERIFY(write_file(at(album + "09 sidecar only.LRC"), QByteArray("\xFF\xFE[\0"
                                                                         "0\0"
                                                                         "0\0"
                                                                         ":\0"
                                                                         "0\0"
                                                                         "1\0"
                                                                         "]\0"
                                                                         "h\0"
                                                                         "i\0",
                                                                         20)));

        // The server is started only after every fixture is written. Its scan runs in the
        // background, so the wait below lasts until the library lists something, at most 20
        // seconds.
        _server = std::make_unique<ServerProcess>(_music.path());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
        _client = make_client(*_server);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const Reply r = get(*_client, "/music/library");
                return r.status == 200 && r.json.is_array() && !r.json.empty();
            },
            20000));
    }

    // A track without a has_lyrics field counts as unmarked.
    void the_library_marks_tracks_with_lyrics() {
        const Reply r = get(*_client, "/music/library");
        std::map<std::string, bool> marked;
        // The fixtures make one artist with one album, so every track is found under the first of
        // each.
        for (const auto& track : r.json[0]["albums"][0]["tracks"])
            marked[track["title"].get<std::string>()] = track.value("has_lyrics", false);
        const std::map<std::string, bool> expected{{"01 uslt", true},
                                                   {"02 sylt", true},
                                                   {"03 sylt frames", true},
                                                   {"04 sylt zero base", true},
                                                   {"05 sidecar and tags", true},
                                                   {"06 vorbis", true},
                                                   {"07 mp4", true},
                                                   {"08 none", false},
                                                   {"09 sidecar only", true}};
        QCOMPARE(marked, expected);
    }

    void each_source_answers_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("lines");
        QTest::newRow("USLT") << "01 uslt.mp3" << false << "rus"
                              << "-|Группа крови на рукаве/-|Мой порядковый номер на рукаве";
        QTest::newRow("SYLT in ms, out of order") << "02 sylt.mp3" << true << "eng"
                                                  << "500|first/2000|second/4000|third";
        // 1152 samples a frame at 44.1 kHz.
        QTest::newRow("SYLT in MPEG frames") << "03 sylt frames.mp3" << true << "eng"
                                             << "0|a/2612|b";
        QTest::newRow("SYLT without a time base") << "04 sylt zero base.mp3" << false << "eng"
                                                  << "-|no/-|times";
        QTest::newRow("sidecar before tags, Windows-1251") << "05 sidecar and tags.mp3" << true << ""
                                                           << "1000|Сидит/3000|Лежит";
        QTest::newRow("Vorbis LYRICS holding LRC") << "06 vorbis.flac" << true << "rus"
                                                   << "1000|Закрой/2000|за мной дверь";
        QTest::newRow("MP4 ©lyr") << "07 mp4.m4a" << false << ""
                                  << "-|Звезда по имени Солнце";
        QTest::newRow("sidecar in UTF-16, .LRC") << "09 sidecar only.ogg" << true << ""
                                                 << "1000|hi";
    }
    // Each row fetches the lyrics route for one file and compares the synced flag, the language
    // and the flattened lines.
    void each_source_answers() {
        QFETCH(QString, file);
        QFETCH(bool, synced);
        QFETCH(QString, lang);
        QFETCH(QString, lines);
        const Reply r = get(*_client, lyrics_path("Кино/Группа крови/" + file));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["synced"].get<bool>(), synced);
        // A missing lang field compares as an empty string, which is what the sidecars and the MP4
        // item are expected to give.
        QCOMPARE(QString::fromStdString(r.json.value("lang", std::string())), lang);
        QCOMPARE(describe(r.json), lines);
    }

    void refusals_data() {
        QTest::addColumn<std::string>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("no lyrics") << lyrics_path("Кино/Группа крови/08 none.ogg") << 404;
        QTest::newRow("no such file") << lyrics_path("Кино/Группа крови/10 missing.mp3") << 404;
        // A sidecar is not a track of its own, so asking for its lyrics is refused too.
        QTest::newRow("the sidecar itself") << lyrics_path("Кино/Группа крови/09 sidecar only.LRC") << 404;
        QTest::newRow("outside the folder") << std::string("/lyrics/../../etc/passwd") << 404;
        QTest::newRow("escaped outside") << std::string("/lyrics/%2e%2e/%2e%2e/etc/passwd") << 404;
    }
    // Where a 404 is expected, a 400 is also accepted, since a path may be rejected before any
    // lookup. Either way the body must be a JSON error.
    void refusals() {
        QFETCH(std::string, path);
        QFETCH(int, status);
        const Reply r = get(*_client, path);
        QVERIFY2(r.status == status || (status == 404 && r.status == 400),
                 qPrintable(QString::number(r.status)));
        QVERIFY(r.is_json_error());
    }

    // Runs after the refusals: the new sidecar must be picked up by a later walk of the folder,
    // and its [00:00.50] tag becomes a start of 500 ms.
    void a_sidecar_added_later_is_marked() {
        const QString file = "Кино/Группа крови/08 none.ogg";
        QVERIFY(write_file(at("Кино/Группа крови/08 none.lrc"), "[00:00.50]now"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const Reply r = get(*_client, "/music/library");
                for (const auto& track : r.json[0]["albums"][0]["tracks"])
                    if (track["title"] == "08 none") return track.value("has_lyrics", false);
                return false;
            },
            20000));
        QCOMPARE(describe(get(*_client, lyrics_path(file)).json), QString("500|now"));
    }

    // Builds by hand a cache database in layout 3, whose tag table has no lyrics column, and
    // checks that TagCache still loads it, treats its row as stale, and accepts a fresh row with
    // has_lyrics.
    void a_tag_cache_from_before_lyrics_still_loads() {
        QTemporaryDir dir;
        const std::string db_path = dir.filePath("cache.sqlite3").toStdString();
        {
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
            std::string error;
            QVERIFY(tavrin::server::exec_sql(
                db,
                "CREATE TABLE library_meta (key TEXT PRIMARY KEY, value INTEGER);"
                "INSERT INTO library_meta VALUES ('layout', 3);"
                "CREATE TABLE library_tags (path BLOB PRIMARY KEY, mtime_ns INTEGER NOT NULL,"
                " size INTEGER NOT NULL, title TEXT, artist TEXT, album_artist TEXT, album TEXT,"
                " album_id TEXT, year INTEGER, track INTEGER, disc INTEGER, duration_ms INTEGER,"
                " has_picture INTEGER, track_gain REAL, track_peak REAL, album_gain REAL, album_peak REAL)"
                " WITHOUT ROWID;"
                "INSERT INTO library_tags VALUES (X'612E6D7033', 7, 100, 'T', 'A', '', 'Al', '', 1999, 1, 1,"
                " 1000, 0, NULL, NULL, NULL, NULL);",
                error));
            sqlite3_close(db);
        }
        tavrin::server::TagCache cache;
        std::string error;
        QVERIFY2(cache.open(db_path, error), error.c_str());
        auto rows = cache.load_all();
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows["a.mp3"].info.title, std::string("T"));
        // Read again by the next scan, since nobody looked for its lyrics.
        QVERIFY(!(rows["a.mp3"].stamp == (tavrin::server::FileStamp{7, 100})));
        // Same tags, the real stamp and has_lyrics set: after storing and reloading, both the
        // stamp and the mark must survive.
        tavrin::server::CachedTags fresh{{7, 100}, rows["a.mp3"].info};
        fresh.info.has_lyrics = true;
        QVERIFY2(cache.store({{"a.mp3", fresh}}, {}, error), error.c_str());
        rows = cache.load_all();
        QVERIFY(rows["a.mp3"].stamp == (tavrin::server::FileStamp{7, 100}));
        QVERIFY(rows["a.mp3"].info.has_lyrics);
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TestLyricsServer)
#include "test_lyrics.moc"
