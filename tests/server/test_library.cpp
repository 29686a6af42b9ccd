// GET /music/library from the real server: a curated manifest is served byte for byte and
// followed when it changes; without one, the folder is scanned (tags read with TagLib) and each
// album dated by when the server first saw it. The
// layouts and the scan itself are tested in test_scan.cpp.

#include "server_test_util.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavrin::test;
using json = nlohmann::ordered_json;

namespace {

// A mono 16-bit PCM WAV of the given length at 8 kHz, holding a quiet square wave.
QByteArray wav_bytes(int ms) {
    const quint32 rate = 8000;
    const quint32 samples = rate * quint32(ms) / 1000;
    const quint32 data_size = samples * 2;
    QByteArray out;
    auto u32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&out](quint16 v) {
        out.append(char(v & 0xff));
        out.append(char(v >> 8));
    };
    out.append("RIFF");
    u32(36 + data_size);
    out.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.append("data");
    u32(data_size);
    for (quint32 i = 0; i < samples; ++i)
        u16(quint16((i / 20) % 2 ? 1000 : -1000));
    return out;
}

struct Tags {
    QString title, artist, album, album_id;
    int track = 0, year = 0;
    QByteArray picture;
};

bool write_tagged_wav(const QString& path, int ms, const Tags& tags) {
    if (!write_file(path, wav_bytes(ms))) return false;
    TagLib::RIFF::WAV::File f(QFile::encodeName(path).constData());
    if (!f.isValid()) return false;
    TagLib::ID3v2::Tag* tag = f.ID3v2Tag();
    auto text = [](const QString& s) { return TagLib::String(s.toStdString(), TagLib::String::UTF8); };
    tag->setTitle(text(tags.title));
    tag->setArtist(text(tags.artist));
    tag->setAlbum(text(tags.album));
    tag->setTrack(unsigned(tags.track));
    tag->setYear(unsigned(tags.year));
    if (!tags.album_id.isEmpty()) {
        TagLib::PropertyMap props = tag->properties();
        props.replace("MUSICBRAINZ_ALBUMID", TagLib::StringList(text(tags.album_id)));
        tag->setProperties(props);
    }
    if (!tags.picture.isEmpty()) {
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setMimeType("image/png");
        frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        frame->setPicture(TagLib::ByteVector(tags.picture.constData(), unsigned(tags.picture.size())));
        tag->addFrame(frame);
    }
    return f.save();
}

bool is_short_hex_id(const json& id) {
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{16}$"));
    return id.is_string() && re.match(QString::fromStdString(id.get<std::string>())).hasMatch();
}

} // namespace

class LibraryTest : public QObject {
    Q_OBJECT

private slots:
    void manifest_is_served_as_written_and_followed() {
        ServerProcess server;
        // Odd entries and formatting must reach the client untouched: its own sanitising
        // is what deals with them.
        const QByteArray first = "[\n  {\"artist\": \"---\"},\n  5,\n  {\"artist\":\"Б\",\"albums\":[]} ,\n"
                                 "  {\"artist\": \"\\u0416a\", \"cover\": \"/cover/x.png\"},\n  null\n]\n";
        QVERIFY(server.write_manifest(first));
        QVERIFY2(server.start(), qPrintable(server.error()));
        auto client = make_client(server);

        Reply r = get(*client, "/music/library");
        QCOMPARE(r.status, 200);
        QCOMPARE(to_bytes(r.raw), first);
        QVERIFY(r.header("Content-Type").rfind("application/json", 0) == 0);

        // An edit that changes the size.
        const QByteArray second = "[{\"artist\": \"Second\"}]";
        QVERIFY(server.write_manifest(second));
        QCOMPARE(to_bytes(get(*client, "/music/library").raw), second);

        // An edit of the same size: the modification time tells.
        const QByteArray third = "[{\"artist\": \"Thirdd\"}]";
        QCOMPARE(third.size(), second.size());
        QVERIFY(server.write_manifest(third));
        QFile manifest(QDir(server.music_dir()).filePath("library.json"));
        QVERIFY(manifest.open(QIODevice::ReadWrite));
        QVERIFY(manifest.setFileTime(QDateTime::currentDateTime().addSecs(30),
                                     QFileDevice::FileModificationTime));
        manifest.close();
        QCOMPARE(to_bytes(get(*client, "/music/library").raw), third);

        // JSON that is not an array is still the manifest's business.
        const QByteArray object = "{\"artist\": \"not a list\"}";
        QVERIFY(server.write_manifest(object));
        r = get(*client, "/music/library");
        QCOMPARE(r.status, 200);
        QCOMPARE(to_bytes(r.raw), object);

        // A file caught while it is rewritten (emptied, half written) keeps the last good
        // library; the finished file replaces it.
        for (const QByteArray partial : {QByteArray(), QByteArray("[{\"artist\": \"half")}) {
            QVERIFY(server.write_manifest(partial));
            r = get(*client, "/music/library");
            QCOMPARE(r.status, 200);
            QCOMPARE(to_bytes(r.raw), object);
        }
        QVERIFY(server.write_manifest(first));
        r = get(*client, "/music/library");
        QCOMPARE(r.status, 200);
        QCOMPARE(to_bytes(r.raw), first);

        // Without a manifest the (empty) folder is scanned.
        QVERIFY(QFile::remove(QDir(server.music_dir()).filePath("library.json")));
        r = get(*client, "/music/library");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json, json::array());
    }

    void broken_manifest_without_a_good_one_is_an_error() {
        ServerProcess server;
        QVERIFY(server.write_manifest("[{\"artist\": \"half"));
        QVERIFY2(server.start(), qPrintable(server.error()));
        auto client = make_client(server);
        Reply r = get(*client, "/music/library");
        QCOMPARE(r.status, 500);
        QVERIFY(r.is_json_error());
        // Mending it mends the answer.
        QVERIFY(server.write_manifest("[]"));
        r = get(*client, "/music/library");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.raw, std::string("[]"));
    }

    void folder_is_scanned() {
        QTemporaryDir music_tmp;
        const QString music = music_tmp.path();
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, 'p');
        const QByteArray jpg = QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(200, 'j');
        QVERIFY(write_file(music + "/Artist One/Album A/01 - First.wav", wav_bytes(1500)));
        Tags second{QStringLiteral("Zweite"),
                    QStringLiteral("Guest Star"),
                    QStringLiteral("Album A (Tagged)"),
                    QStringLiteral("11111111-2222-3333-4444-555555555555"),
                    2,
                    2001,
                    png};
        QVERIFY(write_tagged_wav(music + "/Artist One/Album A/02 - Second.wav", 1000, second));
        QVERIFY(write_file(music + "/Artist One/Album A/notes.txt", "not audio"));
        QVERIFY(write_file(music + "/Artist One/Album B/CD1/01 - Opening.wav", wav_bytes(500)));
        QVERIFY(write_file(music + "/Artist One/Album B/CD2/01 - Closing.wav", wav_bytes(750)));
        QVERIFY(write_file(music + "/Artist One/Album B/cover.png", png));
        QVERIFY(write_file(music + "/Artist One/artist.jpg", jpg));
        QVERIFY(write_file(music + QStringLiteral("/Кино/Группа крови/01 - Песня.wav"), wav_bytes(250)));
        QVERIFY(write_file(music + "/Empty Artist/Nothing/readme.txt", "no audio here"));
        QVERIFY(write_file(music + "/.hidden/X/01 - y.wav", wav_bytes(100)));

        const long long scan_began = QDateTime::currentSecsSinceEpoch();
        ServerProcess server(music);
        QVERIFY2(server.start(), qPrintable(server.error()));
        auto client = make_client(server);
        // The folder is scanned in the background; until then the library is empty.
        Reply r;
        QTRY_VERIFY_WITH_TIMEOUT((r = get(*client, "/music/library")).json.size() > 0, 20000);
        QCOMPARE(r.status, 200);
        const json& lib = r.json;
        QVERIFY2(lib.is_array() && lib.size() == 3, r.raw.c_str());

        const json& one = lib[0];
        QCOMPARE(one["artist"], json("Artist One"));
        QCOMPARE(one["cover"], json("/cover/Artist%20One/artist.jpg"));
        QCOMPARE(one["albums"].size(), size_t(2));

        // The album with a year comes first; its title and id come from the tags.
        const json& a = one["albums"][0];
        QCOMPARE(a["title"], json("Album A (Tagged)"));
        QCOMPARE(a["album_id"], json("11111111-2222-3333-4444-555555555555"));
        QCOMPARE(a["cover"], json("/cover/Artist%20One/Album%20A/02%20-%20Second.wav"));
        const json expected_a_tracks = json::array({
            {{"title", "First"},
             {"url", "/stream/Artist%20One/Album%20A/01%20-%20First.wav"},
             {"duration", 1500}},
            {{"title", "Zweite"},
             {"url", "/stream/Artist%20One/Album%20A/02%20-%20Second.wav"},
             {"duration", 1000},
             {"artist_name", "Guest Star"}},
        });
        QCOMPARE(a["tracks"], expected_a_tracks);
        QVERIFY(!a.contains("discs"));

        // Disc folders make a multi-disc album; its id is derived, short and stable.
        const json& b = one["albums"][1];
        QCOMPARE(b["title"], json("Album B"));
        QVERIFY(is_short_hex_id(b["album_id"]));
        QCOMPARE(b["cover"], json("/cover/Artist%20One/Album%20B/cover.png"));
        const json expected_b_tracks = json::array({
            {{"title", "Opening"},
             {"url", "/stream/Artist%20One/Album%20B/CD1/01%20-%20Opening.wav"},
             {"duration", 500},
             {"disc_number", 1},
             {"disc_track_number", 1}},
            {{"title", "Closing"},
             {"url", "/stream/Artist%20One/Album%20B/CD2/01%20-%20Closing.wav"},
             {"duration", 750},
             {"disc_number", 2},
             {"disc_track_number", 1}},
        });
        QCOMPARE(b["tracks"], expected_b_tracks);
        QCOMPARE(b["discs"],
                 json::parse("[{\"number\":1,\"title\":\"CD1\"},{\"number\":2,\"title\":\"CD2\"}]"));

        // The tagged track's artist shares the album, which has no album artist: the same
        // album (same id) is listed under them too, the untagged track naming its own artist.
        const json& guest = lib[1];
        QCOMPARE(guest["artist"], json("Guest Star"));
        QCOMPARE(guest["albums"].size(), size_t(1));
        QCOMPARE(guest["albums"][0]["album_id"], a["album_id"]);
        QCOMPARE(guest["albums"][0]["tracks"][0]["artist_name"], json("Artist One"));
        QVERIFY(!guest["albums"][0]["tracks"][1].contains("artist_name"));

        const json& kino = lib[2];
        QCOMPARE(kino["artist"], json("Кино"));
        QVERIFY(!kino.contains("cover"));
        QCOMPARE(kino["albums"][0]["title"], json("Группа крови"));
        QVERIFY(!kino["albums"][0].contains("cover"));
        const json& song = kino["albums"][0]["tracks"][0];
        QCOMPARE(song["title"], json("Песня"));
        QCOMPARE(song["url"],
                 json("/stream/%D0%9A%D0%B8%D0%BD%D0%BE/%D0%93%D1%80%D1%83%D0%BF%D0%BF%D0%B0%20%D0%BA%D1%80"
                      "%D0%BE%D0%B2%D0%B8/01%20-%20%D0%9F%D0%B5%D1%81%D0%BD%D1%8F.wav"));

        // Every path that the scan hands out is served.
        for (const auto& artist : lib)
            for (const auto& album : artist["albums"])
                for (const auto& track : album["tracks"]) {
                    const Reply t = get(*client, track["url"].get<std::string>());
                    QCOMPARE(t.status, 200);
                    QCOMPARE(t.header("Content-Type"), std::string("audio/wav"));
                }
        Reply cover = get(*client, one["cover"].get<std::string>());
        QCOMPARE(to_bytes(cover.raw), jpg);
        // A cover link to a track is the picture embedded in it, also through the short link.
        cover = get(*client, a["cover"].get<std::string>());
        QCOMPARE(cover.status, 200);
        QCOMPARE(cover.header("Content-Type"), std::string("image/png"));
        QCOMPARE(to_bytes(cover.raw), png);
        cover = get(*client, "/rpc/c/" + sha1_hex(a["cover"].get<std::string>()) + ".png");
        QCOMPARE(cover.status, 200);
        QCOMPARE(to_bytes(cover.raw), png);
        // A track without a picture has no cover.
        QCOMPARE(get(*client, "/cover/Artist%20One/Album%20A/01%20-%20First.wav").status, 404);

        // Every album of the first scan is dated by that scan; an album listed under two
        // artists is one album with one date.
        const json first_seen = a["first_seen"];
        QVERIFY2(first_seen.is_number_integer() && first_seen.get<long long>() >= scan_began, r.raw.c_str());
        QCOMPARE(b["first_seen"], first_seen);
        QCOMPARE(guest["albums"][0]["first_seen"], first_seen);
        QCOMPARE(kino["albums"][0]["first_seen"], first_seen);

        // A new album shows up once the folder is walked again, dated then; the others keep
        // their date.
        QVERIFY(write_file(music + "/Artist One/Album C/01 - New.wav", wav_bytes(300)));
        QTRY_VERIFY_WITH_TIMEOUT(get(*client, "/music/library").raw.find("Album C") != std::string::npos,
                                 10000);
        const json rescanned = get(*client, "/music/library").json;
        QCOMPARE(rescanned[0]["albums"][0]["first_seen"], first_seen);
        const json& album_c = rescanned[0]["albums"][2];
        QCOMPARE(album_c["title"], json("Album C"));
        QVERIFY(album_c["first_seen"].is_number_integer());
        QVERIFY(album_c["first_seen"].get<long long>() >= first_seen.get<long long>());

        // The dates are kept with the server's data: the same folder and data give the same
        // answer byte for byte after a restart.
        const std::string before = get(*client, "/music/library").raw;
        server.stop();
        ServerProcess restarted(music, server.data_dir());
        QVERIFY2(restarted.start(), qPrintable(restarted.error()));
        auto restarted_client = make_client(restarted);
        QTRY_COMPARE_WITH_TIMEOUT(get(*restarted_client, "/music/library").raw, before, 20000);
        restarted.stop();

        // Derived ids and everything but the dates are the same for a fresh server on the
        // same folder.
        ServerProcess again(music);
        QVERIFY2(again.start(), qPrintable(again.error()));
        auto again_client = make_client(again);
        const auto undated = [](json library) {
            for (auto& artist : library)
                for (auto& album : artist["albums"])
                    album.erase("first_seen");
            return library;
        };
        QTRY_COMPARE_WITH_TIMEOUT(undated(get(*again_client, "/music/library").json),
                                  undated(json::parse(before)), 20000);
    }
};

QTEST_GUILESS_MAIN(LibraryTest)
#include "test_library.moc"
